#pragma once

#include <QElapsedTimer>
#include <QTimer>

// The longest time the window's thread goes without handling its events while it runs: a timer
// that fires at every turn of the event loop notes the gaps between turns. Beside the longest
// gap, the processor time the thread itself spent in it, which tells its own work apart from a
// core the machine gave to something else meanwhile.
class BlockedMeter
{
public:
    BlockedMeter();
    void start();
    void stop();
    double worstMs() const { return m_worstMs; }
    double worstCpuMs() const { return m_worstCpuMs; }

private:
    void noteTurn();

    QTimer m_turn;
    QElapsedTimer m_since;
    qint64 m_cpuSinceNs = 0;
    double m_worstMs = 0;
    double m_worstCpuMs = 0;
};
