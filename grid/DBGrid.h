#pragma once

#include <QTableView>

class RecordSource;

// The grid bound to a record source: it shows the rows of the current view under their column
// names, marks the current record in the record selector column, lets the user pick the current
// record with clicks and the usual keys, and edits cells in place. Ctrl+C copies the current row;
// the last column reaches the grid's right edge until the user sizes the columns. While it has the
// keyboard focus, the current row is framed with the style's focus frame.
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

    // Whether the columns keep the widths the user gave them, rather than the last one stretching
    // to the grid's edge.
    bool userSizedColumns() const { return m_userSizedColumns; }

    // Copies the current row, as Ctrl+C does.
    void copyCurrentRow() const;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void drawTheFocusAroundTheCurrentRow();
    void noteColumnResized(int column);
    void showCurrentRecord(int row);
    void takeCurrentRecordFromGrid(const QModelIndex& current);
    void editAgain(const QModelIndex& cell, const QString& typed);

    RecordSource* m_source = nullptr;
    bool m_allowRowSizing = true;
    // While an editor closes with Tab or Shift+Tab, the next cell's editor opens by moving.
    bool m_movingToNextEditor = false;
    // While a mouse button is down on the column headers, width changes are the user's.
    bool m_mouseOnColumnHeaders = false;
    bool m_userSizedColumns = false;
};
