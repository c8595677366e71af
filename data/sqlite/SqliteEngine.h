#pragma once

#include "ChangeReversal.h"
#include "DatabaseEngine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

struct sqlite3;
class SqliteStatement;

// The file engine: one SQLite connection in autocommit mode, so every statement commits on its
// own and no read stays open between calls. Texts are compared and ordered through the keys that
// SqliteTextKeys keeps beside the people table; rows are reached by rowid.
class SqliteEngine : public DatabaseEngine, private ChangeReversal
{
public:
    // Opens the file, waiting up to busyTimeoutMs for another program's lock. Throws DataError.
    SqliteEngine(const QString& filePath, int busyTimeoutMs);
    ~SqliteEngine() override;

    // The error with what it means for the user of this file, in plain words.
    static DataError explained(const DataError& error, const QString& filePath);

    // The connection's page cache, in KiB: a fixed size, so that memory stays flat on large
    // files, and large enough for a few pages of rows in the name order, where every row of a
    // page lives on a page of the file of its own with the table's pages above it (about 130
    // pages of the file for 64 rows of a large table), so that a page of rows read again soon,
    // as after a command or back from another view, is read from memory rather than the file.
    static constexpr int pageCacheKb = 4096;

    QString place() const override { return m_filePath; }
    QString watchedFile() const override { return m_filePath; }
    bool isReadOnly() const override;
    void trackChangesTo(const QString& table) override;
    void makeTableIfMissing(const QString& table) override;
    void prepareTextKeys(const SqliteTextKeys::Progress& progress) override;
    const SqliteTextKeys* textKeys() const override { return m_keys.get(); }
    TableShape shapeOf(const QString& table) override;
    bool reportsEveryChangeOf(const QString& table) override;
    DataError explained(const DataError& error) const override;
    int execute(const QString& statement, const QVariantList& parameters) override;
    qint64 executeEach(const QString& statement, const NextValues& next) override;
    QueryResult select(const QString& statement, const QVariantList& parameters) override;
    Change apply(const Change& change, int keep) override;
    QString statementOf(const Change& change) override;
    bool keepInserted(qint64 rows, int keep) override;
    void revert(const QList<Change>& changes) override;
    void reapply(const QList<Change>& changes) override;
    void forget(int kept) override;
    bool stillKeeps(int kept) override { return m_keptColumns.contains(kept); }
    qint64 othersCommits() override;
    std::optional<qint64> othersCommitsNow() override;
    std::optional<qint64> trackedRowCount() override;
    std::optional<RowChanges::State> rowState() override;
    std::optional<RowChanges> rowChangesSince(const RowChanges::State& state) override;
    bool keepUp(int milliseconds, const OthersWait& othersWait) override;
    std::optional<DataError> takeUpkeepFailure() override;
    void setBusyTimeout(int milliseconds) override;
    int busyTimeout() const override { return m_currentBusyMs; }
    void cancel() override;
    void resumeAfterCancel() override;
    bool isWaitingForLock() const override { return m_waitingForLock; }

private:
    // A condition, with one "?", that the column (quoted) still holds the value it was read
    // with, compared exactly.
    static QString holdsAsRead(const QString& quotedColumn, const QVariant& value);
    static int waitForLock(void* engine, int attempt);
    int waitedForLock(int attempt);
    DataError failure(const DataError& error) const;
    qint64 repairs() const;
    // The keys' upkeep, after it failed, is tried again a while later.
    static constexpr int upkeepRetryMs = 1000;
    bool upkeepIsDue() const;
    void noteUpkeepFailure(const DataError& error);
    void checkFileIsStillThere() const;
    // Runs the work with the keys, which reads no row of the people table, after the checks
    // every statement has. Throws DataError.
    template <class Work> auto withKeys(Work&& work);
    bool insertWentLast();
    // Runs the work in a write transaction of its own unless one is open, committed when it
    // returns; a failure keeps what a failing statement keeps on its own, or nothing at all. The
    // rows it changed.
    enum class OnFailure { KeepWhatWasWritten, RollBack };
    int inWriteTransaction(const std::function<int()>& work,
                           OnFailure onFailure = OnFailure::KeepWhatWasWritten);
    // Brings the keys up to date with the rows the open transaction changed, before it commits.
    void keyOwnChanges();
    // Runs one action statement to its end; the rows it changed.
    int stepped(const QString& statement, const QVariantList& parameters);
    // Whether Delete All may empty the people table with the triggers off: only the program's
    // own triggers are on it, and what they would note is made to match at once.
    bool deletesAllAtOnce();
    int deleteAllAtOnce();
    // A change's statement and values, and how its rows are found.
    QVariantList valuesOf(const Change& change) const;
    QString whereOf(const Change& change);
    QString rowidOfTable();
    void requireKeptRows(int kept, Holding holding, const QString& refusal) override;
    void writeKeptRows(const Change& change, Holding holding) override;
    void insertKeptRows(int kept, Holding holding) override;
    void deleteKeptRows(int kept) override;
    // The table that keeps the rows of every change over a table of that many columns, and the
    // rows of one change in it.
    static QString keptStore(qsizetype columns);
    QString keptTable(int kept) const;
    // The identities of the rows kept under the number, in ascending order. Throws DataError.
    QVariantList removedRowidsOf(const QString& store, int keep);
    // The change's statement on the rows kept for it, by their identities.
    QString onTheKeptRows(const Change& change, int kept, qsizetype columns,
                          const QString& rowid) const;
    // The people table's columns, in its order, for each number of kept rows.
    QHash<int, QStringList> m_keptColumns;
    // The tables of kept rows made on this connection, by their number of columns.
    QSet<qsizetype> m_keptStores;
    // The statement prepared and bound, once the keys are brought up to date for it.
    std::unique_ptr<SqliteStatement> run(const QString& statement, const QVariantList& parameters,
                                         bool reading);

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
    const SchemaFacts& schemaFactsOf(const QString& table);

    QString m_filePath;
    std::atomic<int> m_currentBusyMs;
    sqlite3* m_handle = nullptr; // for cancel(), from any thread
    std::atomic<bool> m_cancelled = false;
    std::atomic<bool> m_waitingForLock = false;
    qint64 m_lockWaitStartedMs = 0;
    QString m_trackedTable;
    SchemaFacts m_schemaFacts;
    std::unique_ptr<SqliteTextKeys> m_keys;
    std::optional<DataError> m_upkeepFailure;
    QElapsedTimer m_upkeepFailedAt;
    QString m_upkeepFailureSaid;
};
