#pragma once

#include <QtGlobal>

// What this process has used so far, read from the kernel.
namespace ProcessUsage {

// The peak resident memory (VmHWM) in kB, or -1 when it cannot be read.
qint64 peakResidentKb();
// The processor time in user and system mode, all threads, in ms.
double cpuMs();

} // namespace ProcessUsage
