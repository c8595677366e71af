#include "StatementTrace.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

#include <sqlite3.h>

#include <cstdio>

namespace {

const bool tracing = qEnvironmentVariableIsSet("PEOPLE_BENCH_TRACE");
bool inTimedPart = false;
QElapsedTimer statementTimer;
qint64 statementStart = 0;

int traceStatement(unsigned event, void*, void* statement, void*)
{
    if (!inTimedPart)
        return 0;
    if (event == SQLITE_TRACE_STMT) {
        statementStart = statementTimer.nsecsElapsed();
        return 0;
    }
    sqlite3_stmt* prepared = static_cast<sqlite3_stmt*>(statement);
    const char* file = sqlite3_db_filename(sqlite3_db_handle(prepared), "main");
    if (!file || !QByteArray(file).endsWith("Simple.Mdb"))
        return 0;
    char* text = sqlite3_expanded_sql(prepared);
    std::fprintf(stderr, "    %8.3f ms  %s\n",
                 double(statementTimer.nsecsElapsed() - statementStart) / 1e6, text ? text : "?");
    sqlite3_free(text);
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
    inTimedPart = true;
}

void endTimedPart(double ms)
{
    if (!tracing)
        return;
    inTimedPart = false;
    std::fprintf(stderr, "  end of timed part: %.3f ms\n", ms);
}

} // namespace StatementTrace
