#pragma once

#include "CurrentRecord.h"
#include "DataError.h"
#include "Database.h"
#include "PositionMarks.h"
#include "ViewQuery.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTimer>

#include <functional>
#include <optional>

// The record set of one view, as an item model for the grid. It holds the true row count and reads
// rows on demand, a page at a time, into a small cache, so its memory stays flat however large the
// table; every read runs to its end at once, so no read lock is held between calls. It also keeps
// the current record: its position and a copy of its values as loaded. When the database has a
// thread of its own, the pages the grid asks for are read there: the grid shows the rows as empty
// until they arrive, and a row picked before its page arrived becomes current when it does.
class Recordset : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int pageSize = 128;
    static constexpr int cachedPages = 32;
    // The grid shows at most this many characters of a value; the editor still edits all of it.
    static constexpr int shownCharacters = 2000;
    // How long a page that failed to read is left alone before it is read again.
    static constexpr int retryAfterMs = 1000;
    // True for a value shown as a description of itself, such as a binary value's size.
    static constexpr int SpecialValueRole = Qt::UserRole + 1;
    // True for a missing value (NULL) of a row that has been read; its text is empty, as an
    // empty text's is.
    static constexpr int MissingValueRole = Qt::UserRole + 2;

    explicit Recordset(QObject* parent = nullptr);

    // -1 when there is no current record, otherwise its 0-based position in the view.
    int AbsolutePosition() const { return m_currentRow; }
    // A column of the current record by name (letter case ignored). Throws DataError.
    Field Fields(const QString& name) const;

    // Rebuilds from a view, re-reading the database: the count, the page that holds the current
    // record and that record. Rebuilt from the same view, the same record stays current when it
    // is still in it, otherwise the one at the same position (or the last); a new view starts at
    // its first row. On failure nothing changes and the error is thrown.
    void rebuild(const Database& database, const ViewQuery& query);
    // The same rebuild taken apart, so that its reads can run on the database's thread as part
    // of a larger job while the window goes on: what it needs of the rows shown is taken on the
    // window's thread, the reads run on any thread and throw DataError, and the result is shown
    // on the window's thread again. A row the user moved to meanwhile becomes current then.
    struct Rebuild;
    Rebuild prepareRebuild() const;
    static void readRebuild(Rebuild& rebuild, const Database& database, const ViewQuery& query);
    void finishRebuild(Rebuild&& rebuild);
    // The current record as a command pressed now acts on it: the row picked last, once its page
    // has arrived, otherwise the current one.
    CurrentRecord currentRecord() const;
    // The row the user picked last while its page was on its way, and the rows it belongs to;
    // the record at that row once it has arrived, else nothing.
    struct Pick
    {
        int row = -1;
        quint64 generation = 0;
    };
    Pick pendingPick() const { return {m_pickedRow, m_snapshot.generation}; }
    std::optional<CurrentRecord> recordAt(const Pick& pick) const;
    // The first page of a view, read on the database's thread while nothing is shown yet.
    struct FirstRows;
    // Reads it, on any thread. Throws DataError.
    static FirstRows readFirstRows(const Database& database, const ViewQuery& query);
    // Shows the first page as all there is, and counts the rows after it on the database's
    // thread, at countRowsNow() or after countAtTheLatestMs: they are added when the count
    // arrives, so that a large view shows its first rows without waiting to be counted. The
    // database has a thread of its own.
    void showFirstRows(const Database& database, FirstRows&& rows);
    // Counts the rows after the first page now, rather than after a moment: once they are on
    // the screen.
    void countRowsNow();
    // Whether the rows after the first page are still being counted.
    bool isCounting() const
    {
        return m_countingGeneration != 0 && m_countingGeneration == m_snapshot.generation;
    }
    // Whether the rows shown, or those shown when the rebuild was prepared, were read with
    // exactly these statements.
    bool isBuiltFrom(const ViewQuery& query) const { return isReadWith(m_snapshot, query); }
    static bool wasBuiltFrom(const Rebuild& rebuild, const ViewQuery& query);
    // Forgets the database and shows nothing, as when no database could be opened.
    void detach();

    // Makes the row current (the grid's selection), loading its values.
    void setCurrentRow(int row);
    // Makes current the row picked last, waiting for its page if it is still being read, so
    // that a command acts on what the grid highlights.
    void settleCurrentRow();
    // Whether pages the grid asked for are still being read.
    bool isReading() const { return !m_requested.isEmpty(); }
    // Whether the rows shown are to be read again, soon or once the editor has closed.
    bool isReloadPending() const { return m_reloadPending; }
    // How work that changes the database is run: one piece at a time, after what runs now. When
    // its turn comes, start runs on this thread and gives the work for the database's thread,
    // which gives what this thread does once it is done. Without a runner it all runs at once.
    using Finish = std::function<void()>;
    using Work = std::function<Finish()>;
    using Start = std::function<Work()>;
    using Runner = std::function<void(Start start)>;
    void setRunner(Runner runner) { m_runner = std::move(runner); }
    // The row the grid shows at its top. A rebuild of the same view finds that record again and
    // tells where it now is, with anchorMoved.
    void setAnchorRow(int row);
    // Whether the grid has a cell editor open: refreshes nobody asked for wait until it closes.
    // A rebuild that ends while an editor is open is shown once it has closed, so that the editor
    // stays on its row with what the user typed.
    void setEditorOpen(bool open);
    // The cell an editor was opened on: what it writes goes to that record.
    void editorOpenedAt(const QModelIndex& index);
    bool editorOpen() const { return m_editorOpen; }
    // What another connection had committed when the rows shown were read.
    qint64 shownVersion() const { return m_snapshot.version.others; }
    // Whether the marks that let a far page be read by a seek are still being read.
    bool isMarkingPositions() const
    {
        return m_markTimer.isActive() ||
               (m_markingGeneration != 0 && m_markingGeneration == m_snapshot.generation);
    }
    // How long a view is shown before its marks are read: commands pressed one after another
    // do not wait behind them.
    static constexpr int markAfterMs = 250;
    // How long the first view waits for its rows to be shown before it counts them all the same.
    static constexpr int countAtTheLatestMs = 50;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Writes an edited cell to exactly its row of the table, provided the row still holds what
    // was shown; then reloads so the grid shows what the file holds.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // The current record moved to another row (or to -1), by a rebuild or by setCurrentRow.
    void currentRowChanged(int row);
    // A read or an in-place edit failed; the window reports it.
    void failed(const DataError& error);
    // The rows shown are no longer what the file holds (another program committed, or a cell was
    // written): the record source should rebuild from its view.
    void reloadNeeded();
    // The record that was at the top of the grid is now at this row.
    void anchorMoved(int row);
    // What an in-place edit changed and kept, once it is written.
    void changesMade(const QList<Change>& changes);
    // A cell edit was refused, since its row changed after it was shown: the grid opens the
    // cell's editor again with what the user typed, so that nothing typed is lost.
    void cellEditRefused(const QModelIndex& cell, const QString& typed);

private:
    // A row as read: its rowid (invalid when the view cannot identify rows), then its values.
    struct Row
    {
        QVariant rowid;
        QVariantList values;
    };
    using Page = QList<Row>;

    struct Snapshot
    {
        quint64 generation = 0;
        // In which order rebuilds began to read the database, 0 for rows read otherwise: of two
        // rebuilds, the one that read later saw the later state.
        quint64 readOrder = 0;
        const Database* database = nullptr;
        std::optional<ViewQuery> query;
        Database::Version version; // when it was built
        int rowCount = 0;
        bool counted = true; // false while the rows after the first page are being counted
        QStringList columns;
        mutable QHash<int, Page> pages;
        mutable QList<int> pageUse;          // least recently used first
        mutable QHash<int, qint64> failedAt; // pages whose read failed, and when
        PositionMarks marks;
    };

    // The last count, reused while nothing in the file can have changed (a new view over the same
    // rows, such as a sort, needs no new count of a large table).
    struct Count
    {
        const Database* database = nullptr;
        QString statement;
        QVariantList parameters;
        Database::Version version;
        int rows = 0;
    };

public:
    struct FirstRows
    {
        std::optional<ViewQuery> query;
        Database::Version version;
        QStringList columns;
        Page rows;
    };

private:
    static bool isReadWith(const Snapshot& snapshot, const ViewQuery& query);
    static bool ownChangesAreCountable(const Database& database, const ViewQuery& query);
    static int countRows(Rebuild& rebuild, const Database& database, const ViewQuery& query,
                         const Database::Version& version);
    static std::optional<int> whereTheCurrentRecordWasDeleted(const Rebuild& rebuild,
                                                              const Snapshot& next);
    static const Row* shownRow(const Snapshot& shown, int row);
    static Page readPageAfterTheDelete(const Rebuild& rebuild, Snapshot& next, int page,
                                       int deletedAt);
    static bool rowsKeptTheirPlaces(const Rebuild& rebuild, const Database& database,
                                    const ViewQuery& query, const Database::Version& version);
    static void rereadInPlace(Rebuild& rebuild, const Database::Version& version);
    static Page readPage(const Snapshot& snapshot, int page, QStringList* columns);
    static Page readPage(const Database& database, const ViewQuery& query, int rowCount, int page,
                         QStringList* columns, const PositionMarks& marks,
                         const QVariant& rowidBefore);
    static Page readFromMark(const Database& database, const ViewQuery& query,
                             const PositionMarks::Mark& mark, int limit, int offset,
                             QStringList* columns);
    static std::optional<PositionMarks::Mark>
    markOf(const Database& database, const ViewQuery& query, const QVariant& rowid, int position);
    static QVariant rowidBefore(const Snapshot& snapshot, int page);
    // Reading the marks, a step at a time on the database's thread, and keeping them for the
    // views shown last while nothing changes.
    struct MarkStep
    {
        QList<PositionMarks::Mark> marks;
        bool complete = false;
        bool stale = false;
        std::optional<DataError> error;
    };
    // Small steps, so that a command or a page waits at most about a millisecond behind one.
    static constexpr int marksPerStep = 16;
    static constexpr int keptMarkSets = 3;
    void markPositionsElsewhere();
    static MarkStep readMarks(const Database& database, const ViewQuery& query, int rowCount,
                              const std::optional<PositionMarks::Mark>& last);
    void marksArrived(quint64 generation, const MarkStep& step);
    struct KeptMarks
    {
        const Database* database = nullptr;
        QString statement;
        QVariantList parameters;
        Database::Version version;
        int rowCount = 0;
        PositionMarks marks;
    };
    static bool marksFit(const KeptMarks& kept, const Snapshot& snapshot);
    void keepMarks(const Snapshot& snapshot);
    static PositionMarks keptMarksFor(const QList<KeptMarks>& keptMarks, const Snapshot& snapshot);

public:
    struct Rebuild
    {
        // The rows shown when it was prepared.
        Snapshot shown;
        int currentRow = -1;
        Row current;
        int anchorRow = -1;
        Count lastCount;
        QList<KeptMarks> keptMarks;
        // What it read.
        Snapshot next;
        int nextCurrentRow = -1;
        int nextAnchorRow = -1;
        bool afterTheDelete = false;
    };

private:
    void readPageElsewhere(int page) const;
    struct CountRead
    {
        int rows = 0;
        std::optional<DataError> error;
        bool stale = false;
    };
    void countElsewhere();
    void countArrived(quint64 generation, const CountRead& read);
    struct PageRead
    {
        Page rows;
        std::optional<DataError> error;
        bool stale = false;
    };
    void pageArrived(quint64 generation, int page, const PageRead& read);
    static Page toPage(const Database& database, QueryResult&& result,
                       QStringList* columns = nullptr);
    static const Page& storePage(const Snapshot& snapshot, int page, Page&& rows);
    static const Row* cachedRow(const Snapshot& snapshot, int row);
    static int locate(const Snapshot& snapshot, const Row& record, int oldRow);
    // The row at this position, or the last one when the view is shorter; -1 when it is empty.
    static int rowNearest(const Snapshot& snapshot, int row);
    static int countPosition(const Snapshot& snapshot, const QVariant& rowidValue,
                             const QVariant& key, bool fromEnd);
    const Row* rowAt(int row) const;
    // Whether the cell is known to show a description of its value rather than the value.
    bool isKnownSpecial(const QModelIndex& index) const;
    void makeCurrent(int row, const Row& values);
    enum class WaitForEditor { No, Yes };
    void requestReload(WaitForEditor wait) const;
    void emitReloadWhenNoEditor(int delayMs, bool waitForEditor);
    void retryPageLater(int page) const;
    void reportOnce(const DataError& error) const;
    // What a cell edit writes to: the database, the view's table and its columns.
    static Snapshot targetOf(const Snapshot& snapshot);
    static void writeCell(const Snapshot& target, const Row& row, int column,
                          const QVariant& value);
    static DataError whyNothingWasWritten(const Snapshot& target, const Row& row);
    void showWrittenValue(const QModelIndex& index, const QVariant& value);
    void cellWritten(const Snapshot& target, const Row& row, const QPersistentModelIndex& cell,
                     int column, const QString& typed, const std::optional<DataError>& failure);
    // Where the row with this rowid is among the rows read, or -1.
    int rowShowing(const QVariant& rowid) const;
    void offerTheRefusedEditAgain();
    // Makes the snapshot the shown one, with the row as the current record (-1 for none).
    void adopt(Snapshot&& next, int currentRow);
    void reportLater(const DataError& error) const;

    Snapshot m_snapshot;
    Count m_lastCount;
    int m_currentRow = -1;
    Row m_current;
    mutable bool m_reloadPending = false;
    int m_anchorRow = -1;
    bool m_editorOpen = false;
    std::optional<Rebuild> m_deferredRebuild; // ended while an editor was open
    // A cell edit refused because its row changed, offered again once the rows are read anew.
    struct RefusedEdit
    {
        QVariant rowid;
        int column = 0;
        QString typed;
    };
    std::optional<RefusedEdit> m_refusedEdit;
    struct EditedCell
    {
        Row row; // as shown when the editor opened
        int column = 0;
    };
    std::optional<EditedCell> m_editedCell;
    mutable QString m_lastReported; // a read failure shown, until a read succeeds
    mutable QSet<int> m_requested;  // pages being read on the database's thread
    quint64 m_generations = 0;
    int m_pickedRow = -1;             // a row picked while its page was being read
    quint64 m_markingGeneration = 0;  // the snapshot whose marks are being read
    quint64 m_countingGeneration = 0; // the snapshot whose rows are being counted
    QTimer m_markTimer;
    QTimer m_countTimer;          // until the first view's rows are counted
    QList<KeptMarks> m_keptMarks; // most recently used last
    Runner m_runner;
};
