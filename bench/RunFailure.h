#pragma once

#include <QString>

// Ends a size's run with the message on standard error: figures measured after a failed step
// would mean nothing, so the run stops and the parent reports the size as failed.
[[noreturn]] void stopRun(const QString& message);
