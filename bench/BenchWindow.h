#pragma once

#include "PaintCounter.h"

#include <QString>

#include <memory>

class DBGrid;
class Form1;
class QAbstractItemModel;
class View;

// The real window over Simple.Mdb in the working directory, shown on the offscreen platform, and
// what the benchmark does with it: type, click, move, and wait until the grid has repainted.
class BenchWindow
{
public:
    // Constructs and shows the window, and returns once the keys that searches and the name
    // order go through are ready (the window prepares them once it is shown) and the grid has
    // painted its rows after that.
    BenchWindow();
    ~BenchWindow();
    BenchWindow(const BenchWindow&) = delete;
    BenchWindow& operator=(const BenchWindow&) = delete;

    Form1& form() { return *m_form; }
    DBGrid& grid();
    QAbstractItemModel& model();
    int paints() const { return m_counter.paints; }
    int paintedRows() const { return m_counter.paintedRows; }
    int rebuilds() const { return m_rebuilds; }

    void setField(const char* name, const QString& text);
    void click(const char* name);

    // Lets the window handle what is pending; when that did not repaint the grid since the
    // given paint count, repaints it now. Either way the grid has read and drawn its rows.
    void waitForRepaint(int paintsBefore);
    // Waits for the record set's next rebuild after the given count (an in-place edit reloads
    // once the editor has closed), then for the repaint.
    void waitForRebuild(int rebuildsBefore, int paintsBefore);
    void settle() { waitForRepaint(m_counter.paints); }
    // Waits until the record set has read the marks that let it seek to a far page.
    void waitForMarks();

    void refresh();
    void setView(const View& view);
    // Makes the row the current record and scrolls it into sight, as a click on it would.
    void select(int position);
    // Scrolls the grid so that the row is the top one, as dragging the scroll bar there would.
    void scrollToRow(int row);

    QString currentValue(const char* column);

private:
    // Whether the program compares names through its kept keys: its condition for a name then
    // looks them up in the key table, before they are ready it computes them in the statement.
    bool keysAreReady();
    void waitForKeys();

    std::unique_ptr<Form1> m_form;
    PaintCounter m_counter;
    int m_rebuilds = 0;
};
