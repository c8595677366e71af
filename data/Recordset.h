#pragma once

#include "CurrentRecord.h"
#include "CurrentRow.h"
#include "DataError.h"
#include "Database.h"
#include "PageCache.h"
#include "PositionMarksReader.h"
#include "RecordSnapshot.h"
#include "RowCount.h"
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
    static constexpr int pageSize = PageCache::pageSize;
    static constexpr int cachedPages = PageCache::cachedPages;
    // The grid shows at most this many characters of a value; the editor still edits all of it.
    static constexpr int shownCharacters = 2000;
    // How long a page that failed to read is left alone before it is read again.
    static constexpr int retryAfterMs = PageCache::retryAfterMs;
    // True for a value shown as a description of itself, such as a binary value's size.
    static constexpr int SpecialValueRole = Qt::UserRole + 1;
    // True for a missing value (NULL) of a row that has been read; its text is empty, as an
    // empty text's is.
    static constexpr int MissingValueRole = Qt::UserRole + 2;

    explicit Recordset(QObject* parent = nullptr);

    // -1 when there is no current record, otherwise its 0-based position in the view.
    int AbsolutePosition() const { return m_current.row(); }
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
    Pick pendingPick() const { return {m_current.picked(), m_snapshot.generation}; }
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
    void setAnchorRow(int row) { m_current.setAnchor(row); }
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
    using Row = RecordRow;
    using Page = RecordPage;
    using Snapshot = RecordSnapshot;

public:
    struct FirstRows
    {
        std::optional<ViewQuery> query;
        Database::Version version;
        std::optional<RowChanges::State> rowState;
        QStringList columns;
        Page rows;
    };
    struct Rebuild
    {
        // The rows shown when it was prepared.
        Snapshot shown;
        int currentRow = -1;
        Row current;
        int anchorRow = -1;
        RowCount lastCount;
        PositionMarksReader keptMarks;
        // The changes this window made since the rows shown, as the database told them.
        QList<Change> ownChanges;
        // What it read.
        Snapshot next;
        int nextCurrentRow = -1;
        int nextAnchorRow = -1;
        // The marks of the rows shown were carried over this window's own delete.
        bool marksCarriedOver = false;
    };

private:
    static bool isReadWith(const Snapshot& snapshot, const ViewQuery& query);
    static bool rowsKeptTheirPlaces(const Rebuild& rebuild, const Database& database,
                                    const ViewQuery& query, const Database::Version& version);
    static void rereadInPlace(Rebuild& rebuild, const Database::Version& version);
    // Whether the row of the snapshot is the record, or the record is gone from the view.
    static bool isAt(const Snapshot& next, int row, const Row& record);
    void markPositionsElsewhere();
    void marksArrived(quint64 generation, const PositionMarksReader::Step& step);
    void readPageElsewhere(int page) const;
    void countElsewhere();
    void countArrived(quint64 generation, const RowCount::Read& read);
    struct PageRead
    {
        Page rows;
        std::optional<DataError> error;
        bool stale = false;
    };
    void pageArrived(quint64 generation, int page, const PageRead& read);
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
    void offerTheRefusedEditAgain();
    // Makes the snapshot the shown one, with the row as the current record (-1 for none).
    void adopt(Snapshot&& next, int currentRow);
    void reportLater(const DataError& error) const;

    Snapshot m_snapshot;
    RowCount m_lastCount;
    CurrentRow m_current;
    mutable bool m_reloadPending = false;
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
    quint64 m_markingGeneration = 0;  // the snapshot whose marks are being read
    quint64 m_countingGeneration = 0; // the snapshot whose rows are being counted
    QTimer m_markTimer;
    QTimer m_countTimer;             // until the first view's rows are counted
    PositionMarksReader m_keptMarks; // the marks of the views shown last
    Runner m_runner;
};
