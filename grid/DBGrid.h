#pragma once

#include <QTableView>

class RecordSource;

// The grid bound to a record source: it shows the rows of the current view under their column
// names, marks the current record in the record selector column, lets the user pick the current
// record with clicks and the usual keys, and edits cells in place.
class DBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit DBGrid(QWidget* parent = nullptr);

    // Binds the grid to the record source's record set.
    void setDataSource(RecordSource* source);
    RecordSource* DataSource() const { return m_source; }

    // Redisplays the record source's current record set and shows its current record.
    void Refresh();

    // Cells can be edited in place; rows are never added or deleted from the grid.
    bool AllowUpdate() const { return editTriggers() != QAbstractItemView::NoEditTriggers; }
    void setAllowUpdate(bool allow);
    static constexpr bool AllowAddNew = false;
    static constexpr bool AllowDelete = false;
    bool ColumnHeaders() const;
    bool RecordSelectors() const;
    bool AllowRowSizing() const { return m_allowRowSizing; }
    void setAllowRowSizing(bool allow);
    QString Caption() const { return QString(); }

private:
    void showCurrentRecord(int row);
    void takeCurrentRecordFromGrid(const QModelIndex& current);

    RecordSource* m_source = nullptr;
    bool m_allowRowSizing = true;
};
