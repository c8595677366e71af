#include "StatementTrace.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QtGlobal>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>

namespace {

const bool tracing = qEnvironmentVariableIsSet("PEOPLE_BENCH_TRACE");
std::atomic<bool> inTimedPart = false;
QElapsedTimer statementTimer;
// When the timed part began, on statementTimer.
qint64 timedPartStart = 0;

// What the connection had read when a statement started, to tell what the statement read.
struct Start
{
    qint64 ns = 0;
    int cacheHits = 0;
    int cacheMisses = 0;
};

// The statements under way, by their prepared statement: the program's run on the database's
// thread, the benchmark's own on the window's.
QMutex startsLock;
QHash<void*, Start> starts;

// The timed part's sums over the program's statements.
struct Totals
{
    int statements = 0;
    double ms = 0;
    qint64 vmSteps = 0;
    qint64 fullScanSteps = 0;
    qint64 cacheMisses = 0;
};
Totals totals;

bool isProgramsFile(sqlite3* connection)
{
    const char* file = sqlite3_db_filename(connection, "main");
    return file && QByteArray(file).endsWith("Simple.Mdb");
}

int connectionStatus(sqlite3* connection, int what)
{
    int current = 0;
    int highest = 0;
    sqlite3_db_status(connection, what, &current, &highest, 0);
    return current;
}

void noteStart(sqlite3_stmt* prepared)
{
    sqlite3* connection = sqlite3_db_handle(prepared);
    const Start start{statementTimer.nsecsElapsed(),
                      connectionStatus(connection, SQLITE_DBSTATUS_CACHE_HIT),
                      connectionStatus(connection, SQLITE_DBSTATUS_CACHE_MISS)};
    const QMutexLocker locked(&startsLock);
    starts.insert(prepared, start);
}

void writeEnd(sqlite3_stmt* prepared)
{
    sqlite3* connection = sqlite3_db_handle(prepared);
    Start start;
    {
        const QMutexLocker locked(&startsLock);
        const auto found = starts.constFind(prepared);
        // Started before the timed part: it belongs to what came before.
        if (found == starts.cend())
            return;
        start = *found;
        starts.erase(found);
    }
    const double ms = double(statementTimer.nsecsElapsed() - start.ns) / 1e6;
    // The counters of the statement's last run, which the program's one-off statements are.
    const int vmSteps = sqlite3_stmt_status(prepared, SQLITE_STMTSTATUS_VM_STEP, 0);
    const int fullScanSteps = sqlite3_stmt_status(prepared, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    const int sorts = sqlite3_stmt_status(prepared, SQLITE_STMTSTATUS_SORT, 0);
    const int hits = connectionStatus(connection, SQLITE_DBSTATUS_CACHE_HIT) - start.cacheHits;
    const int misses = connectionStatus(connection, SQLITE_DBSTATUS_CACHE_MISS) - start.cacheMisses;
    char* text = sqlite3_expanded_sql(prepared);
    std::fprintf(stderr,
                 "    at %8.3f  %8.3f ms  vm %8d  scan %7d  sort %d  pages %5d hit %5d read  %s\n",
                 double(start.ns - timedPartStart) / 1e6, ms, vmSteps, fullScanSteps, sorts, hits,
                 misses, text ? text : "?");
    sqlite3_free(text);
    const QMutexLocker locked(&startsLock);
    ++totals.statements;
    totals.ms += ms;
    totals.vmSteps += vmSteps;
    totals.fullScanSteps += fullScanSteps;
    totals.cacheMisses += misses;
}

int traceStatement(unsigned event, void*, void* statement, void* detail)
{
    if (!inTimedPart)
        return 0;
    sqlite3_stmt* prepared = static_cast<sqlite3_stmt*>(statement);
    if (!isProgramsFile(sqlite3_db_handle(prepared)))
        return 0;
    // A trigger's statements are traced too, as comments: they belong to the statement that
    // fired them, which is timed as a whole.
    if (event == SQLITE_TRACE_STMT) {
        if (!QByteArray(static_cast<const char*>(detail)).startsWith("--"))
            noteStart(prepared);
        return 0;
    }
    writeEnd(prepared);
    return 0;
}

int installTrace(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, traceStatement, nullptr);
    return SQLITE_OK;
}

} // namespace

namespace StatementTrace {

bool isOn()
{
    return tracing;
}

void install()
{
    if (!tracing)
        return;
    statementTimer.start();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(installTrace));
}

void beginTimedPart(int repetition)
{
    if (!tracing)
        return;
    std::fprintf(stderr, "  timed part, repetition %d:\n", repetition);
    {
        const QMutexLocker locked(&startsLock);
        totals = Totals();
    }
    timedPartStart = statementTimer.nsecsElapsed();
    inTimedPart = true;
}

void endTimedPart(double ms)
{
    if (!tracing)
        return;
    inTimedPart = false;
    const QMutexLocker locked(&startsLock);
    std::fprintf(stderr,
                 "  end of timed part: %.3f ms; %d statements, %.3f ms in them, vm %lld, scan "
                 "%lld, pages read %lld\n",
                 ms, totals.statements, totals.ms, totals.vmSteps, totals.fullScanSteps,
                 totals.cacheMisses);
}

} // namespace StatementTrace
