/*
 * Measures how long a running people program needs to bring its keys up to date after a large
 * insert from outside. A measurement starts the program in its own temporary folder and waits
 * until the file holds the People_Changed table. One connection then commits the rows, and a
 * read-only one polls the number of rows in that table until it is zero. The whole sequence runs
 * twice, with names in order and scattered, so that the two printed lines can be compared. Errors
 * end the process through fail().
 */
#include "UpkeepRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int readWaitMs = 200;
// The pause between two polls also limits how finely the keyed time is known: the work may have
// ended up to one pause before the read that notices it.
constexpr int readPauseMs = 50;
constexpr qint64 giveUpMs = 30 * 60 * 1000;

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "people_bench: %s\n", qPrintable(what));
    std::exit(2);
}

// Neither caller passes the create flag, so a missing file is an error here instead of a new empty
// database. The caller closes the handle.
sqlite3* connect(const QString& file, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK)
        fail(QStringLiteral("cannot open %1: %2").arg(file, QString::fromUtf8(sqlite3_errmsg(db))));
    return db;
}

// One integer the statement reads, or none when the file was locked for longer than the wait.
std::optional<qint64> readNumber(sqlite3* db, const char* statement)
{
    sqlite3_stmt* read = nullptr;
    if (sqlite3_prepare_v2(db, statement, -1, &read, nullptr) != SQLITE_OK) {
        sqlite3_finalize(read);
        // The low byte is the primary result code: an extended code such as 517, a kind of busy,
        // becomes 5, SQLITE_BUSY. Preparing can already meet a lock, because it may have to read
        // the schema.
        const int code = sqlite3_errcode(db) & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return std::nullopt;
        fail(QStringLiteral("%1 failed: %2")
                 .arg(QLatin1String(statement), QString::fromUtf8(sqlite3_errmsg(db))));
    }
    const int stepped = sqlite3_step(read);
    // The column has to be read before the statement is finalized; the value is used only if the
    // step gave a row.
    const qint64 value = sqlite3_column_int64(read, 0);
    sqlite3_finalize(read);
    if (stepped == SQLITE_ROW)
        return value;
    const int code = sqlite3_errcode(db) & 0xff;
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return std::nullopt;
    fail(QStringLiteral("%1 failed: %2")
             .arg(QLatin1String(statement), QString::fromUtf8(sqlite3_errmsg(db))));
}

void waitForTheKeys(sqlite3* reader)
{
    QElapsedTimer waited;
    waited.start();
    // A locked file counts as "not there yet" and is tried again.
    while (readNumber(reader, "SELECT count(*) FROM sqlite_master WHERE name = 'People_Changed'")
               .value_or(0) != 1) {
        if (waited.hasExpired(60000))
            fail(QStringLiteral("the window made no keys"));
        QThread::msleep(readPauseMs);
    }
}

// A single INSERT makes all the rows, so they arrive in one commit. With 1000 rows scattered, i =
// 1 gives Person919 and i = 2 gives Person838 (15838 % 1000).
void insertRows(const QString& file, int rows, bool scattered)
{
    sqlite3* writer = connect(file, SQLITE_OPEN_READWRITE);
    sqlite3_busy_timeout(writer, 60000);
    // Scattered: row i is named after (i * a prime) modulo the count, so that consecutive rows'
    // names are far apart.
    const QByteArray statement =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "?1 - 1) INSERT INTO Table1 (Name, Age, Jop) SELECT 'Person' || %1, "
                       "18 + i % 60, 'Job' || (i % 50) FROM n")
            .arg(scattered ? QStringLiteral("((i * 7919) % ?1)") : QStringLiteral("i"))
            .toUtf8();
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(writer, statement.constData(), -1, &insert, nullptr) != SQLITE_OK ||
        sqlite3_bind_int(insert, 1, rows) != SQLITE_OK || sqlite3_step(insert) != SQLITE_DONE)
        fail(
            QStringLiteral("the insert failed: %1").arg(QString::fromUtf8(sqlite3_errmsg(writer))));
    // The statement goes first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(insert);
    sqlite3_close(writer);
}

void measureOnce(int rows, const QString& program, bool scattered)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    const QString file = QDir(folder.path()).filePath(QStringLiteral("Simple.Mdb"));
    // Declared after the folder, so it is destroyed first and the process has ended before the
    // folder is removed.
    QProcess people;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    people.setProcessEnvironment(environment);
    people.setWorkingDirectory(folder.path());
    people.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    people.start(program, {});
    if (!people.waitForStarted())
        fail(QStringLiteral("cannot start %1").arg(program));
    // The reader cannot create the file, so the program gets time to make it.
    QThread::msleep(500);
    sqlite3* reader = connect(file, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(reader, readWaitMs);
    waitForTheKeys(reader);

    insertRows(file, rows, scattered);
    // Started after the commit, so the insert's own time is left out.
    QElapsedTimer upkeep;
    upkeep.start();
    int reads = 0;
    int lockedOut = 0;
    qint64 longestRead = 0;
    for (;;) {
        QElapsedTimer read;
        read.start();
        const std::optional<qint64> noted =
            readNumber(reader, "SELECT count(*) FROM People_Changed");
        longestRead = std::max(longestRead, read.elapsed());
        ++reads;
        // A locked-out read has no value, which differs from a count of zero: it is tallied and
        // polling goes on.
        if (!noted)
            ++lockedOut;
        else if (*noted == 0)
            break;
        if (upkeep.hasExpired(giveUpMs))
            fail(QStringLiteral("the rows were not keyed within half an hour"));
        QThread::msleep(readPauseMs);
    }
    const qint64 keyedMs = upkeep.elapsed();
    sqlite3_close(reader);
    people.terminate();
    if (!people.waitForFinished(10000))
        people.kill();
    std::printf("  %7d rows, names %-13s keyed after %7lld ms; %d reads, %d locked out for more "
                "than %d ms, the longest %lld ms\n",
                rows, scattered ? "scattered:" : "in order:", static_cast<long long>(keyedMs),
                reads, lockedOut, readWaitMs, static_cast<long long>(longestRead));
    std::fflush(stdout);
}

} // namespace

int measureUpkeep(int rows, const QString& program)
{
    std::printf("Keys' upkeep after another program inserts %d rows in one commit:\n", rows);
    measureOnce(rows, program, false);
    measureOnce(rows, program, true);
    return 0;
}
