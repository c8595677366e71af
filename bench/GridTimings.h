#pragma once

class SizeRun;

// What the grid does without a command: opening the file, moving, scrolling, opening an editor,
// an in-place edit and a bare repaint, in the window and, where there is one, its floor.
class GridTimings
{
public:
    explicit GridTimings(SizeRun& run) : m_run(run) {}

    // Opening the file until the grid has painted its first rows.
    void openFile();
    // Pages of the name order: the grid scrolled from the first row to one at 10%, 50% or 90%.
    void pages();
    // The scroll thumb dragged from the top of the name order to its end.
    void drag();
    // Down and F2 on a page that holds a value of a million characters.
    void largeValue();
    // Ctrl+End in the grid, from the first row.
    void ctrlEnd();
    // One in-place edit of the current record's job.
    void cellEdit();
    // For reference: a repaint of the grid with nothing changed, the fixed cost in every figure.
    void repaintOnly();

private:
    void page(int percent);
    void downPastLargeValue();
    void editorOnLargeValue();
    // Presses the key in the grid and waits until the grid has repainted after it.
    void pressKey(int key, int modifiers = 0);

    SizeRun& m_run;
};
