#include "RecordSelectorHeader.h"

#include <QPaintEvent>
#include <QPainter>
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

void RecordSelectorHeader::paintEvent(QPaintEvent* event)
{
    // Only where there are sections: a header asked to paint a strip past its last section takes
    // it for one that starts at its first, and paints every section it has, as below the last
    // row at the end of the table. The strip is the header's empty area, as the header draws it
    // below its last section.
    const int end = length() - offset();
    const QRect sections = event->rect().intersected(QRect(0, 0, viewport()->width(), end));
    if (sections == event->rect()) {
        QHeaderView::paintEvent(event);
        return;
    }
    if (!sections.isEmpty()) {
        QPaintEvent clipped(sections);
        QHeaderView::paintEvent(&clipped);
        return;
    }
    QPainter painter(viewport());
    QStyleOption option;
    option.initFrom(this);
    option.rect = QRect(0, std::max(0, end), viewport()->width(), viewport()->height() - end);
    style()->drawControl(QStyle::CE_HeaderEmptyArea, &option, &painter, this);
}
