#pragma once

#include <QElapsedTimer>
#include <QTimer>

// The longest time the window's thread goes without handling its events while it runs: a timer
// that fires at every turn of the event loop notes the gaps between turns.
class BlockedMeter
{
public:
    BlockedMeter();
    void start();
    void stop();
    double worstMs() const { return m_worstMs; }

private:
    void noteTurn();

    QTimer m_turn;
    QElapsedTimer m_since;
    double m_worstMs = 0;
};
