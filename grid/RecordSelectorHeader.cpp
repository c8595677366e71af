#include "RecordSelectorHeader.h"

#include <QEvent>
#include <QStyleOptionHeader>

RecordSelectorHeader::RecordSelectorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent)
{
    // A click on it selects its row, as on the grid's own row header.
    setSectionsClickable(true);
}

QSize RecordSelectorHeader::sizeHint() const
{
    return {std::max(minimumWidth(), markerWidth()), length()};
}

int RecordSelectorHeader::markerWidth() const
{
    if (m_width < 0) {
        // What the style makes of a section that shows the marker, as the header itself would.
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.text = QStringLiteral("\u25B6");
        option.fontMetrics = fontMetrics();
        option.section = 0;
        m_width =
            style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this).width();
    }
    return m_width;
}

bool RecordSelectorHeader::event(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_width = -1;
    return QHeaderView::event(event);
}
