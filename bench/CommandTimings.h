#pragma once

class SizeRun;

// The changing buttons, each pressed in the window from the baseline and beside it the program's
// statements for it on the floor; what each changed is put back, untimed, before the next run.
class CommandTimings
{
public:
    explicit CommandTimings(SizeRun& run) : m_run(run) {}

    // Add: a new name; afterwards the added row is deleted again.
    void add();
    // Edit: the current record's name, its (common) age and its job, each in every row that
    // has it.
    void edit();
    // Edit More: every row with the current record's name (five of them).
    void editMore();
    // Delete: every row with the current record's name (five of them), put back afterwards.
    void deleteByName();
    // Delete of one record in the middle of the table: a name only that row has.
    void deleteOne();
    // Delete All, each time on a fresh copy of the file, in the window and in the floor.
    void deleteAll();

private:
    void typeEditedValues();
    // Clicks the button and waits until the grid has repainted after it.
    void press(const char* button);

    SizeRun& m_run;
};
