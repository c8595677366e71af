#pragma once

#include <QAccessible>
#include <QTableView>

class RecordSource;
class RowWindow;

// The grid bound to a record source: it shows the rows of the current view under their column
// names, marks the current record in the record selector column, lets the user pick the current
// record with clicks and the usual keys, and edits cells in place. Ctrl+C copies the current row;
// the last column reaches the grid's right edge until the user sizes the columns. While it has the
// keyboard focus, the current row is framed with the style's focus frame.
//
// Whatever the size of the table, the grid costs the same: its table view holds a window of a few
// thousand rows around the ones on the screen (RowWindow), and the grid's vertical scroll bar,
// its row positions, its keys and the current record are counted over the whole record set. All
// rows are as high as each other; sizing one sizes them all.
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

    // The record set's row at the top of the grid, and scrolling to a row of the record set.
    int topRow() const { return m_topRow; }
    void scrollToRow(int row, ScrollHint hint = EnsureVisible);
    // The record set's row and the grid's index of a cell; a row outside the window of rows the
    // view holds has no index until it is scrolled to.
    int recordRow(const QModelIndex& index) const;
    QModelIndex indexOfRecord(int row, int column) const;
    // The window of rows the view holds, which a test makes small to see it move.
    RowWindow& rowWindow() const { return *m_window; }

    // The rows the grid shows, all of them: the record set behind the window of rows, or the
    // view's own model when it was given one of its own. What assistive technology reads.
    const QAbstractItemModel* records() const;
    int recordCount() const;
    // The current record's row and the current cell's column, wherever the grid is scrolled to;
    // -1 when there is no current record.
    int currentRecordRow() const;
    int currentColumn() const;
    bool isRecordSelected(int row) const;
    // Makes the row the current record, as a click on it does, scrolling it into sight.
    void makeCurrentRecord(int row);

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    void tellAssistiveTechnology(QAccessible::Event type, const QModelIndex& index);
    void drawTheFocusAroundTheCurrentRow();
    void noteColumnResized(int column);
    void showCurrentRecord(int row);
    void takeCurrentRecordFromGrid(const QModelIndex& current);
    void editAgain(const QModelIndex& cell, const QString& typed);
    int rowsOnScreen() const;
    int rowsInPageStep() const;
    int lastTopRow() const;
    void showFromRow(int top);
    void placeTheRowsOnScreen();
    void takeBackTheCurrentRecord();
    void makeEveryRowAsHighAs(int height);
    void finishTheFarEdit();
    int firstShownColumn() const;
    int lastShownColumn() const;

    RowWindow* m_window = nullptr;
    int m_topRow = 0;
    // While the grid sets its scroll bar itself, its moves are not the user's.
    bool m_placingRows = false;
    // While the grid marks the current record again, it is not a pick of the user's.
    bool m_takingBackTheCurrentRecord = false;
    bool m_sizingRows = false;
    // The column of the current cell, kept while the current record's row is out of the window.
    int m_currentColumn = 0;
    // The cell of the open editor, and its row of the record set; -1 when none is open.
    QPersistentModelIndex m_editorIndex;
    int m_editorRow = -1;

    RecordSource* m_source = nullptr;
    bool m_allowRowSizing = true;
    // While an editor closes with Tab or Shift+Tab, the next cell's editor opens by moving.
    bool m_movingToNextEditor = false;
    // While a mouse button is down on the column headers, width changes are the user's.
    bool m_mouseOnColumnHeaders = false;
    bool m_userSizedColumns = false;
};
