#pragma once

#include "Change.h"
#include "DataError.h"
#include "DatabaseEngine.h"
#include "DatabaseThread.h"
#include "SqliteTextKeys.h"
#include "ViewQuery.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// The open people database: a local SQLite file or a PostgreSQL server, each through its engine.
// Every statement commits on its own and no read stays open between calls. Values are always
// bound, never spliced into statement text: a QVariant that holds a string (even an empty one)
// binds as text, an invalid QVariant binds as NULL. Given a thread, the connection lives there:
// every call is carried out on it, and a caller on another thread waits for it without handling
// any events meanwhile; the window hands its work over as jobs instead (RecordSource).
class Database
{
public:
    // The error number of a statement the user cancelled while it waited.
    static constexpr int cancelledCode = DatabaseEngine::cancelledCode;

    // Opens the file, waiting up to busyTimeoutMs for another program's lock. Throws DataError.
    Database(const QString& filePath, int busyTimeoutMs);
    // Connects to the server a libpq connection string names (keyword=value or URI form).
    // Creates no file. Throws DataError.
    static std::unique_ptr<Database> openServer(const QString& connectionString);
    explicit Database(std::unique_ptr<DatabaseEngine> engine);

    // Asks the user for the password of a server that wants one no other means supplied; the
    // question names the user and the server's database, and says when the last password given
    // was refused. Nothing when the user declined. Set once by the window; without it a server
    // that wants a password fails to open.
    using PasswordSource = std::function<std::optional<QString>(const QString& question)>;
    static void setPasswordSource(PasswordSource source);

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
    // Closes the connection on its thread.
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The file's path, or the server's database in words.
    QString filePath() const { return m_engine->place(); }
    // The local file to watch for other programs' changes; empty for a server.
    QString watchedFile() const { return m_engine->watchedFile(); }
    // The people table: the one whose own changes version() tells apart, and whose texts are
    // compared and ordered the way people read them. On a server it is created when missing,
    // with what the program keeps beside it. Throws DataError.
    void trackChangesTo(const QString& table);
    const QString& trackedTable() const { return m_trackedTable; }
    // Makes the people table, empty, when the data has none. A file that is not a database
    // fails before anything is written to it, and a read-only one that has the table is left
    // untouched. Throws DataError.
    void makeTrackedTableIfMissing() const;
    // Whether the data can only be read: a file opened read-only, or a server role that may not
    // insert, update or delete the people table's rows.
    bool isReadOnly() const;

    // Makes the people table's text keys ready; on a large file made elsewhere this takes a while
    // once. Throws DataError.
    void prepareTextKeys(const SqliteTextKeys::Progress& progress = {}) const;
    // The keys behind the name searches and the name order of the file engine, once the people
    // table is tracked.
    const SqliteTextKeys* textKeys() const { return m_engine->textKeys(); }
    // What a view over the table needs to know of it: how rows are reached, its columns, and how
    // its name column is ordered. Throws DataError.
    TableShape shapeOf(const QString& table) const;
    // Whether every change to the table is one its statements report: no trigger or constraint
    // of another's may add or remove rows unseen. Throws DataError.
    bool reportsEveryChangeOf(const QString& table) const;

    // Columns the engine keeps for itself, which no view shows, and a column's name as the
    // program spells it.
    QStringList hiddenColumns() const { return m_engine->hiddenColumns(); }
    QString shownName(const QString& column) const { return m_engine->shownName(column); }

    // The error with what it means for the user of this database, in plain words.
    DataError explained(const DataError& error) const { return m_engine->explained(error); }
    static DataError explained(const DataError& error, const QString& filePath);

    // Makes a change of the people table, in one transaction committed when it returns, and
    // tells what it did. Given a number above 0, the rows' identities and their values from
    // before are kept under it in the connection's temporary tables, never in the data others
    // see, for revert() and reapply(). Throws DataError.
    Change apply(const Change& change, int keep = 0) const;
    // From now on every change apply() makes keeps the rows' old values under a number of its
    // own, and is noted for takeApplied(): the window's way back.
    void keepWhatChanges(bool keep) { m_keeping = keep; }
    // The changes kept since the last call, in the order they were made, and forgets them.
    QList<Change> takeApplied() const;
    // Runs the work, which adds rows to the people table and says how many, in one transaction,
    // as inOneTransaction() does. While changes are kept, the rows it added are kept as one
    // change, an Insert of the file's rows, for revert() and reapply() and takeApplied(). The
    // change, with the rows added. Throws DataError, and whatever the work throws.
    Change importInOneTransaction(const std::function<qint64()>& addRows) const;
    // The statement the engine makes the change with, for a match value that is not NULL.
    QString statementOf(const Change& change) const;
    // Puts back what applied changes did, the last one first, or makes them again after that,
    // in one transaction; refused whole, with a DataError of number 0 that names the row, when a
    // row they would touch is no longer as they left it. Throws DataError.
    void revert(const QList<Change>& changes) const;
    void reapply(const QList<Change>& changes) const;
    // Drops what was kept under the number; whether it is still there (a server's session lost
    // with its connection takes it along).
    void forget(int kept) const;
    bool stillKeeps(int kept) const;

    // Runs one action statement; the change is committed when it returns. Throws DataError.
    void Execute(const QString& statement, const QVariantList& parameters = {}) const;
    // Runs the work in one transaction of this connection: committed when it returns, rolled back
    // when it throws, also after a cancel, and what it threw is thrown again.
    template <class Work> std::invoke_result_t<Work> inOneTransaction(Work&& work) const
    {
        Execute(QStringLiteral("BEGIN"));
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
                work();
                Execute(QStringLiteral("COMMIT"));
            } else {
                auto result = work();
                Execute(QStringLiteral("COMMIT"));
                return result;
            }
        } catch (...) {
            rollBackAfterFailure();
            throw;
        }
    }

    // Like Execute, and tells how many rows the statement changed.
    int executeCounting(const QString& statement, const QVariantList& parameters = {}) const;
    // Runs the action statement once for every set of values next gives, until it gives none,
    // prepared once where the engine can; the rows changed in all. Meant for inside a
    // transaction the caller began. Throws DataError, and whatever next throws.
    qint64 executeEach(const QString& statement, const DatabaseEngine::NextValues& next) const;

    // What may have changed since another call returned a version: the engine's counter of other
    // connections' commits, and this connection's own statements. The changes made by apply()
    // are told apart by what they did, with the rows they added and removed; any other
    // statement, or one that failed, counts as unknown.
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
    // nothing when that cannot be known right now (the file is busy, the server is not
    // connected). Throws DataError for a file deleted or replaced.
    std::optional<qint64> othersCommitsNow() const;
    // The number of rows of the tracked table, when the engine knows it without a count of the
    // whole table; nothing when that count must tell. Throws DataError.
    std::optional<qint64> trackedRowCount() const;
    // The state of the tracked table at the version, read before, and the rows changed since a
    // state up to the version, as the engine knows them exactly (see DatabaseEngine::rowState);
    // nothing when it does not, or when the data is no longer at the version. Throws DataError.
    std::optional<RowChanges::State> rowStateAt(const Version& version) const;
    std::optional<RowChanges> rowChangesUpTo(const RowChanges::State& state,
                                             const Version& version) const;
    // Goes on, for about the given time, with the upkeep left to be done while nothing else
    // runs, such as comparing kept keys with their rows; whether some of it is still left.
    // Throws DataError.
    bool keepUp(int milliseconds) const;
    // A failure of the upkeep that reads went on without, said once. Empty when there is none or
    // it was taken already.
    std::optional<DataError> takeUpkeepFailure() const;
    // What there is to say of a server's connection since the last call: lost and being made
    // again, or back. Once for each; nothing for a file.
    std::optional<QString> takeConnectionNews() const;
    // How long statements wait for another program's lock, from now on.
    void setBusyTimeout(int milliseconds) const;
    int busyTimeout() const;

    // From any thread: the statement running or waiting now, and every one after it until
    // resumeAfterCancel(), stops at once and fails with cancelledCode. What it had committed
    // stays.
    void cancel() const { m_engine->cancel(); }
    void resumeAfterCancel() const { m_engine->resumeAfterCancel(); }
    // From any thread: whether the statement running now waits for another program's lock.
    bool isWaitingForLock() const { return m_engine->isWaitingForLock(); }

    // From now on every call is carried out on the thread, which the connection was made on.
    void setThread(DatabaseThread* thread) { m_thread = thread; }
    DatabaseThread* thread() const { return m_thread; }

    // Runs a read statement and reads it to the end, releasing its read lock. Throws DataError.
    QueryResult select(const QString& statement, const QVariantList& parameters = {}) const;
    // The rows of a read statement that binds no values, streamed by the engine as CSV, where it
    // can (see DatabaseEngine::copyAsCsv); nothing, with nothing told or written, where it
    // cannot. Throws DataError, and whatever the callbacks throw.
    std::optional<qint64> copyAsCsv(const QString& statement,
                                    const DatabaseEngine::ColumnNames& columns,
                                    const DatabaseEngine::Bytes& write,
                                    const DatabaseEngine::RowsDone& progress = {}) const;
    // The first column of the first row, or an invalid QVariant when there is no row.
    QVariant selectValue(const QString& statement, const QVariantList& parameters = {}) const;

private:
    void rollBackAfterFailure() const;
    // Whether a call must be carried over to the connection's thread, and carrying it.
    bool elsewhere() const { return m_thread && !m_thread->isCurrent(); }
    template <class Work> std::invoke_result_t<Work> onItsThread(Work&& work) const
    {
        return m_thread->call(std::forward<Work>(work));
    }
    void noteChange(const Change& change) const;
    void noteUnknownChange() const;

    std::unique_ptr<DatabaseEngine> m_engine;
    DatabaseThread* m_thread = nullptr;
    QString m_trackedTable;
    mutable Version m_own;
    std::atomic<bool> m_keeping = false;
    mutable int m_lastKept = 0;
    mutable QList<Change> m_applied;
};
