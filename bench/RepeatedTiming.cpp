#include "RepeatedTiming.h"

#include "BlockedMeter.h"
#include "StatementTrace.h"

#include <QElapsedTimer>

#include <algorithm>

// Under valgrind --tool=callgrind --collect-atstart=no, only the timed parts are collected.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PEOPLE_BENCH_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define PEOPLE_BENCH_COLLECT()
#endif

namespace {

// The worst blocking of each median() since the last report, in order.
QList<double> blockedSinceReport;

} // namespace

namespace RepeatedTiming {

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

double medianOf(QList<double> times)
{
    std::sort(times.begin(), times.end());
    const qsizetype n = times.size();
    return n % 2 ? times.at(n / 2) : (times.at(n / 2 - 1) + times.at(n / 2)) / 2;
}

double median(int repetitions, const std::function<void()>& prepare,
              const std::function<void()>& timed, const std::function<void()>& restore)
{
    QList<double> times;
    BlockedMeter blocked;
    for (int i = 0; i <= repetitions; ++i) {
        prepare();
        StatementTrace::beginTimedPart(i);
        QElapsedTimer timer;
        timer.start();
        PEOPLE_BENCH_COLLECT();
        // The warm-up run, which is not timed, measures the blocking: the meter's timer would
        // add to the times.
        if (i == 0)
            blocked.start();
        timed();
        if (i == 0)
            blocked.stop();
        PEOPLE_BENCH_COLLECT();
        const double ms = elapsedMs(timer);
        StatementTrace::endTimedPart(ms);
        restore();
        if (i > 0)
            times.append(ms);
    }
    blockedSinceReport.append(blocked.worstMs());
    return medianOf(times);
}

double takeFirstBlockedMs()
{
    const double blockedMs = blockedSinceReport.isEmpty() ? -1 : blockedSinceReport.first();
    blockedSinceReport.clear();
    return blockedMs;
}

} // namespace RepeatedTiming
