/*
 * Exits with code 3; std::exit leaves the callers' local objects undestroyed.
 */
#include "RunFailure.h"

#include <cstdio>
#include <cstdlib>

void stopRun(const QString& message)
{
    std::fprintf(stderr, "people_bench: %s\n", message.toLocal8Bit().constData());
    std::exit(3);
}
