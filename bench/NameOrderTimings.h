#pragma once

class SizeRun;

// The changing buttons pressed in the order by name, where the rows after a change are placed
// from what it changed rather than by reading the view's position marks again.
class NameOrderTimings
{
public:
    explicit NameOrderTimings(SizeRun& run) : m_run(run) {}

    // Delete, by name: every row with the current record's name (five of them), the current
    // record picked in the order by name; put back afterwards.
    void deleteByName();

private:
    // Where the current record's first row of its name is in the order by name.
    int positionByName() const;

    SizeRun& m_run;
};
