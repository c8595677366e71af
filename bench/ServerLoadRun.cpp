/*
 * Starts a PostgreSQL server with one fresh database, lets ServerLoad work on it and prints the
 * outcome. The return value is 1 when the server or database could not be made or the load
 * reported a problem, and 0 otherwise.
 */
#include "ServerLoadRun.h"

#include "PostgresServer.h"
#include "ServerLoad.h"

#include <QApplication>

#include <cstdio>

int runServerLoad(int windows, int seconds)
{
    // QApplication keeps references to these, so they must live as long as it does.
    int argc = 1;
    char name[] = "people_bench";
    char* argv[] = {name, nullptr};
    // Read when the application object is constructed, so it must be set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    PostgresServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "people_bench: the PostgreSQL server could not be started: %s\n",
                     error.toLocal8Bit().constData());
        return 1;
    }
    const QString database = server.createDatabase(&error);
    if (database.isEmpty()) {
        std::fprintf(stderr, "people_bench: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    ServerLoad load(server, database, windows, 1);
    // run() takes milliseconds.
    const ServerLoad::Outcome outcome = load.run(seconds * 1000);
    std::printf("%d windows on one server database for %.1f s, beside another writer:\n", windows,
                outcome.seconds);
    // The rate is 0 when no time passed, rather than a division by zero.
    std::printf("  commands            %lld (%.1f a second)\n", outcome.commands,
                outcome.seconds > 0 ? double(outcome.commands) / outcome.seconds : 0.0);
    std::printf("  longest command     %lld ms\n", outcome.worstCommandMs);
    std::printf("  deadlocks found     %lld by the server\n", outcome.deadlocks);
    std::printf("  changes run again   %lld\n", outcome.runAgain);
    std::printf("  last commit shown   after %lld ms in every window\n", outcome.followedAfterMs);
    for (const QString& problem : outcome.problems)
        std::printf("  problem: %s\n", problem.toLocal8Bit().constData());
    return outcome.problems.isEmpty() ? 0 : 1;
}
