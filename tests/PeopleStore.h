#pragma once

#include "PeopleFile.h"
#include "StartupSettings.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DataError;
class ExclusiveLock;
class PostgresServer;
class QProcess;
class QTestData;
struct sqlite3;

// The two places the window keeps people in: a local file, or a database on a server.
enum class Engine { File, Server };
Q_DECLARE_METATYPE(Engine)

// The people list one test case runs against: a fresh file in a temporary folder (made the working
// directory), or a fresh database on the test program's throwaway PostgreSQL server, with the
// start-up settings that open the window on it. It reads and writes the table through a connection
// of its own, as another program would, so what a test checks is what the engine holds.
//
// The server is one per test program: startServer() in initTestCase, stopServer() in
// cleanupTestCase. A server case fails, with the reason, when it could not be started.
class PeopleStore
{
public:
    static void startServer();
    static void stopServer();
    // Why the server could not be started, empty when it runs (or was not asked for).
    static QString serverProblem();

    // Both engines, for the loops that fill a _data() table.
    static QList<Engine> engines();
    // The column "engine" of a _data() table.
    static void addEngineColumn();
    // A row "file: tag" or "server: tag", its engine filled in.
    static QTestData& newRow(Engine engine, const QString& tag);
    static QTestData& newRow(Engine engine, const char* tag);
    // A _data() table of the engines alone, for a case with no other data.
    static void engineRows();

    // Where a server's store is: a fresh database, or the test program's one database, its people
    // table dropped (for many short runs).
    enum class Database { Fresh, Emptied };
    explicit PeopleStore(Engine engine, Database database = Database::Fresh);
    ~PeopleStore();
    PeopleStore(const PeopleStore&) = delete;
    PeopleStore& operator=(const PeopleStore&) = delete;

    // False, with the reason in problem(), when the store could not be made: the test has failed
    // with that reason.
    bool ready() const { return m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }
    Engine engine() const { return m_engine; }
    bool onServer() const { return m_engine == Engine::Server; }
    // The file's folder, which is the working directory on either engine.
    QString folder() const { return m_file.folder(); }
    PeopleFile& file() { return m_file; }
    PostgresServer& server() const;
    const QString& database() const { return m_database; }

    // What the window is opened with.
    StartupSettings settings(const QString& user = {}) const;

    // Makes the people table with these rows, each "Name|Age|Jop", "<NULL>" for NULL. On a file
    // the columns ignore letter case, as the program makes them.
    void create(const QStringList& rows = {});
    // Makes the table with plain text columns, as another program may have.
    void createPlain(const QStringList& rows = {});
    // Appends rows to the table, every value bound.
    void append(const QStringList& rows);
    // Appends generated rows (Ann0|18|Cook, Bob1|19|Baker, ...), for large tables.
    void appendGenerated(int count);
    // Runs statements in the engine's own SQL; fails the test when one fails.
    void execute(const QString& statements);

    // Every row of the table as "Name|Age|Jop", sorted, so that equal multisets compare equal.
    QStringList rows() const;
    // The rows the statement returns, in order, each column joined with '|'.
    QStringList query(const QString& statement) const;
    // Every row with its identity and each value with its type, in identity order: what an undo
    // must take back and a redo bring back exactly.
    QStringList storedRows() const;
    // What shows that nothing was written: the file's bytes, or on the server every row's
    // physical place and version, which any change of a row moves on.
    QByteArray snapshot() const;

    // Makes the engine refuse the event ("INSERT", "DELETE", "UPDATE" or "UPDATE OF Age") on the
    // table with this message, as a trigger another program made; allowAgain() drops it.
    void refuse(const QString& event, const QString& message);
    void allowAgain();
    // Whether the error is the engine's word for such a refusal.
    bool isRefusal(const DataError& error) const;

    // Another program (another session) holds a lock until releaseLock(): one that keeps every
    // writer out, or readers as well. isLockError tells the engine's word for a statement that
    // gave up waiting.
    enum class Lock { Writers, Everyone };
    void holdLock(Lock lock = Lock::Writers);
    void releaseLock();
    bool isLockError(const DataError& error) const;

private:
    void fail(const QString& problem);
    // The server's sessions that hold a lock of the kind holdLock() takes.
    QStringList lockingSessions() const;

    Engine m_engine;
    PeopleFile m_file;
    QString m_database;
    QString m_problem;
    sqlite3* m_locker = nullptr;
    std::unique_ptr<ExclusiveLock> m_exclusiveLock;
    std::unique_ptr<QProcess> m_lockingSession;
};

// Ends the test when the store could not be made; the store has failed it with the reason.
#define VERIFY_READY(store)                                                                        \
    do {                                                                                           \
        if (!(store).ready())                                                                      \
            return;                                                                                \
    } while (false)
