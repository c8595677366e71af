#pragma once

#include <QAccessibleTableInterface>
#include <QAccessibleWidget>
#include <QHash>

#include <deque>

class DBGrid;

// The grid as assistive technology sees it: a table of the whole record set, not of the window of
// rows the table view holds. Its row count, each cell's row, the current cell and the selection
// are counted over every row of the table, and a cell of a row outside the window is read on
// demand, as the grid reads its rows. Its children are laid out as a table view's: the corner,
// the column headers, then for each row its header and its cells.
//
// Cells are made when asked for and kept for a while, so that a screen reader sees the same
// object when it asks again, but never more than a few thousand at a time, whatever the table.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit GridAccessible(DBGrid* grid);
    ~GridAccessible() override;

    // The factory Qt asks for a grid's interface; installed once, by the first grid made.
    static QAccessibleInterface* create(const QString& className, QObject* object);
    // The child's index of a row's cell; row -1 is the column headers, column -1 the row header.
    static int childIndex(int row, int column, int columns);

    DBGrid* grid() const;

    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    QAccessibleInterface* made(int index, QAccessibleInterface* made) const;
    void forgetChildren() const;

    // The children made so far by their index, and the order they were made in, oldest first;
    // their indices hold for as many columns as there were when they were made.
    mutable QHash<int, QAccessible::Id> m_children;
    mutable std::deque<int> m_madeOrder;
    mutable int m_columnsOfChildren = -1;
};
