#pragma once

#include "ChangeReversal.h"
#include "DatabaseEngine.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

struct pg_conn;
struct pg_result;
struct pg_cancel;

// The server engine: one libpq connection, opened from a libpq connection string in either of
// its forms, in autocommit mode. Statements run on it with every value sent apart from the
// statement's text.
//
// A view's statements come written in the server's own SQL (PostgresViewDialect), and the
// engine writes those of a change itself: placeholders numbered $1, $2, ...; a value matched
// exactly with "x = $n", or "x IS NULL" for a NULL, so that an index can serve it; a text
// matched as people read it under the nondeterministic ICU collation people_equal (root order,
// secondary strength: letter case ignored in every script, accents counted). Unquoted names
// fold to lower case, so "Table1" is table1. The name order is that of the user's locale at the
// same strength, its own collation. A statement written elsewhere runs as it stands; only its
// "?" placeholders are numbered.
//
// Beside the people table the program keeps, created when missing by a role that may: the
// identity column people_id (row identity, hidden from the grid), a unique index on it, indexes
// on the names under each collation, and a statement trigger that notifies the channel
// people_changes of every change, which tells other connections' commits apart.
//
// The people table's row count is kept beside it, in people_<table>_count, where the owner's
// role may add that: statement triggers append the rows each INSERT and DELETE added or removed
// and a TRUNCATE puts down a new count of none, above a count made while writers were kept out.
// The rows are the sum of what came since the last count, read in one statement's snapshot, as
// long as the triggers are those the last count was made under, enabled in every session; else
// the table is counted.
class PostgresEngine : public DatabaseEngine, private ChangeReversal
{
public:
    // No connection waits longer than this for the server, nor any statement for its result,
    // nor for other sessions' locks.
    static constexpr int connectTimeoutSeconds = 10;
    static constexpr int statementTimeoutMs = 10000;
    static constexpr int lockTimeoutMs = 5000;
    // How many times a change (or a read of its own) the server ended for a deadlock or a
    // serialization failure is tried in all, and the pause before the second try.
    static constexpr int runsOfAChange = 6;
    static constexpr int firstPauseMs = 25;
    // A table made elsewhere whose rows take more room than this gets the program's additions
    // once the window is up: about 80,000 rows of short texts.
    static constexpr qint64 largeTableBytes = 4 * 1024 * 1024;
    // The channel the people table's trigger notifies.
    static constexpr const char* changeChannel = "people_changes";
    // The identity column the program adds to the people table to tell its rows apart.
    static constexpr const char* identityColumn = "people_id";

    // Connects. Throws DataError, with the server's words, when it cannot.
    explicit PostgresEngine(const QString& connectionString);
    ~PostgresEngine() override;

    // A statement as this engine sends it to the server: the text, its "?" placeholders numbered,
    // and the values it binds. For a client of its own, such as the benchmark's floor.
    struct ServerStatement
    {
        QByteArray text;
        QVariantList values;
    };
    static ServerStatement serverStatement(const QString& statement, const QVariantList& values);

    // How many times, in this program's run, a change was run again after the server ended it
    // for a deadlock or a serialization failure.
    static qint64 changesRunAgain();

    using PasswordSource = std::function<std::optional<QString>(const QString& question)>;
    static void setPasswordSource(PasswordSource source);

    QString place() const override { return m_place; }
    QString watchedFile() const override { return {}; }
    bool isReadOnly() const override { return m_readOnly; }
    void trackChangesTo(const QString& table) override;
    // Adds what the people table still lacks when it was too large to add at open: the
    // identity column and the indexes, with progress. Cancelled, it leaves the table as it was.
    void prepareTextKeys(const SqliteTextKeys::Progress& progress) override;
    TableShape shapeOf(const QString& table) override;
    bool reportsEveryChangeOf(const QString& table) override;
    DataError explained(const DataError& error) const override;
    QStringList hiddenColumns() const override { return {QString::fromLatin1(identityColumn)}; }
    QString shownName(const QString& column) const override;
    int execute(const QString& statement, const QVariantList& parameters) override;
    QueryResult select(const QString& statement, const QVariantList& parameters) override;
    // Through COPY, where every column's text on the server is the text select() reads.
    std::optional<qint64> copyAsCsv(const QString& statement, const ColumnNames& columns,
                                    const Bytes& write, const RowsDone& progress) override;
    Change apply(const Change& change, int keep) override;
    QString statementOf(const Change& change) override;
    bool keepInserted(qint64 rows, int keep) override;
    void revert(const QList<Change>& changes) override;
    void reapply(const QList<Change>& changes) override;
    void forget(int kept) override;
    bool stillKeeps(int kept) override;
    qint64 othersCommits() override;
    std::optional<qint64> othersCommitsNow() override;
    std::optional<qint64> trackedRowCount() override;
    // Readers never wait for writers on the server: only the lock timeout applies, always.
    void setBusyTimeout(int milliseconds) override { m_busyTimeoutMs = milliseconds; }
    int busyTimeout() const override { return m_busyTimeoutMs; }
    std::optional<QString> takeConnectionNews() override { return std::exchange(m_news, {}); }
    void cancel() override;
    void resumeAfterCancel() override { m_cancelled = false; }

private:
    // The server's handle for cancelling the statement running now, while it runs.
    void startCancellable();
    void endCancellable();
    struct ResultDeleter
    {
        void operator()(pg_result* result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;

    pg_conn* connection() const;
    void openConnection(const QString& connectionString);
    void closeConnection();
    void setUpSession();
    void ensureConnected();
    // Makes the lost connection again without waiting for the server: one step each call, a
    // new try only every few seconds. Whether it is back.
    bool reconnectInBackground();
    bool socketIsReady() const;
    void tryAgainLater();
    void saysItIsAway();
    void saysItIsBack();
    bool insertWentLast();
    // Runs the work as a transaction of its own whose id is known before it commits, unless the
    // caller has one open; the rows it changed. Throws DataError.
    int inChangeTransaction(const std::function<int()>& work);
    int changed(const QString& statement, const QVariantList& parameters);
    // Numbers a statement's placeholders, $1, $2, ..., as it is written, in the order its
    // values are bound.
    class Numbering
    {
    public:
        QString next();

    private:
        int m_last = 0;
    };
    // A condition, that the column (quoted) still holds the value it was read with, compared
    // exactly.
    static QString holdsAsRead(const QString& quotedColumn, const QVariant& value,
                               Numbering& numbering);
    // A change's condition, new values, statement and values.
    QString whereOf(const Change& change, Numbering& numbering) const;
    QString assignments(const Change& change, Numbering& numbering) const;
    QVariantList whereValuesOf(const Change& change) const;
    QVariantList valuesOf(const Change& change) const;
    QString quotedColumn(const QString& column) const;
    QStringList peopleColumns();
    void requireKeptRows(int kept, Holding holding, const QString& refusal) override;
    void writeKeptRows(const Change& change, Holding holding) override;
    void insertKeptRows(int kept, Holding holding) override;
    void deleteKeptRows(int kept) override;
    // The people table's columns for each number of kept rows, and the session that keeps them.
    struct Kept
    {
        QStringList columns;
        quint64 session = 0;
    };
    QHash<int, Kept> m_kept;
    // The session each table of kept rows was made in, by the number of its columns.
    QHash<qsizetype, quint64> m_keptStores;
    QString keptTable(int kept) const;
    quint64 m_sessions = 0;
    Result run(const QString& statement, const QVariantList& parameters);
    // The column names of a statement that binds no values, when COPY writes every column's
    // values as select() reads them; nothing otherwise. Throws DataError.
    std::optional<QStringList> copiedColumns(const QByteArray& statement);
    // Reads the rows of a COPY that has started to its end, as CSV in CsvWriter's form; the
    // number of rows. Stopped by progress or a throwing write, it ends the COPY on the server.
    qint64 readCopy(const Bytes& write, const RowsDone& progress);
    void abandonCopy();
    DataError failureOf(const pg_result* result) const;
    void runFixed(const QString& statement);
    void rollBack();
    // Commits the change of the transaction with that id, finding out from the server, should
    // the connection be lost on the way, whether it committed. Throws DataError.
    void commit(const QByteArray& transaction);
    // The work in one transaction of its own, once. Throws DataError.
    int executeOnce(const std::function<int()>& work);
    QueryResult selectOnce(const QString& statement, const QVariantList& parameters);
    // Runs the work again, a few times, while the server ends it for a deadlock or a
    // serialization failure. Throws DataError.
    template <typename Work> auto runAgainWhenEnded(const Work& work) -> decltype(work());
    bool mayRunAgain(const DataError& error) const;
    // Whether the transaction committed, asked over a new connection, since the session that
    // ran it had its connection lost; Unknown when the server cannot be reached or asked.
    DataError::Change fateOf(const QByteArray& transaction, int backend);
    DataError lostWhileCommitting(const DataError& error, DataError::Change change) const;
    bool isConnected() const;
    DataError errorOf(const pg_result* result) const;
    void takeNotifications();
    bool exists(const QString& statement, const QVariantList& parameters);
    // Whether anything was added, and the table wants a VACUUM. A table larger than
    // largeTableBytes is left for prepareTextKeys() to add its identity column and indexes to.
    bool createWhatIsMissing();
    void lockForAdditions();
    bool additionsAreMissing();
    bool hasIndex(const QString& name);
    bool addIdentityAndIndexes(const std::function<void(int percent)>& tell);
    // The count kept beside the people table: its table, triggers and functions, made where
    // they are missing and this role may, with a first count; whether it made that count. In
    // the caller's transaction, under the additions' lock.
    bool keepRowCount();
    bool mayKeepRowCount();
    // The schema-qualified, quoted name of one of the kept count's objects.
    QString countObject(const char* suffix) const;
    void createCountTable();
    void createCountTriggers();
    void createCountReaders();
    // Makes a new count when the kept one no longer holds and no writer is under way.
    void recount();
    // The triggers that keep the count, as a text that changes whenever any of them is made
    // again, enabled or disabled: NULL unless all are there and fire in every session. An SQL
    // expression over the people table's oid, given as one.
    QString countTriggersCheck(const QString& table) const;
    QStringList countTriggerNames() const;
    void vacuum();
    void prepareOrderCollation();
    // Rebuilds the indexes under the program's collations whose ICU version changed on the
    // server, where this role may, and says what it did or could not do.
    void followCollationVersions();
    // Nothing when done; else why it could not be.
    std::optional<DataError> refreshCollation(const QString& collation);
    void readPrivileges();
    QString quotedTable() const;

    pg_conn* m_connection = nullptr;
    QString m_place;
    QString m_table;
    // The people table's schema, quoted, where the kept count's objects are.
    QString m_schema;
    // Whether the function that reads the kept count is there to be called.
    bool m_countIsKept = false;
    bool m_countMadeNow = false;
    QString m_orderCollation;
    qint64 m_others = 0;
    int m_busyTimeoutMs = lockTimeoutMs;
    bool m_readOnly = false;
    bool m_listening = false;
    bool m_additionsLeft = false;
    // The connection made again in the background: where it is, and when the next try comes.
    static constexpr int firstRetryMs = 2000;
    static constexpr int longestRetryMs = 5000;
    bool m_away = false;
    bool m_reconnecting = false;
    int m_pollStatus = 0;
    QDeadlineTimer m_reconnectStarted;
    QDeadlineTimer m_nextTry;
    int m_retryMs = firstRetryMs;
    std::optional<QString> m_news;
    std::atomic<bool> m_cancelled = false;
    QMutex m_cancelMutex;
    pg_cancel* m_running = nullptr; // guarded by m_cancelMutex
};
