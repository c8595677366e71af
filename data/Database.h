#pragma once

#include "DataError.h"
#include "DatabaseThread.h"
#include "SqliteTextKeys.h"
#include "ViewQuery.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <memory>
#include <optional>

class QSqlQuery;
struct sqlite3;

// The rows a read statement produced, read to the end, with the names of its columns.
struct QueryResult
{
    QStringList columns;
    QList<QVariantList> rows;
};

// The open people database: one SQLite connection in autocommit mode, so every statement commits
// on its own and no read stays open between calls. Values are always bound, never spliced into
// statement text: a QVariant that holds a string (even an empty one) binds as text, an invalid
// QVariant binds as NULL. Given a thread, the connection lives there: every call is carried out
// on it, and the caller waits with its own events still delivered.
class Database
{
public:
    // The error number of a statement the user cancelled while it waited.
    static constexpr int cancelledCode = 9;

    // Opens the file, waiting up to busyTimeoutMs for another program's lock. Throws DataError.
    Database(const QString& filePath, int busyTimeoutMs, DatabaseThread* thread = nullptr);

    // Waits only briefly for other programs' locks while it lives, for work nobody waits for.
    class ShortWait
    {
    public:
        ShortWait(const Database& database, int milliseconds);
        ~ShortWait();
        ShortWait(const ShortWait&) = delete;
        ShortWait& operator=(const ShortWait&) = delete;

    private:
        const Database& m_database;
        int m_previous;
    };
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& filePath() const { return m_filePath; }
    // The people table: the one whose own changes version() tells apart, and whose texts are
    // compared and ordered the way people read them. Throws DataError.
    void trackChangesTo(const QString& table);
    const QString& trackedTable() const { return m_trackedTable; }
    // Whether the engine opened the file read-only (it does so when the file is not writable).
    bool isReadOnly() const;

    // Makes the people table's text keys ready; on a large file made elsewhere this takes a while
    // once. Throws DataError.
    void prepareTextKeys(const SqliteTextKeys::Progress& progress = {});
    // An SQL condition that the people table's column equals one bound value, under the rule
    // people expect: letter case ignored in every script, composed and decomposed letters the
    // same, accents counted.
    QString textEquals(const QString& column) const;
    // The statement as the engine runs it now, with the comparisons of textEquals in their
    // current form.
    QString asRun(const QString& statement) const;
    // The keys behind textEquals() and the name order, once the people table is tracked.
    const SqliteTextKeys* textKeys() const { return m_keys.get(); }
    // What a view over the table needs to know of it: how rows are reached, its columns, and how
    // its name column is ordered. Throws DataError.
    TableShape shapeOf(const QString& table) const;
    // Whether every change to the table is one its statements report: no trigger or constraint
    // of another's may add or remove rows unseen. Throws DataError.
    bool reportsEveryChangeOf(const QString& table) const;

    // The error with what it means for the user of this file, in plain words.
    DataError explained(const DataError& error) const;
    static DataError explained(const DataError& error, const QString& filePath);

    // Runs one action statement; the change is committed when it returns. Throws DataError.
    void Execute(const QString& statement, const QVariantList& parameters = {}) const;
    // Like Execute, and tells how many rows the statement changed.
    int executeCounting(const QString& statement, const QVariantList& parameters = {}) const;

    // What may have changed since another call returned a version: the engine's counter of other
    // connections' commits, and this connection's own statements. Of those, plain UPDATEs,
    // INSERTs and DELETEs of the tracked table are told apart, with the rows they added and
    // removed; any other statement, or one that failed, counts as unknown.
    struct Version
    {
        qint64 others = -1;
        quint64 own = 0;
        quint64 unknown = 0;
        quint64 deletes = 0;
        qint64 inserted = 0;
        qint64 deleted = 0;
        bool operator==(const Version&) const = default;
    };
    Version version() const;
    // The engine's counter of other connections' commits, read without waiting for any lock;
    // nothing when the file is busy right now. Throws DataError for a file deleted or replaced.
    std::optional<qint64> othersCommitsNow() const;
    // How long statements wait for another program's lock, from now on.
    void setBusyTimeout(int milliseconds) const;
    int busyTimeout() const;

    // From any thread: the statement running or waiting now, and every one after it until
    // resumeAfterCancel(), stops at once and fails with cancelledCode. What it had committed
    // stays.
    void cancel() const;
    void resumeAfterCancel() const;
    // From any thread: whether a statement has waited for another program's lock since
    // resumeAfterCancel() or the last statement that found the file free.
    bool isWaitingForLock() const { return m_waitingForLock; }

    // The thread the connection lives on, if it has one of its own.
    DatabaseThread* thread() const { return m_thread; }

    // Runs a read statement and reads it to the end, releasing its read lock. Throws DataError.
    QueryResult select(const QString& statement, const QVariantList& parameters = {}) const;
    // The first column of the first row, or an invalid QVariant when there is no row.
    QVariant selectValue(const QString& statement, const QVariantList& parameters = {}) const;

private:
    // Whether a call must be carried over to the connection's thread, and carrying it.
    bool elsewhere() const { return m_thread && !m_thread->isCurrent(); }
    template <class Work> std::invoke_result_t<Work> onItsThread(Work&& work) const
    {
        return m_thread->call(std::forward<Work>(work));
    }
    void openConnection();
    void closeConnection();
    static int waitForLock(void* database, int attempt);
    int waitedForLock(int attempt) const;
    DataError cancelledError() const;
    DataError failure(const DataError& error) const;

    sqlite3* handle() const;
    void checkFileIsStillThere() const;
    void run(QSqlQuery& query, const QString& statement, const QVariantList& parameters,
             bool reading) const;

    QString m_filePath;
    QString m_connectionName;
    int m_busyTimeoutMs;
    mutable std::atomic<int> m_currentBusyMs;
    DatabaseThread* m_thread = nullptr;
    sqlite3* m_handle = nullptr; // for cancel(), from any thread
    mutable std::atomic<bool> m_cancelled = false;
    mutable std::atomic<bool> m_waitingForLock = false;
    mutable qint64 m_lockWaitStartedMs = 0;
    void noteChange(const QString& statement, int changed, bool succeeded) const;

    bool insertWentLast() const;

    // What the schema says of one table, as of one schema version.
    struct SchemaFacts
    {
        qint64 version = -1;
        QString keysRowid;
        QString table;
        QStringList columns;
        QString rowid;
        bool reportsEveryChange = false;
    };
    const SchemaFacts& schemaFactsOf(const QString& table) const;
    mutable SchemaFacts m_schemaFacts;

    QString m_trackedTable;
    mutable Version m_own;
    std::unique_ptr<SqliteTextKeys> m_keys;
};
