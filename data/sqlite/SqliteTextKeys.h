#pragma once

#include "RowChanges.h"
#include "TextCollator.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

// How the SQLite file engine compares and orders the people table's texts the way people read
// them. ICU sort keys of every row's Name are kept in a table of their own beside the people
// table, with an index on the name keys, so that a search, a match by name and the name order are
// index lookups. Triggers in plain SQL note which rows another program changed, and those rows'
// keys are made again before the next statement when they are few or when the program's own
// statement changed them, else soon after, a chunk of rows at a time in short transactions of
// their own; until then the rows still noted are matched and ordered by their stored names.
// Nothing in the file names a function or
// collation that only this program has, so every other SQLite program can still read and write
// the people table.
//
// The keys only narrow a search: a row is matched by the real comparison of its stored Name,
// among the rows whose key matches and those noted as changed. A program that writes the table
// with the triggers off leaves keys that no longer fit their rows; each key therefore holds a
// check number of its row's id and Name, and the keys are compared with their rows, a range of
// rows at a time, at open and whenever another program's commit left no trace in the change log.
// A key found stale is made again. Until then it costs a miss, never a wrong match.
//
// On a file that cannot be written the keys live in a temporary table, brought up to date from
// the ranges of rows that changed whenever another program has changed the file. Where neither is
// possible (a people table without rowids), the keys are computed in each statement instead: the
// same results, only slower.
class SqliteTextKeys
{
public:
    // The names statements use for the key functions registered on the connection.
    static constexpr const char* keyFunction = "people_key";
    static constexpr const char* orderKeyFunction = "people_order_key";
    static constexpr const char* equalFunction = "people_equal";
    // people_text(x): a text as the program reads it, bytes that are not UTF-8 replaced as they
    // are when read, so that a value read can be compared with what is stored.
    static constexpr const char* textFunction = "people_text";
    // people_check(rowid, x): a number from 0 to 2^32 - 1 that tells a row's id and value from
    // others', so that the sum over a range of rows tells whether their keys still fit them.
    static constexpr const char* checkFunction = "people_check";
    static constexpr const char* keyTable = "People_Keys";

    // Registers the key functions on the connection. Throws DataError.
    SqliteTextKeys(sqlite3* connection, QString table);
    ~SqliteTextKeys();
    SqliteTextKeys(const SqliteTextKeys&) = delete;
    SqliteTextKeys& operator=(const SqliteTextKeys&) = delete;

    // Reports how far a long preparation has come, from 0 to 100.
    using Progress = std::function<void(int percent)>;
    // Makes the keys ready: takes those in the file when they are current, else makes them again
    // (once for a file made elsewhere; it takes a while on a large one). Throws DataError.
    void prepare(const Progress& progress = {});
    // Whether the keys are kept in a table that statements can use.
    bool keysAreKept() const { return m_mode != Mode::Computed; }
    // How much of the keys' upkeep one call takes on: before a statement, only as many changed
    // rows as one short transaction keys (a larger backlog is left to keepUp(), and the statement
    // does without the keys of the rows still noted); in the background, one chunk of them.
    enum class Pace { BeforeStatement, OneChunk };
    // Brings the keys up to date with rows changed since the last call, as far as the pace lets
    // it; cheap when none was. Throws DataError.
    void bringUpToDate(Pace pace = Pace::BeforeStatement);
    // Goes on bringing the keys up to date for about the given time, then with the comparison of
    // the keys with their rows while that is under way and its budget allows, for at most
    // checkPieceMs; whether more of either is due soon. The budget fills by checkShare of the
    // time that passes, up to checkBudgetMs, so that on a large table the comparison takes a
    // small share of a core and goes on at later calls. Either stops between chunks or ranges
    // once othersWait() tells that other work waits. Throws DataError.
    bool keepUp(int milliseconds, const std::function<bool()>& othersWait);
    // Whether keys are still to be made again for rows noted as changed (on a file that cannot
    // be written, for the rows another program changed): the name order then does without them.
    bool isBehind() const { return m_behind; }
    // How many times keys found stale were made again: what a view matched may have changed.
    qint64 repairs() const { return m_repairs; }

    // An SQL condition, over the people table's own columns and rowid, that the column equals
    // the bound value under the comparison rule.
    QString equalsCondition(const QString& column) const;
    // The table and column that hold the name order's key, joined on their row column; empty
    // when the keys are computed in each statement.
    QString orderKeyColumn() const;
    // The condition, with one "?", that the people table's Name equals the bound value under the
    // comparison rule, for a statement written now: a lookup in the keys' index while the keys
    // are kept, else the comparison of equalsCondition(). A statement written while the keys
    // were computed keeps comparing every row, with the same results, until it is written again.
    QString nameEquals() const;
    QString rowColumn() const;
    // The name that reaches the people table's row ids, once prepared.
    const QString& rowid() const { return m_rowid; }
    // The order key of a column computed in the statement itself.
    QString computedOrderKey(const QString& column) const;

    // The people table's rows: the count the triggers keep beside the change log while that is
    // known to hold, else counted, and the count kept then carried on from that. Nothing when
    // the keys are not kept in the file, or when a row may vanish unseen (an INSERT OR REPLACE
    // over another unique value fires no trigger for the row it removes). Once a rowid was
    // changed, or a row added beside one with rowid -1, the kept count is unsure and the rows
    // are counted each time, until the keys are made again. The kept count is
    // known to hold while every commit of another program's since the last look changed it, as
    // the triggers do: a commit that left it alone may have been made with the triggers off,
    // and so may one whose rows' keys were found stale. Throws DataError.
    std::optional<qint64> rowCount();
    // The read of the count the triggers keep, as rowCount() makes it while that holds.
    static QString keptCountStatement();

    // The state of the people table's rows now, when every row's key is made and the upkeep has
    // kept track of the rows it made keys for since: the rows each of its chunks took off the
    // change log, with their keys as they were and as they are, when one chunk took them all,
    // no more than trackedRows of them, and the triggers noted one change for each row. A chunk
    // inside a transaction of the program's own counts once that transaction has ended without
    // being rolled back. Any other way the keys changed (another window's upkeep, a commit
    // that noted nothing, keys made again or found stale) loses track, and a new era starts.
    // Nothing when the keys are not all made, or not kept in the file. Throws DataError.
    static constexpr int trackedRows = 4096;
    std::optional<RowChanges::State> rowState();
    // The rows changed since the state, up to now, in the order key of the name order; nothing
    // when that is no longer known. Throws DataError.
    std::optional<RowChanges> rowChangesSince(const RowChanges::State& state);

    // Whether a trigger on the people table is one of those that note changed rows.
    bool isOwnTrigger(const QString& name, const QString& sql) const;

    // The statements that keep the keys, as this class runs them on a prepared connection; the
    // benchmark runs the same text on a connection of its own.
    //
    // Whether the kept keys are current: the four tables, the identity they were made under
    // (it must equal identity()) and the triggers, bound: the people table's name.
    struct CheckStatements
    {
        QString tables;
        QString identity;
        QString triggers;
    };
    CheckStatements checkStatements() const;
    // The identity stored with the keys: their layout, the rowid's name and the collators'.
    QString identity() const;
    // Making every key again in a schema ("main" or "temp"): start, then count the rows, then
    // fill chunk by chunk (bound: the first rowid to key, from the smallest integer on, then one
    // past the last rowid keyed, read after each chunk) until a chunk keys fewer than buildChunk
    // rows; then finish, and with the triggers store the identity and the schema's version
    // (bound).
    static constexpr int buildChunk = 50000;
    struct BuildStatements
    {
        QStringList start;
        QString count;
        QString chunk;
        QString lastKeyed;
        QStringList finish;
        QString storeIdentity;
        QString storeSchema;
    };
    BuildStatements buildStatements(const QString& schema, bool withTriggers) const;
    // Bringing kept keys up to date in one write transaction, as after a large change of the
    // program's own and in the benchmark's floor: nothing to do without a row from anyChanged.
    // When manyChanged counts manyChanges rows and the first count of counts is more than a
    // quarter of the second, every key is made again; else update runs. Another program's
    // changes are taken a chunk at a time (see ChunkStatements), so that no transaction of the
    // program's holds the file for long while that program's users wait.
    static constexpr int manyChanges = 20000;
    struct UpdateStatements
    {
        QString anyChanged;
        QString manyChanged;
        QString counts;
        QStringList update;
    };
    UpdateStatements updateStatements() const;
    // After every row of the people table was deleted in one statement with the triggers off
    // (which lets SQLite free the table's pages as a whole instead of deleting and noting row by
    // row), the statements that empty the keys and the change log to match, in the same
    // transaction; none when the keys are computed in each statement.
    QStringList allRowsDeletedStatements() const;
    // Runs them. Throws DataError.
    void allRowsDeleted();
    // Bringing kept keys up to date a chunk of noted rows at a time, each chunk in a write
    // transaction of its own: whether more rows than a number are noted (bound: the number), the
    // first noted row and the first after a chunk of a number of rows (bound: the number; NULL
    // when the chunk takes the rest), and making the keys of a chunk's rows and taking them off
    // the log (bound: its first and last rowid).
    struct ChunkStatements
    {
        QString notedRowsAfter;
        QString range;
        QStringList update;
    };
    ChunkStatements chunkStatements() const;
    // The rows a chunk starts with, and the bounds within which it is fitted to take about
    // chunkTargetMs.
    static constexpr int firstChunk = 1000;
    static constexpr int minimumChunk = 50;
    static constexpr int maximumChunk = 20000;
    static constexpr qint64 chunkTargetMs = 40;
    // Comparing the keys of schema with their rows, checkChunk rows at a time: the row after the
    // range starting at a rowid (bound: the rowid, checkChunk), whether the range's keys fit its
    // rows (bound: the first and last rowid) and, when not, making them again (bound: the same).
    // A range is small, and one call compares only a few ranges: the comparison runs on the
    // database's thread, where a page the grid asks for, or a command, waits until the piece
    // under way is done.
    static constexpr int checkChunk = 1000;
    static constexpr double checkPieceMs = 3;
    static constexpr double checkBudgetMs = 500;
    static constexpr double checkShare = 0.005;
    struct CheckRangeStatements
    {
        QString nextRange;
        QString fits;
        QStringList remake;
    };
    CheckRangeStatements checkRangeStatements(const QString& schema) const;

    const TextCollator& collator() const { return m_collator; }

private:
    enum class Mode { Computed, Kept, Temporary };
    enum class KeptKeys { Missing, OrderedForAnotherLocale, Current };

    void registerFunctions();
    bool keptKeysAreCurrent();
    KeptKeys keptKeys();
    void build(const QString& schema, bool withTriggers, const Progress& progress);
    bool notedRowsExceed(int rows);
    void loseTrack();
    std::optional<qint64> keptChanges();
    QList<RowChanges::Row> notedRowsKeys(bool before);
    bool track(qint64 changes, QList<RowChanges::Row>&& before,
               const QList<RowChanges::Row>& after);
    void settlePendingChunks();
    bool updateOneChunk();
    void fitChunkTo(qint64 milliseconds);
    bool checkSomeRanges(int milliseconds, const std::function<bool()>& othersWait);
    void checkOneRange();
    bool hasNotedRows();
    QString schemaOfKeys() const;
    QString candidates() const;
    qint64 dataVersion() const;
    qint64 schemaVersion() const;
    QString rowidName() const;
    QString triggerSql(const QString& event) const;
    QString insertingTriggerSql() const;
    // The trigger that notes a row about to replace another with the same rowid.
    static constexpr const char* insertingEvent = "INSERTING";
    bool bringUpToDateNow(Pace pace, bool ownLargeChange);
    void bringAllUpToDateAtOnce();
    bool manyRowsChanged();
    void noteOwnChangesKeyed();
    QString keyColumns() const;
    QString orderKeyExpression() const;

    sqlite3* m_connection;
    QString m_table;
    QString m_rowid;
    TextCollator m_collator;
    Mode m_mode = Mode::Computed;
    qint64 m_schemaVersion = -1;
    bool m_prepared = false;
    bool m_rowsMayVanishUnseen = false;
    bool m_behind = false;
    // The other programs' commits the upkeep has seen, and where the comparison of the keys with
    // their rows goes on next (none: not under way).
    qint64 m_seenVersion = -1;
    std::optional<qint64> m_checkFrom;
    QElapsedTimer m_checkClock;
    double m_checkBudgetMs = checkBudgetMs;
    qint64 m_repairs = 0;
    int m_chunkRows = firstChunk;
    qint64 m_ownChangesKeyed = 0;
    // The kept count as last looked at, and how far the true count differs from it: the rows
    // that commits with the triggers off added or removed.
    struct CountLook
    {
        qint64 dataVersion = -1;
        qint64 schemaVersion = -1;
        qint64 changes = 0;
        qint64 repairs = 0;
        qint64 offset = 0;
    };
    std::optional<CountLook> m_countLook;
    // The rows whose keys the upkeep made since the start of the era, chunk by chunk: each from
    // the kept count's changes before the chunk to those after it, up to m_trackedUpTo, when the
    // keys were last known to be all made.
    struct TrackedChunk
    {
        qint64 from = 0;
        qint64 to = 0;
        QList<RowChanges::Row> rows;
    };
    qint64 m_era = 0;
    std::optional<qint64> m_trackedUpTo;
    QList<TrackedChunk> m_tracked;
    qint64 m_trackedRowCount = 0;
    // Chunks tracked inside a transaction of the program's own, which was rolled back when the
    // flag is set.
    int m_pendingChunks = 0;
    bool m_pendingRolledBack = false;
};
