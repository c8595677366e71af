#include "RecordSelectorHeader.h"

#include <QItemSelectionModel>

RecordSelectorHeader::RecordSelectorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent)
{
    // A click on it selects its row, as on the grid's own row header.
    setSectionsClickable(true);
}

QSize RecordSelectorHeader::sizeHint() const
{
    // The section that shows the marker, measured as the header measures every section: only
    // the current record's shows anything.
    const QModelIndex current = selectionModel() ? selectionModel()->currentIndex() : QModelIndex();
    const int marked = current.isValid() ? current.row() : 0;
    const int width = model() && count() > 0 ? sectionSizeFromContents(marked).width() : 0;
    return {std::max(minimumWidth(), width), length()};
}
