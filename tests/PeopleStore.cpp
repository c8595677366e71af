/*
 * Lets one test run against either a SQLite file or a PostgreSQL database: methods branch on
 * onServer() and pass the work to m_file or to the server that the stores share. startServer() has
 * to come before the first server store, whose constructor picks the database the later calls use.
 * A lock taken with holdLock() lasts until releaseLock() or the store's end, though a server lock
 * also ends when its session's sleep does.
 */
#include "PeopleStore.h"

#include "DataError.h"
#include "OtherProgram.h"
#include "PostgresServer.h"

#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>

namespace {

std::unique_ptr<PostgresServer> theServer;
QString theServerProblem;
// Set by the first store that asks for an emptied database; later ones reuse that database and
// drop its people table instead of creating another.
QString theSharedDatabase;

const QString serverRefusal = QStringLiteral("P0001"); // raise_exception
const QString serverLockNotAvailable = QStringLiteral("55P03");
constexpr int fileBusy = 5; // SQLITE_BUSY

QString engineName(Engine engine)
{
    return engine == Engine::File ? QStringLiteral("file") : QStringLiteral("server");
}

} // namespace

void PeopleStore::startServer()
{
    theServer = std::make_unique<PostgresServer>();
    QString error;
    // A failure is only noted here. Without a server object, each server store made afterwards
    // reports the noted problem as its own test failure.
    if (!theServer->start(&error)) {
        theServerProblem =
            QStringLiteral("the PostgreSQL test server could not be started: ") + error;
        theServer.reset();
    }
}

void PeopleStore::stopServer()
{
    theSharedDatabase.clear();
    theServer.reset();
}

QString PeopleStore::serverProblem()
{
    return theServerProblem;
}

QList<Engine> PeopleStore::engines()
{
    return {Engine::File, Engine::Server};
}

void PeopleStore::addEngineColumn()
{
    QTest::addColumn<Engine>("engine");
}

// The engine is the row's first value, so addEngineColumn() has to come before the test's other
// columns, and the caller streams their values onto the returned row. A tag "empty" becomes "file:
// empty" or "server: empty".
QTestData& PeopleStore::newRow(Engine engine, const QString& tag)
{
    return QTest::newRow(qPrintable(engineName(engine) + QStringLiteral(": ") + tag)) << engine;
}

QTestData& PeopleStore::newRow(Engine engine, const char* tag)
{
    return newRow(engine, QString::fromUtf8(tag));
}

void PeopleStore::engineRows()
{
    addEngineColumn();
    for (const Engine engine : engines())
        QTest::newRow(qPrintable(engineName(engine))) << engine;
}

PeopleStore::PeopleStore(Engine engine, Database database) : m_engine(engine)
{
    if (!onServer())
        return;
    if (!theServer) {
        fail(theServerProblem.isEmpty()
                 ? QStringLiteral("the test program did not start the PostgreSQL test server")
                 : theServerProblem);
        return;
    }
    QString error;
    if (database == Database::Emptied && !theSharedDatabase.isEmpty()) {
        m_database = theSharedDatabase;
        if (!theServer->dropPeople(m_database, &error))
            fail(QStringLiteral("the test database could not be emptied: ") + error);
        return;
    }
    m_database = theServer->createDatabase(&error);
    // The name is remembered only once the database exists, so after a failed creation the next
    // store tries again.
    if (m_database.isEmpty())
        fail(QStringLiteral("no database on the test server: ") + error);
    else if (database == Database::Emptied)
        theSharedDatabase = m_database;
}

PeopleStore::~PeopleStore()
{
    releaseLock();
}

// qFail() records the failure but does not leave the calling function, so callers return by
// themselves.
void PeopleStore::fail(const QString& problem)
{
    m_problem = problem;
    QTest::qFail(qPrintable(problem), __FILE__, __LINE__);
}

// Valid only while the server runs: a store whose constructor found none must not be used for
// server work.
PostgresServer& PeopleStore::server() const
{
    Q_ASSERT(theServer);
    return *theServer;
}

StartupSettings PeopleStore::settings(const QString& user) const
{
    StartupSettings settings;
    if (onServer()) {
        settings.connect = server().connectionString(m_database, user);
        settings.place = m_database;
    }
    return settings;
}

void PeopleStore::create(const QStringList& rows)
{
    if (!onServer()) {
        m_file.create(rows);
        return;
    }
    // The server's table is made as another program would make it: plain text columns.
    createPlain(rows);
}

// On the file these columns lack the NOCASE collation that create() gives them, so comparisons
// there tell "ann" from "Ann". On the server both methods do the same.
void PeopleStore::createPlain(const QStringList& rows)
{
    if (!onServer()) {
        m_file.execute(QStringLiteral("CREATE TABLE Table1 (Name TEXT, Age TEXT, Jop TEXT)"));
        m_file.append(rows);
        return;
    }
    QString error;
    QVERIFY2(server().appendPeople(m_database, rows, &error), qPrintable(error));
}

void PeopleStore::append(const QStringList& rows)
{
    if (!onServer()) {
        m_file.append(rows);
        return;
    }
    QString error;
    QVERIFY2(server().appendPeople(m_database, rows, &error), qPrintable(error));
}

void PeopleStore::appendGenerated(int count)
{
    append(generatedPeople(count));
}

void PeopleStore::execute(const QString& statements)
{
    if (!onServer()) {
        m_file.execute(statements);
        return;
    }
    QString error;
    QVERIFY2(server().psql(m_database, statements, nullptr, &error), qPrintable(error));
}

// Quoting tells a NULL from the text 'NULL' and from an empty string, which rows() on its own may
// not show. The row's key comes first and sets the order, so a row deleted and added again under
// another key shows up.
QStringList PeopleStore::storedRows() const
{
    if (onServer())
        return query(QStringLiteral("SELECT people_id, quote_nullable(name), quote_nullable(age), "
                                    "quote_nullable(jop) FROM table1 ORDER BY people_id"));
    return query(QStringLiteral(
        "SELECT rowid, quote(Name), quote(Age), quote(Jop) FROM Table1 ORDER BY rowid"));
}

QStringList PeopleStore::query(const QString& statement) const
{
    if (!onServer())
        return m_file.query(statement);
    QStringList rows;
    QString error;
    // An error becomes a row of the result, so that a comparison with the expected rows fails and
    // shows the reason.
    if (!server().psql(m_database, statement, &rows, &error))
        rows = QStringList{QStringLiteral("(unreadable: %1)").arg(error)};
    return rows;
}

QStringList PeopleStore::rows() const
{
    if (!onServer())
        return m_file.rows();
    QString error;
    QStringList rows = server().people(m_database, &error);
    if (!error.isEmpty())
        rows.append(QStringLiteral("(unreadable: %1)").arg(error));
    // Sorted here rather than by the server, whose collation could order the rows differently from
    // PeopleFile::rows().
    std::sort(rows.begin(), rows.end());
    return rows;
}

QByteArray PeopleStore::snapshot() const
{
    if (!onServer())
        return m_file.bytes();
    // PostgreSQL writes a new row version for every update, even one that sets equal values, so
    // ctid and xmin give away a write that the columns alone would hide.
    return query(QStringLiteral("SELECT ctid, xmin, name, age, jop FROM table1 ORDER BY ctid"))
        .join(u'\n')
        .toUtf8();
}

// Both texts go into the SQL as they are, so the message must not contain a single quote. The
// trigger's name is fixed: a second refusal needs allowAgain() first.
void PeopleStore::refuse(const QString& event, const QString& message)
{
    if (!onServer()) {
        execute(QStringLiteral("CREATE TRIGGER NoChange BEFORE %1 ON Table1 BEGIN "
                               "SELECT RAISE(ABORT, '%2'); END")
                    .arg(event, message));
        return;
    }
    execute(QStringLiteral("CREATE FUNCTION no_change() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$BEGIN RAISE EXCEPTION '%2'; END$$; "
                           "CREATE TRIGGER no_change BEFORE %1 ON table1 FOR EACH ROW "
                           "EXECUTE FUNCTION no_change()")
                .arg(event, message));
}

void PeopleStore::allowAgain()
{
    // On the server the trigger goes first, because the function cannot be dropped while a trigger
    // depends on it.
    if (!onServer())
        execute(QStringLiteral("DROP TRIGGER NoChange"));
    else
        execute(QStringLiteral("DROP TRIGGER no_change ON table1; DROP FUNCTION no_change()"));
}

// The low byte of an extended SQLite code is its primary code: 1811 is 7 * 256 + 19, so the mask
// leaves 19. Other constraint failures on the file therefore count as well.
bool PeopleStore::isRefusal(const DataError& error) const
{
    // The file engine's constraint failure is 19, or its extended form for a trigger (1811).
    return onServer() ? error.code() == serverRefusal : (error.number() & 0xff) == 19;
}

void PeopleStore::holdLock(Lock lock)
{
    if (!onServer() && lock == Lock::Everyone) {
        m_exclusiveLock = std::make_unique<ExclusiveLock>(m_file.path());
        QVERIFY(m_exclusiveLock->ok());
        return;
    }
    if (!onServer()) {
        // BEGIN IMMEDIATE keeps other writers out while reading can go on. The inserted row is
        // never committed, and releaseLock() rolls it back.
        QVERIFY(sqlite3_open_v2(m_file.path().toUtf8().constData(), &m_locker,
                                SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
        QCOMPARE(sqlite3_exec(m_locker,
                              "BEGIN IMMEDIATE; INSERT INTO Table1 VALUES ('Dan', '5', 'x');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        return;
    }
    // Another session keeps the others out for longer than any command waits.
    const QString mode =
        lock == Lock::Everyone ? QStringLiteral("ACCESS EXCLUSIVE") : QStringLiteral("EXCLUSIVE");
    m_lockingSession = std::make_unique<QProcess>();
    // The commands share one session, so the sleep keeps the transaction, and with it the lock,
    // open. EXCLUSIVE mode still lets plain SELECTs through; ACCESS EXCLUSIVE stops them too.
    m_lockingSession->start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                             QStringLiteral("-t"), QStringLiteral("-d"),
                             server().connectionString(m_database), QStringLiteral("-c"),
                             QStringLiteral("BEGIN"), QStringLiteral("-c"),
                             QStringLiteral("LOCK TABLE table1 IN %1 MODE").arg(mode),
                             QStringLiteral("-c"), QStringLiteral("SELECT pg_sleep(120)")});
    QVERIFY(m_lockingSession->waitForStarted(10000));
    // A started psql may not have its lock yet, so the test waits until the server lists it as
    // granted.
    const auto locked = [this] {
        return !lockingSessions().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(locked(), 20000);
}

QStringList PeopleStore::lockingSessions() const
{
    return query(QStringLiteral("SELECT pid FROM pg_locks WHERE relation = 'table1'::regclass AND "
                                "mode IN ('ExclusiveLock', 'AccessExclusiveLock') AND granted"));
}

void PeopleStore::releaseLock()
{
    m_exclusiveLock.reset();
    if (m_locker) {
        sqlite3_exec(m_locker, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_locker);
        m_locker = nullptr;
    }
    if (m_lockingSession) {
        // Ends the server's side first: killing psql alone could leave its backend asleep and
        // still holding the lock. Once its connection is gone psql exits by itself, and kill() is
        // the last resort.
        for (const QString& session : lockingSessions())
            execute(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(session.toInt()));
        if (m_lockingSession->state() != QProcess::NotRunning &&
            !m_lockingSession->waitForFinished(20000))
            m_lockingSession->kill();
        m_lockingSession->waitForFinished();
        m_lockingSession.reset();
    }
}

// PostgreSQL reports 55P03 when a lock_timeout runs out or NOWAIT finds the lock taken; a
// statement_timeout has another code and does not count.
bool PeopleStore::isLockError(const DataError& error) const
{
    return onServer() ? error.code() == serverLockNotAvailable : error.number() == fileBusy;
}
