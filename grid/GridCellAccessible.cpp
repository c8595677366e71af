/*
 * Answers questions about one cell from a fixed row and column, asking the grid and its record set
 * afresh on each call. The text is found by the row of the whole table, but the rectangle goes
 * through the view's own index, so a cell can have text and yet no rectangle. The state builds on
 * that rectangle and on the selection, and the headers are found through the parent's numbering of
 * its children.
 */
#include "GridCellAccessible.h"

#include "DBGrid.h"
#include "GridAccessible.h"

#include <QAbstractItemModel>
#include <QHeaderView>

GridCellAccessible::GridCellAccessible(DBGrid* grid, int row, int column)
    : m_grid(grid), m_row(row), m_column(column)
{
}

bool GridCellAccessible::isValid() const
{
    // The pointer turns null when the grid is destroyed, so it is tested before the grid is used.
    if (!m_grid || !m_grid->records())
        return false;
    // A cell of row 9 turns invalid when the table shrinks to 9 rows, and valid again if it grows
    // back.
    return m_row < m_grid->recordCount() && m_column < m_grid->records()->columnCount();
}

QWindow* GridCellAccessible::window() const
{
    return m_grid ? m_grid->window()->windowHandle() : nullptr;
}

QAccessibleInterface* GridCellAccessible::parent() const
{
    return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
}

QString GridCellAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    // The record set's own row, read when asked; a row outside the window the view holds is
    // read as the grid reads it, and is empty until it arrives.
    const QModelIndex index = m_grid->records()->index(m_row, m_column);
    switch (t) {
    case QAccessible::Name: {
        // A valid accessible text wins even when it is an empty string; the displayed text stands
        // in only when the model gives none.
        const QVariant spoken = index.data(Qt::AccessibleTextRole);
        return spoken.isValid() ? spoken.toString() : index.data(Qt::DisplayRole).toString();
    }
    case QAccessible::Description:
        return index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QRect GridCellAccessible::rect() const
{
    if (!isValid())
        return {};
    const QModelIndex index = m_grid->indexOfRecord(m_row, m_column);
    if (!index.isValid())
        return {};
    const QRect shown = m_grid->visualRect(index);
    // A row can be in the window of rows yet scrolled out of sight. A cell partly in sight gives
    // its whole rectangle, not clipped.
    if (!m_grid->viewport()->rect().intersects(shown))
        return {};
    return QRect(m_grid->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QAccessible::State GridCellAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    state.focusable = true;
    state.selected = isSelected();
    state.focused = m_grid->hasFocus() && m_row == m_grid->currentRecordRow() &&
                    m_column == m_grid->currentColumn();
    state.offscreen = rect().isEmpty();
    const QModelIndex index = m_grid->records()->index(m_row, m_column);
    if (index.flags() & Qt::ItemIsEditable && m_grid->AllowUpdate())
        state.editable = true;
    return state;
}

void* GridCellAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast picks the address of the second base class, which differs from that of the first;
    // the caller gets it as a bare pointer.
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

bool GridCellAccessible::isSelected() const
{
    return m_grid && m_grid->isRecordSelected(m_row);
}

QList<QAccessibleInterface*> GridCellAccessible::columnHeaderCells() const
{
    QAccessibleInterface* table = parent();
    if (!table || !m_grid->records())
        return {};
    const int columns = m_grid->records()->columnCount();
    // With three columns, the header of column 1 is child (-1 + 1) * 4 + 1 + 1 = 2.
    return {table->child(GridAccessible::childIndex(-1, m_column, columns))};
}

QList<QAccessibleInterface*> GridCellAccessible::rowHeaderCells() const
{
    QAccessibleInterface* table = parent();
    if (!table || !m_grid->records())
        return {};
    const int columns = m_grid->records()->columnCount();
    return {table->child(GridAccessible::childIndex(m_row, -1, columns))};
}
