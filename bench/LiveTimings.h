#pragma once

class SizeRun;

// The window idle on the file while it follows what other connections commit.
class LiveTimings
{
public:
    explicit LiveTimings(SizeRun& run) : m_run(run) {}

    // Another connection's commit of one new row until the grid has repainted with the new row
    // count.
    void commitToRepaint();
    // The processor time the idle window uses while it follows the file, as a percentage of one
    // core.
    void idleCpu();

private:
    void waitUntilPainted(int rows);

    SizeRun& m_run;
};
