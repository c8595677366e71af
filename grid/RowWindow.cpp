#include "RowWindow.h"

RowWindow::RowWindow(QObject* parent) : QAbstractProxyModel(parent) {}

void RowWindow::setSourceModel(QAbstractItemModel* source)
{
    beginResetModel();
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    QAbstractProxyModel::setSourceModel(source);
    m_first = 0;
    m_pending = Pending::Nothing;
    if (source)
        connectTo(source);
    endResetModel();
}

void RowWindow::connectTo(QAbstractItemModel* source)
{
    using Model = QAbstractItemModel;
    m_connections = {
        connect(source, &Model::modelAboutToBeReset, this, &RowWindow::resetBegins),
        connect(source, &Model::modelReset, this, &RowWindow::resetEnds),
        connect(source, &Model::rowsAboutToBeInserted, this,
                [this](const QModelIndex&, int from, int to) { rowsToBeAdded(from, to); }),
        connect(source, &Model::rowsInserted, this, &RowWindow::rowsAdded),
        // The record set adds rows at its end and otherwise starts anew; anything else it might
        // do to its rows or columns is taken as a new start too.
        connect(source, &Model::rowsAboutToBeRemoved, this, &RowWindow::resetBegins),
        connect(source, &Model::rowsRemoved, this, &RowWindow::resetEnds),
        connect(source, &Model::rowsAboutToBeMoved, this, &RowWindow::resetBegins),
        connect(source, &Model::rowsMoved, this, &RowWindow::resetEnds),
        connect(source, &Model::columnsAboutToBeInserted, this, &RowWindow::resetBegins),
        connect(source, &Model::columnsInserted, this, &RowWindow::resetEnds),
        connect(source, &Model::columnsAboutToBeRemoved, this, &RowWindow::resetBegins),
        connect(source, &Model::columnsRemoved, this, &RowWindow::resetEnds),
        connect(source, &Model::columnsAboutToBeMoved, this, &RowWindow::resetBegins),
        connect(source, &Model::columnsMoved, this, &RowWindow::resetEnds),
        connect(source, &Model::layoutAboutToBeChanged, this, &RowWindow::resetBegins),
        connect(source, &Model::layoutChanged, this, &RowWindow::resetEnds),
        connect(source, &Model::dataChanged, this, &RowWindow::dataWasChanged),
        connect(source, &Model::headerDataChanged, this, &RowWindow::headerWasChanged),
    };
}

int RowWindow::sourceRows() const
{
    return sourceModel() ? sourceModel()->rowCount() : 0;
}

void RowWindow::setCapacity(int rows)
{
    beginResetModel();
    m_capacity = std::max(1, rows);
    m_first = std::min(m_first, lastFirst());
    endResetModel();
}

void RowWindow::hold(int from, int to)
{
    const int rows = rowCount();
    if (rows == 0)
        return;
    from = std::max(0, from);
    to = std::min(sourceRows() - 1, to);
    if (from >= m_first && to < m_first + rows)
        return;
    // The rows asked for in the middle, so that moves either way find room before the window
    // has to move again.
    const int middle = from + (to - from) / 2;
    moveTo(std::clamp(middle - m_capacity / 2, 0, lastFirst()));
}

void RowWindow::moveTo(int first)
{
    if (first == m_first)
        return;
    // Told as a change of the columns' order: the rows all stay in their places on the screen
    // and keep their heights, so that the view's row header has nothing to follow. It would
    // otherwise keep track of every one of its sections through the change, which takes as long
    // as a full table's worth of rows.
    constexpr auto rowsStay = QAbstractItemModel::HorizontalSortHint;
    emit layoutAboutToBeChanged({}, rowsStay);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    const int rows = std::min(m_capacity, sourceRows() - first);
    for (const QModelIndex& index : before) {
        const int row = index.row() + m_first - first;
        after.append(row >= 0 && row < rows ? createIndex(row, index.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    m_first = first;
    emit layoutChanged({}, rowsStay);
}

void RowWindow::rowsToBeAdded(int from, int to)
{
    const int rows = rowCount();
    if (from < m_first + rows) {
        resetBegins();
        return;
    }
    const int added = std::min(m_capacity - rows, to - from + 1);
    if (added <= 0)
        return;
    m_pending = Pending::Insert;
    beginInsertRows({}, rows, rows + added - 1);
}

void RowWindow::rowsAdded()
{
    if (m_pending == Pending::Insert) {
        m_pending = Pending::Nothing;
        endInsertRows();
    } else if (m_pending == Pending::Reset) {
        resetEnds();
    }
}

void RowWindow::resetBegins()
{
    if (m_pending == Pending::Reset)
        return;
    m_pending = Pending::Reset;
    beginResetModel();
}

void RowWindow::resetEnds()
{
    if (m_pending != Pending::Reset)
        return;
    m_pending = Pending::Nothing;
    // The same rows as far as they still exist, so that the view stays where it was.
    m_first = std::min(m_first, lastFirst());
    endResetModel();
}

void RowWindow::dataWasChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                               const QList<int>& roles)
{
    const int from = std::max(topLeft.row(), m_first) - m_first;
    const int to = std::min(bottomRight.row(), m_first + rowCount() - 1) - m_first;
    if (from > to)
        return;
    emit dataChanged(index(from, topLeft.column()), index(to, bottomRight.column()), roles);
}

void RowWindow::headerWasChanged(Qt::Orientation orientation, int from, int to)
{
    if (orientation == Qt::Horizontal) {
        emit headerDataChanged(orientation, from, to);
        return;
    }
    from = std::max(from, m_first) - m_first;
    to = std::min(to, m_first + rowCount() - 1) - m_first;
    if (from <= to)
        emit headerDataChanged(orientation, from, to);
}

QModelIndex RowWindow::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex RowWindow::parent(const QModelIndex&) const
{
    return {};
}

QModelIndex RowWindow::sibling(int row, int column, const QModelIndex&) const
{
    return index(row, column);
}

bool RowWindow::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

int RowWindow::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return std::clamp(sourceRows() - m_first, 0, m_capacity);
}

int RowWindow::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return sourceModel()->columnCount();
}

QModelIndex RowWindow::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || !sourceModel())
        return {};
    return sourceModel()->index(proxyIndex.row() + m_first, proxyIndex.column());
}

QModelIndex RowWindow::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || !holds(sourceIndex.row()))
        return {};
    return index(sourceIndex.row() - m_first, sourceIndex.column());
}

QVariant RowWindow::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The column captions stay when there are no rows, which a mapped index could not say.
    if (!sourceModel())
        return {};
    return sourceModel()->headerData(orientation == Qt::Vertical ? section + m_first : section,
                                     orientation, role);
}
