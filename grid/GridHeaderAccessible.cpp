/*
 * Describes a column header, a row header or the corner from a kind and a section number, which
 * counts columns or rows of the whole table by that kind. Text and rectangle are given only while
 * the section exists, and the state is drawn from both checks. The record set takes the row as it
 * is; only the rectangle needs it turned into a row of the view.
 */
#include "GridHeaderAccessible.h"

#include "DBGrid.h"

#include <QAbstractItemModel>
#include <QHeaderView>

GridHeaderAccessible::GridHeaderAccessible(DBGrid* grid, Kind kind, int section)
    : m_grid(grid), m_kind(kind), m_section(section)
{
}

bool GridHeaderAccessible::isValid() const
{
    if (!m_grid || !m_grid->records())
        return false;
    switch (m_kind) {
    case Kind::Corner:
        return true;
    case Kind::Column:
        return m_section < m_grid->records()->columnCount();
    case Kind::Row:
        return m_section < m_grid->recordCount();
    }
    return false;
}

QWindow* GridHeaderAccessible::window() const
{
    return m_grid ? m_grid->window()->windowHandle() : nullptr;
}

QAccessibleInterface* GridHeaderAccessible::parent() const
{
    return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
}

QString GridHeaderAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid() || m_kind == Kind::Corner)
        return {};
    const Qt::Orientation orientation = m_kind == Kind::Column ? Qt::Horizontal : Qt::Vertical;
    return m_grid->records()->headerData(m_section, orientation).toString();
}

QRect GridHeaderAccessible::rect() const
{
    if (!isValid())
        return {};
    const QHeaderView* header =
        m_kind == Kind::Row ? m_grid->verticalHeader() : m_grid->horizontalHeader();
    // The corner has no rectangle even while the headers are shown, so its state is offscreen.
    if (m_kind == Kind::Corner || !header->isVisible())
        return {};
    int section = m_section;
    if (m_kind == Kind::Row) {
        // A row's header is on the screen only while its row is in the window the view holds.
        const QModelIndex index = m_grid->indexOfRecord(m_section, 0);
        if (!index.isValid())
            return {};
        // The vertical header counts the view's rows: if the window starts at record 1000, record
        // 1005 is section 5.
        section = index.row();
    }
    // The position is relative to the header's viewport and is negative for a section that starts
    // before its visible part.
    const int start = header->sectionViewportPosition(section);
    const int size = header->sectionSize(section);
    const QRect shown = m_kind == Kind::Column ? QRect(start, 0, size, header->viewport()->height())
                                               : QRect(0, start, header->viewport()->width(), size);
    if (!header->viewport()->rect().intersects(shown))
        return {};
    return QRect(header->viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QAccessible::Role GridHeaderAccessible::role() const
{
    switch (m_kind) {
    case Kind::Column:
        return QAccessible::ColumnHeader;
    case Kind::Row:
        return QAccessible::RowHeader;
    case Kind::Corner:
        break;
    }
    return QAccessible::Pane;
}

QAccessible::State GridHeaderAccessible::state() const
{
    QAccessible::State state;
    state.invalid = !isValid();
    // An invalid header is offscreen too, as its rectangle is empty.
    state.offscreen = rect().isEmpty();
    return state;
}
