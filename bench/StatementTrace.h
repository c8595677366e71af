#pragma once

// With PEOPLE_BENCH_TRACE set, every statement the program runs on its file during a timed part
// is written to standard error with its time, to see where an operation spends it. A SQLite
// extension installed for every connection this process opens adds the trace, so that the
// program's own statements at open are seen too.
namespace StatementTrace {

// Whether PEOPLE_BENCH_TRACE is set.
bool isOn();
// Installs the trace for every connection opened from now on, when it is on.
void install();
// Marks the start and the end of a timed part, which the trace heads with its repetition and
// ends with its time; statements outside timed parts are not written.
void beginTimedPart(int repetition);
void endTimedPart(double ms);

} // namespace StatementTrace
