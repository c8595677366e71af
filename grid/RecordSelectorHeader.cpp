#include "RecordSelectorHeader.h"

#include <QStyleOptionHeader>

RecordSelectorHeader::RecordSelectorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent)
{
    // A click on it selects its row, as on the grid's own row header.
    setSectionsClickable(true);
}

QSize RecordSelectorHeader::sizeHint() const
{
    // What the style makes of a section that shows the marker, in the header's font, as the
    // header would measure it; it changes with the font and the style. The grid draws no
    // section in bold: the marker says which record is current.
    ensurePolished();
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = 0;
    option.text = QStringLiteral("\u25B6");
    const int width =
        style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this).width();
    return {std::max(minimumWidth(), width), length()};
}
