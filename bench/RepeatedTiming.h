#pragma once

#include <QList>

#include <functional>

class QElapsedTimer;

// How the window runs time an operation: repeated, with a first repetition that warms the caches
// and measures how long the window's thread was kept from its events.
namespace RepeatedTiming {

double elapsedMs(const QElapsedTimer& timer);
double medianOf(QList<double> times);

// Repeats an operation and returns the median of its timed parts; the first repetition warms
// the caches and is not counted. prepare and restore are not timed.
double median(int repetitions, const std::function<void()>& prepare,
              const std::function<void()>& timed, const std::function<void()>& restore);

// The worst blocking measured by the first median() since the last call (the window's run comes
// first in every measurement), or -1 when none ran; forgets the others.
double takeFirstBlockedMs();

} // namespace RepeatedTiming
