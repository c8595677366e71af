#pragma once

#include <QAbstractProxyModel>

// A run of at most capacity() consecutive rows of a long record set, as the grid's table view
// takes them. A table view keeps a record of its own for every row it has, so a view over all the
// rows of a large table would grow with it; over this window it never holds more than a few
// thousand, while the grid maps its scroll bar, its keys and the current record onto the whole
// record set. Rows and columns keep their data, flags and headers; the window moves by a layout
// change, and an index whose row leaves it becomes invalid.
class RowWindow : public QAbstractProxyModel
{
    Q_OBJECT

public:
    static constexpr int defaultCapacity = 16384;

    explicit RowWindow(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;

    // The record set's row shown as the window's row 0.
    int first() const { return m_first; }
    // How many rows the record set has, of which the window holds rowCount().
    int sourceRows() const;
    int capacity() const { return m_capacity; }
    // Fewer rows at a time: a test moves the window over a small table.
    void setCapacity(int rows);
    // Moves the window, if need be, so that it holds the record set's rows from..to (as far as
    // they exist), with as much room as the window has around them.
    void hold(int from, int to);
    bool holds(int sourceRow) const
    {
        return sourceRow >= m_first && sourceRow < m_first + rowCount();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    void moveTo(int first);
    void connectTo(QAbstractItemModel* source);
    void rowsToBeAdded(int from, int to);
    void rowsAdded();
    void resetBegins();
    void resetEnds();
    void dataWasChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                        const QList<int>& roles);
    void headerWasChanged(Qt::Orientation orientation, int from, int to);
    int lastFirst() const { return std::max(0, sourceRows() - m_capacity); }

    int m_first = 0;
    int m_capacity = defaultCapacity;
    // What the window makes of a change of the record set's rows that has begun.
    enum class Pending { Nothing, Insert, Reset };
    Pending m_pending = Pending::Nothing;
    QList<QMetaObject::Connection> m_connections;
};
