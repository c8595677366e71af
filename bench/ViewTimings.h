#pragma once

#include <QList>

class Connection;
class SizeRun;
struct SavedRow;

// The buttons that show another view, each pressed in the window from the baseline, beside the
// count and the first screenful of that view read on the floor.
class ViewTimings
{
public:
    explicit ViewTimings(SizeRun& run) : m_run(run) {}

    // Sort by name, with the middle "Dana Whitfield" row current; the new view starts at its
    // first row, so any grid must read the count and the first screenful in name order.
    void sortByName();
    // Search More: name and age, three matches.
    void searchMore();
    // Search: a name with five matches.
    void search();
    // Show all, from the search result, with the middle "Dana Whitfield" row current; the new
    // view starts at its first row.
    void showAll();
    // Another program changes five names, then the next Sort by name or Search: the program
    // first makes those rows' keys again.
    void afterAnotherProgramsChange();

private:
    void sortAfterChange(const QList<SavedRow>& changedRows, const Connection& other,
                         const Connection& otherOnFloor);
    void searchAfterChange(const QList<SavedRow>& changedRows, const Connection& other,
                           const Connection& otherOnFloor);
    // Clicks the button and waits until the grid has repainted after it.
    void press(const char* button);

    SizeRun& m_run;
};
