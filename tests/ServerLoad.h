#pragma once

#include <QString>
#include <QStringList>

class PostgresServer;

// Many windows on one server database at once, each pressing a seeded random mix of the nine
// buttons and editing cells, while a client of its own writes beside them and now and then locks
// the windows' rows in the order that makes the server find deadlocks. Every window keeps its own
// rows apart by their texts, so that its log of what it did says exactly which rows are its own;
// Delete All is pressed only while everyone else waits, and empties every log. At the end every
// window shows the whole table, the other client commits once more, and each window must show
// what psql reads.
class ServerLoad
{
public:
    struct Outcome
    {
        qint64 commands = 0;
        double seconds = 0;
        qint64 worstCommandMs = 0;
        // How long after the last commit the slowest window showed the table as psql reads it;
        // -1 when one never did.
        qint64 followedAfterMs = -1;
        // The deadlocks the server found among the windows and the other client.
        qint64 deadlocks = 0;
        // The windows' changes and reads the server ended for a deadlock or a serialization
        // failure, which their engines ran again.
        qint64 runAgain = 0;
        // Whatever went wrong, in words: errors the windows reported, rows a search showed that
        // its window's log does not hold, the table differing from the logs at the end.
        QStringList problems;
    };

    ServerLoad(const PostgresServer& server, const QString& database, int windows, quint32 seed);

    // Opens the windows, presses for about the given time, and on (for at most four times as
    // long) until their engines have run that many changes again, then checks the table. Runs
    // the event loop meanwhile.
    Outcome run(int milliseconds, qint64 runAgainAtLeast = 0);

private:
    const PostgresServer& m_server;
    QString m_database;
    int m_windows;
    quint32 m_seed;
};
