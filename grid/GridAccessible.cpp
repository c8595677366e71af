#include "GridAccessible.h"

#include "DBGrid.h"
#include "GridCellAccessible.h"
#include "GridHeaderAccessible.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>

namespace {

// Enough cells for every one on a large screen and those around it; more are made again when
// asked for, the oldest ones forgotten.
constexpr std::size_t keptChildren = 4096;

} // namespace

GridAccessible::GridAccessible(DBGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

GridAccessible::~GridAccessible()
{
    forgetChildren();
}

QAccessibleInterface* GridAccessible::create(const QString&, QObject* object)
{
    if (auto* grid = qobject_cast<DBGrid*>(object))
        return new GridAccessible(grid);
    return nullptr;
}

int GridAccessible::childIndex(int row, int column, int columns)
{
    return (row + 1) * (columns + 1) + column + 1;
}

DBGrid* GridAccessible::grid() const
{
    return static_cast<DBGrid*>(widget());
}

int GridAccessible::columnCount() const
{
    const QAbstractItemModel* records = grid()->records();
    return records ? records->columnCount() : 0;
}

int GridAccessible::rowCount() const
{
    return grid()->recordCount();
}

int GridAccessible::childCount() const
{
    if (!grid()->records())
        return 0;
    // At 100,000,000 rows of three columns and their headers this still fits an int.
    return (rowCount() + 1) * (columnCount() + 1);
}

QAccessibleInterface* GridAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || index >= childCount())
        return nullptr;
    if (columns != m_columnsOfChildren) {
        forgetChildren();
        m_columnsOfChildren = columns;
    }
    if (const auto known = m_children.constFind(index); known != m_children.cend())
        return QAccessible::accessibleInterface(known.value());
    const int row = index / (columns + 1) - 1;
    const int column = index % (columns + 1) - 1;
    using Kind = GridHeaderAccessible::Kind;
    if (row < 0 && column < 0)
        return made(index, new GridHeaderAccessible(grid(), Kind::Corner, 0));
    if (row < 0)
        return made(index, new GridHeaderAccessible(grid(), Kind::Column, column));
    if (column < 0)
        return made(index, new GridHeaderAccessible(grid(), Kind::Row, row));
    return made(index, new GridCellAccessible(grid(), row, column));
}

QAccessibleInterface* GridAccessible::made(int index, QAccessibleInterface* child) const
{
    // The oldest first, when too many have been made: a screen reader asks again by position.
    while (m_madeOrder.size() >= keptChildren) {
        const auto oldest = m_children.constFind(m_madeOrder.front());
        m_madeOrder.pop_front();
        if (oldest != m_children.cend()) {
            QAccessible::deleteAccessibleInterface(oldest.value());
            m_children.erase(oldest);
        }
    }
    m_children.insert(index, QAccessible::registerAccessibleInterface(child));
    m_madeOrder.push_back(index);
    return child;
}

void GridAccessible::forgetChildren() const
{
    for (const QAccessible::Id id : std::as_const(m_children))
        QAccessible::deleteAccessibleInterface(id);
    m_children.clear();
    m_madeOrder.clear();
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || child->parent() == nullptr || child->parent()->object() != grid())
        return -1;
    const int columns = columnCount();
    if (child->role() == QAccessible::Cell) {
        const auto* cell = static_cast<const GridCellAccessible*>(child);
        return childIndex(cell->rowIndex(), cell->columnIndex(), columns);
    }
    const auto* header = dynamic_cast<const GridHeaderAccessible*>(child);
    if (!header)
        return -1;
    switch (header->kind()) {
    case GridHeaderAccessible::Kind::Corner:
        return 0;
    case GridHeaderAccessible::Kind::Column:
        return childIndex(-1, header->section(), columns);
    case GridHeaderAccessible::Kind::Row:
        return childIndex(header->section(), -1, columns);
    }
    return -1;
}

QAccessibleInterface* GridAccessible::childAt(int x, int y) const
{
    DBGrid* view = grid();
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
    if (!index.isValid())
        return nullptr;
    return cellAt(view->recordRow(index), index.column());
}

QAccessibleInterface* GridAccessible::focusChild() const
{
    const int row = grid()->currentRecordRow();
    if (row < 0)
        return nullptr;
    return cellAt(row, grid()->currentColumn());
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    return child(childIndex(row, column, columnCount()));
}

int GridAccessible::selectedCellCount() const
{
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface*> GridAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    for (const int row : selectedRows()) {
        for (int column = 0; column < columnCount(); ++column)
            cells.append(cellAt(row, column));
    }
    return cells;
}

QString GridAccessible::columnDescription(int column) const
{
    const QAbstractItemModel* records = grid()->records();
    return records ? records->headerData(column, Qt::Horizontal).toString() : QString();
}

QString GridAccessible::rowDescription(int row) const
{
    const QAbstractItemModel* records = grid()->records();
    return records ? records->headerData(row, Qt::Vertical).toString() : QString();
}

int GridAccessible::selectedRowCount() const
{
    return int(selectedRows().size());
}

QList<int> GridAccessible::selectedRows() const
{
    // The grid selects one row, the current record's, wherever it is in the table.
    const int row = grid()->currentRecordRow();
    if (row < 0 || !isRowSelected(row))
        return {};
    return {row};
}

bool GridAccessible::isRowSelected(int row) const
{
    return grid()->isRecordSelected(row);
}

bool GridAccessible::selectRow(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    grid()->makeCurrentRecord(row);
    return true;
}

void GridAccessible::modelChange(QAccessibleTableModelChangeEvent*)
{
    // The table view tells of changes in its window of rows, which moves as the grid scrolls.
    // The cells know their rows of the whole table and read their values when asked, so they
    // stay what a screen reader holds them for, the same place in the table, over any change of
    // the rows; only another number of columns moves them among the children.
    if (columnCount() != m_columnsOfChildren)
        forgetChildren();
}
