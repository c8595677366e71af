/*
 * Reads two figures about this process from Linux, peak memory from /proc and processor time from
 * getrusage; a failure gives -1 for the first but stops the run for the second.
 */
#include "ProcessUsage.h"

#include "RunFailure.h"

#include <QByteArray>
#include <QFile>

#include <sys/resource.h>

namespace ProcessUsage {

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmHWM: 5120 kB" gives 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double cpuMs()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        stopRun(QStringLiteral("cannot read the process's processor time"));
    // Seconds and microseconds both become ms: 1 s and 500000 us give 1500.
    const auto ms = [](const timeval& time) {
        return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

} // namespace ProcessUsage
