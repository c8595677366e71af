#include "DBGrid.h"

#include "CellDelegate.h"
#include "RecordSource.h"

#include <QFontDatabase>
#include <QHeaderView>

DBGrid::DBGrid(QWidget* parent) : QTableView(parent)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    setFont(font);
    setItemDelegate(new CellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllowUpdate(true);
    // Tab leaves the grid for the next control, as everywhere else in the window.
    setTabKeyNavigation(false);
    setWordWrap(false);
    horizontalHeader()->setVisible(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setVisible(true);
    setAllowRowSizing(true);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Rows as high as their text needs, so a screenful shows as many people as it can.
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 2);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) +
                                      12);
}

void DBGrid::setAllowUpdate(bool allow)
{
    setEditTriggers(allow ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed
                          : QAbstractItemView::NoEditTriggers);
}

bool DBGrid::ColumnHeaders() const
{
    return horizontalHeader()->isVisible();
}

bool DBGrid::RecordSelectors() const
{
    return verticalHeader()->isVisible();
}

void DBGrid::setAllowRowSizing(bool allow)
{
    m_allowRowSizing = allow;
    verticalHeader()->setSectionResizeMode(allow ? QHeaderView::Interactive : QHeaderView::Fixed);
}

void DBGrid::setDataSource(RecordSource* source)
{
    m_source = source;
    Recordset& recordset = source->model();
    setModel(&recordset);
    connect(&recordset, &Recordset::currentRowChanged, this, &DBGrid::showCurrentRecord);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &DBGrid::takeCurrentRecordFromGrid);
    showCurrentRecord(recordset.AbsolutePosition());
}

void DBGrid::Refresh()
{
    if (m_source)
        showCurrentRecord(m_source->model().AbsolutePosition());
    viewport()->update();
}

void DBGrid::showCurrentRecord(int row)
{
    if (row < 0 || !model()) {
        if (selectionModel())
            selectionModel()->clear();
        return;
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const QModelIndex index = model()->index(row, column);
    if (index != currentIndex())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    else if (!selectionModel()->isRowSelected(row, {}))
        selectionModel()->select(index,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void DBGrid::takeCurrentRecordFromGrid(const QModelIndex& current)
{
    if (current.isValid() && m_source)
        m_source->model().setCurrentRow(current.row());
}
