#include "BlockedMeter.h"

#include <algorithm>

BlockedMeter::BlockedMeter()
{
    m_turn.setInterval(0);
    QObject::connect(&m_turn, &QTimer::timeout, [this] { noteTurn(); });
}

void BlockedMeter::start()
{
    m_since.start();
    m_turn.start();
}

void BlockedMeter::stop()
{
    noteTurn();
    m_turn.stop();
}

void BlockedMeter::noteTurn()
{
    m_worstMs = std::max(m_worstMs, double(m_since.nsecsElapsed()) / 1e6);
    m_since.restart();
}
