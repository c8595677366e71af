/*
 * Times the gaps between event loop turns with a zero-interval timer: start() opens the first gap,
 * and each noteTurn() closes one and opens the next.
 */
#include "BlockedMeter.h"

#include <algorithm>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

BlockedMeter::BlockedMeter()
{
    m_turn.setInterval(0);
    QObject::connect(&m_turn, &QTimer::timeout, [this] { noteTurn(); });
}

void BlockedMeter::start()
{
    m_since.start();
    m_cpuSinceNs = threadCpuNs();
    m_turn.start();
}

void BlockedMeter::stop()
{
    // Closes the gap still open, which a long block just before stopping would otherwise leave
    // unmeasured.
    noteTurn();
    m_turn.stop();
}

void BlockedMeter::noteTurn()
{
    const double gapMs = double(m_since.nsecsElapsed()) / 1e6;
    const qint64 cpuNs = threadCpuNs();
    if (gapMs > m_worstMs) {
        m_worstMs = gapMs;
        m_worstCpuMs = double(cpuNs - m_cpuSinceNs) / 1e6;
    }
    m_since.restart();
    m_cpuSinceNs = cpuNs;
}
