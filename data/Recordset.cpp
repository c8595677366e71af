#include "Recordset.h"

#include "Database.h"
#include "PageReader.h"
#include "RecordLocator.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// A value as the grid shows it, and as the database compares it when it is a number: a real by
// the text SQLite gives it (30.0 stays "30.0", where Qt would write "30").
QString shownText(const QVariant& value)
{
    if (value.typeId() != QMetaType::Double)
        return value.toString();
    const double number = value.toDouble();
    QString text = QString::number(number, 'g', 15);
    if (std::isfinite(number) && !text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.isValid() != b.isValid())
        return false;
    return !a.isValid() || (a.typeId() == b.typeId() && a == b);
}

// Hands what was read on the database's thread back to the record set on its own thread. It
// goes through the database's thread object, which outlives every read, and arrives only if the
// record set is still there.
template <class Arrival>
void sendBack(DatabaseThread* thread, const QPointer<Recordset>& recordset, Arrival arrival)
{
    QMetaObject::invokeMethod(
        thread,
        [recordset, arrival] {
            if (recordset)
                arrival(*recordset);
        },
        Qt::QueuedConnection);
}

} // namespace

Recordset::Recordset(QObject* parent)
    : QAbstractTableModel(parent), m_runner([](const Start& start) {
          if (const Work work = start())
              if (const Finish finish = work())
                  finish();
      })
{
    m_markTimer.setSingleShot(true);
    m_markTimer.setInterval(markAfterMs);
    connect(&m_markTimer, &QTimer::timeout, this, &Recordset::markPositionsElsewhere);
    m_countTimer.setSingleShot(true);
    connect(&m_countTimer, &QTimer::timeout, this, &Recordset::countElsewhere);
}

Field Recordset::Fields(const QString& name) const
{
    return m_current.record(m_snapshot.columns).Fields(name);
}

CurrentRecord Recordset::currentRecord() const
{
    return m_current.record(m_snapshot.columns);
}

std::optional<CurrentRecord> Recordset::recordAt(const Pick& pick) const
{
    if (pick.row < 0 || pick.generation != m_snapshot.generation ||
        !m_snapshot.pages.contains(pick.row / pageSize))
        return std::nullopt;
    const Row* row = m_snapshot.row(pick.row);
    if (!row)
        return std::nullopt;
    return CurrentRecord(pick.row, row->rowid, m_snapshot.columns, row->values);
}

void Recordset::rebuild(const Database& database, const ViewQuery& query)
{
    Rebuild rebuild = prepareRebuild();
    DatabaseThread* thread = database.thread();
    if (thread && !thread->isCurrent())
        thread->call([&] { readRebuild(rebuild, database, query); });
    else
        readRebuild(rebuild, database, query);
    finishRebuild(std::move(rebuild));
}

bool Recordset::isReadWith(const Snapshot& snapshot, const ViewQuery& query)
{
    return snapshot.query && snapshot.query->view() == query.view() &&
           snapshot.query->pageStatement(false) == query.pageStatement(false) &&
           snapshot.query->countStatement() == query.countStatement();
}

bool Recordset::wasBuiltFrom(const Rebuild& rebuild, const ViewQuery& query)
{
    return isReadWith(rebuild.shown, query);
}

Recordset::Rebuild Recordset::prepareRebuild() const
{
    Rebuild rebuild;
    rebuild.shown = m_snapshot;
    rebuild.currentRow = m_current.row();
    rebuild.current = m_current.values();
    rebuild.anchorRow = m_current.anchor();
    rebuild.lastCount = m_lastCount;
    rebuild.keptMarks = m_keptMarks;
    return rebuild;
}

void Recordset::readRebuild(Rebuild& rebuild, const Database& database, const ViewQuery& query)
{
    static std::atomic<quint64> readOrders = 0;
    const quint64 readOrder = ++readOrders;
    const Snapshot& shown = rebuild.shown;
    const Database::Version version = database.version();
    if (rowsKeptTheirPlaces(rebuild, database, query, version)) {
        rereadInPlace(rebuild, version);
        rebuild.next.rowState = database.rowStateAt(version);
        rebuild.next.readOrder = readOrder;
        return;
    }
    Snapshot next;
    next.readOrder = readOrder;
    next.database = &database;
    next.query = query;
    next.version = version;
    next.rowCount = rebuild.lastCount.rowsOf(database, query, version);
    next.marks = rebuild.keptMarks.marksFor(next);
    const std::optional<RowChanges> changes = RecordLocator::changesSince(shown, next, version);
    next.rowState = changes ? std::optional(changes->now) : database.rowStateAt(version);
    const std::optional<int> deletedAt = RecordLocator::whereTheCurrentRecordWasDeleted(
        shown, rebuild.currentRow, rebuild.current, next);
    bool marksCarriedOver = false;
    if (next.marks.isEmpty() && deletedAt) {
        next.marks = shown.marks.withoutRowAt(*deletedAt);
        marksCarriedOver = true;
    }
    // What changed, from whoever, known exactly: each row shown is placed where it now is.
    const std::optional<RowShift> shift =
        deletedAt ? std::nullopt : RecordLocator::shiftOf(shown, next, changes);
    if (next.marks.isEmpty() && shift && !shown.marks.isEmpty()) {
        next.marks = shift->marksAfter(shown.marks, next.rowCount);
        marksCarriedOver = true;
    }
    const std::optional<QList<qint64>> removed =
        deletedAt || shift ? std::nullopt
                           : RecordLocator::removedByOwnDeletes(shown, rebuild.ownChanges, next);
    if (next.marks.isEmpty() && removed) {
        if (std::optional<PositionMarks> carried =
                RecordLocator::marksAfterOwnDeletes(shown, *removed)) {
            next.marks = std::move(*carried);
            marksCarriedOver = true;
        }
    }
    const bool sameView = shown.query && shown.query->view() == query.view();
    const int currentRow = rebuild.currentRow;
    // -1 when the shift does not tell.
    const int shiftedRow =
        sameView && shift
            ? RecordLocator::placeAfterShift(next, rebuild.current, currentRow, *shift).value_or(-1)
            : -1;
    const int nearCurrent = shiftedRow >= 0 ? shiftedRow : currentRow;
    const int firstPage =
        (sameView && nearCurrent >= 0 ? std::clamp(nearCurrent, 0, std::max(0, next.rowCount - 1))
                                      : 0) /
        pageSize;
    next.storePage(firstPage,
                   deletedAt
                       ? RecordLocator::readPageAfterTheDelete(shown, next, firstPage, *deletedAt)
                   : shift ? RecordLocator::readPageAfterShift(shown, next, firstPage, *shift)
                   : removed && next.marks.isEmpty()
                       ? RecordLocator::readPageAfterOwnDeletes(shown, next, firstPage, *removed)
                       : next.readPage(firstPage, &next.columns));

    // A new view starts at its first row; a reload of the same view keeps the current record,
    // and the record shown at the top of the grid, so that the rows on screen do not jump.
    // The current record deleted, the one now at its place becomes current, as
    // RecordLocator::locate() finds.
    rebuild.nextCurrentRow = !sameView || currentRow < 0 ? (next.rowCount > 0 ? 0 : -1)
                             : deletedAt                 ? next.rowNearest(*deletedAt)
                             : shiftedRow >= 0 && isAt(next, shiftedRow, rebuild.current)
                                 ? shiftedRow
                                 : RecordLocator::locate(next, rebuild.current, currentRow);
    // A copy of the row, since reading more pages of the rows shown may evict its page.
    const Row* anchor = sameView ? shown.rowAsRead(rebuild.anchorRow) : nullptr;
    if (anchor) {
        const Row anchorRecord = *anchor;
        const std::optional<int> shiftedAnchor =
            shift ? RecordLocator::placeAfterShift(next, anchorRecord, rebuild.anchorRow, *shift)
                  : std::nullopt;
        rebuild.nextAnchorRow = shiftedAnchor
                                    ? *shiftedAnchor
                                    : RecordLocator::locate(next, anchorRecord, rebuild.anchorRow);
    }
    // The current record's page is read here too, so that showing it reads nothing more.
    next.row(rebuild.nextCurrentRow);
    rebuild.next = std::move(next);
    rebuild.marksCarriedOver = marksCarriedOver && !rebuild.next.marks.isEmpty();
}

bool Recordset::isAt(const Snapshot& next, int row, const Row& record)
{
    // The record itself, or, when it was removed, any row there.
    const Row* there = next.row(row);
    if (!there)
        return false;
    return there->rowid == record.rowid ||
           next.database
               ->select(next.query->keyStatement(),
                        next.query->parameters() + QVariantList{record.rowid})
               .rows.isEmpty();
}

void Recordset::editorOpenedAt(const QModelIndex& index)
{
    const int page = index.row() / pageSize;
    const Row* row = m_snapshot.pages.contains(page) ? m_snapshot.row(index.row()) : nullptr;
    if (row)
        m_editedCell = EditedCell{*row, index.column()};
    else
        m_editedCell.reset();
}

void Recordset::setEditorOpen(bool open)
{
    m_editorOpen = open;
    if (!open)
        m_editedCell.reset();
    if (open || !m_deferredRebuild)
        return;
    // After the editor has gone, and after what it wrote has been taken.
    QTimer::singleShot(0, this, [this] {
        if (!m_editorOpen && m_deferredRebuild) {
            Rebuild rebuild = std::move(*m_deferredRebuild);
            m_deferredRebuild.reset();
            finishRebuild(std::move(rebuild));
        }
    });
}

void Recordset::finishRebuild(Rebuild&& rebuild)
{
    // A rebuild read on the database's thread arrives after one that read later and was shown
    // at once: the rows shown are the newer.
    if (m_snapshot.readOrder > rebuild.next.readOrder)
        return;
    // Rows shown since it was prepared, read from the same state of the database, are as new.
    if (m_snapshot.generation != rebuild.shown.generation &&
        m_snapshot.database == rebuild.next.database && m_snapshot.query && rebuild.next.query &&
        m_snapshot.query->view() == rebuild.next.query->view() &&
        m_snapshot.query->pageStatement(false) == rebuild.next.query->pageStatement(false) &&
        m_snapshot.version == rebuild.next.version)
        return;
    // Rows of another number or shape reset the grid, which would close an open editor.
    const bool resets =
        rebuild.next.columns != m_snapshot.columns || rebuild.next.rowCount != m_snapshot.rowCount;
    if (m_editorOpen && resets) {
        m_deferredRebuild = std::move(rebuild);
        return;
    }
    // A row the user moved to while the rows were read becomes current once they are shown.
    const bool sameView = m_snapshot.query && rebuild.next.query &&
                          m_snapshot.query->view() == rebuild.next.query->view();
    const int movedTo = m_current.picked() >= 0                 ? m_current.picked()
                        : m_current.row() != rebuild.currentRow ? m_current.row()
                                                                : -1;
    m_lastCount = rebuild.lastCount;
    adopt(std::move(rebuild.next), rebuild.nextCurrentRow);
    // Marks carried over the delete are kept, as if read anew, for a return to this view.
    if (rebuild.marksCarriedOver)
        m_keptMarks.keep(m_snapshot);
    if (rebuild.nextAnchorRow >= 0) {
        m_current.setAnchor(rebuild.nextAnchorRow);
        emit anchorMoved(rebuild.nextAnchorRow);
    }
    if (sameView && movedTo >= 0)
        setCurrentRow(std::min(movedTo, m_snapshot.rowCount - 1));
}

Recordset::FirstRows Recordset::readFirstRows(const Database& database, const ViewQuery& query)
{
    FirstRows first;
    first.query = query;
    first.version = database.version();
    first.rows = PageReader::readPage(database, query, pageSize, 0, &first.columns, {}, {});
    first.rowState = database.rowStateAt(first.version);
    return first;
}

void Recordset::showFirstRows(const Database& database, FirstRows&& rows)
{
    Snapshot next;
    next.database = &database;
    next.query = std::move(rows.query);
    next.version = rows.version;
    next.rowState = rows.rowState;
    next.columns = std::move(rows.columns);
    next.rowCount = int(next.storePage(0, std::move(rows.rows)).size());
    // A first page that is not full holds every row: that is the count.
    next.counted = next.rowCount < pageSize;
    if (next.counted)
        m_lastCount.remember(&database, *next.query, next.version, next.rowCount);
    const int currentRow = next.rowCount > 0 ? 0 : -1;
    adopt(std::move(next), currentRow);
    if (m_snapshot.counted)
        return;
    // The count starts when the first rows have been shown, so that the first paint does not
    // share the machine with it; at the latest after a moment.
    m_countingGeneration = m_snapshot.generation;
    m_countTimer.start(countAtTheLatestMs);
}

void Recordset::countRowsNow()
{
    if (m_countTimer.isActive())
        countElsewhere();
}

void Recordset::countElsewhere()
{
    m_countTimer.stop();
    if (!isCounting())
        return;
    // The count comes back like a page: through the database's thread object, to this record
    // set if it is still there.
    const QPointer<Recordset> self(this);
    const Database* database = m_snapshot.database;
    DatabaseThread* thread = database->thread();
    const ViewQuery query = *m_snapshot.query;
    const Database::Version version = m_snapshot.version;
    const quint64 generation = m_snapshot.generation;
    thread->post([thread, self, database, query, version, generation] {
        const RowCount::Read read = RowCount::readNow(*database, query, version);
        sendBack(thread, self,
                 [generation, read](Recordset& rows) { rows.countArrived(generation, read); });
    });
}

void Recordset::countArrived(quint64 generation, const RowCount::Read& read)
{
    if (generation != m_snapshot.generation || m_countingGeneration != generation)
        return;
    m_countingGeneration = 0;
    // A count that failed, or that does not go with the rows shown, is made again by a reload,
    // which reports a lasting failure.
    if (read.error || read.stale || read.rows < m_snapshot.rowCount) {
        requestReload(WaitForEditor::Yes);
        return;
    }
    m_lastCount.remember(m_snapshot.database, *m_snapshot.query, m_snapshot.version, read.rows);
    // The rows after the first page are added where they are: the grid keeps its current row,
    // its scroll position and an open editor.
    m_snapshot.counted = true;
    if (read.rows > m_snapshot.rowCount) {
        beginInsertRows({}, m_snapshot.rowCount, read.rows - 1);
        m_snapshot.rowCount = read.rows;
        endInsertRows();
    }
    // The marks wait for the count: they are read over all the rows.
    if (!m_markTimer.isActive())
        m_markTimer.start();
}

bool Recordset::rowsKeptTheirPlaces(const Rebuild& rebuild, const Database& database,
                                    const ViewQuery& query, const Database::Version& version)
{
    // Reloading the whole table in rowid order after no more than this window's own UPDATEs and
    // INSERTs: no row has moved, and new rows are at the end. Another program's commit, a DELETE,
    // any other statement, a failed one, or a table whose changes are not all reported rules that
    // out.
    const Snapshot& old = rebuild.shown;
    // Rows shown without their ids (the table had none yet) cannot be read again by them.
    if (old.database != &database || !old.query || !(old.query->view() == query.view()) ||
        !old.counted || !old.query->identifiesRows() || !query.identifiesRows() ||
        !query.ordersByRowid() || query.hasCondition() || old.version.others != version.others ||
        old.version.unknown != version.unknown || old.version.deletes != version.deletes ||
        rebuild.currentRow < 0)
        return false;
    return RowCount::ownChangesAreCountable(database, query);
}

void Recordset::rereadInPlace(Rebuild& rebuild, const Database::Version& version)
{
    // Each cached page is read again from its first row's rowid, which is still at the same
    // place: a seek instead of an OFFSET walk through the rows before it, and no new count.
    const Snapshot& shown = rebuild.shown;
    Snapshot next;
    next.database = shown.database;
    next.query = shown.query;
    next.version = version;
    next.columns = shown.columns;
    next.rowCount = shown.rowCount + int(version.inserted - shown.version.inserted);
    // Every row is where it was and new ones come last: the marks still hold.
    next.marks = shown.marks;
    for (const int page : std::as_const(shown.pages.pagesByUse())) {
        const Page* old = shown.pages.find(page);
        const int limit = std::min(pageSize, next.rowCount - page * pageSize);
        if (!old || old->isEmpty() || limit <= 0)
            continue;
        next.storePage(
            page, PageReader::toPage(*next.database,
                                     next.database->select(next.query->pageFromRowidStatement(),
                                                           {old->first().rowid, limit})));
    }
    rebuild.lastCount.remember(next.database, *next.query, version, next.rowCount);
    rebuild.nextCurrentRow = rebuild.currentRow;
    next.row(rebuild.nextCurrentRow);
    rebuild.next = std::move(next);
}

void Recordset::detach()
{
    m_lastCount.forget();
    m_keptMarks.clear();
    adopt(Snapshot{}, -1);
}

void Recordset::adopt(Snapshot&& next, int currentRow)
{
    // Whatever was read before this is older than it.
    m_deferredRebuild.reset();
    // Pages still being read for the snapshot before are of no use when they arrive.
    next.generation = ++m_generations;
    m_requested.clear();
    m_current.takePicked();
    // The current record's values are taken before anyone hears of the new snapshot.
    const Row* current = next.row(currentRow);
    m_current.setValues(current ? *current : Row{});
    if (!current)
        currentRow = -1;
    const bool sameShape = m_snapshot.database && next.columns == m_snapshot.columns &&
                           next.rowCount == m_snapshot.rowCount;
    const int oldRow = m_current.row();
    if (sameShape) {
        // Same rows and columns: repaint in place, keeping the grid's scroll position and editor.
        m_snapshot = std::move(next);
        m_current.setRow(currentRow);
        if (m_snapshot.rowCount > 0)
            emit dataChanged(index(0, 0), index(m_snapshot.rowCount - 1,
                                                std::max(0, int(m_snapshot.columns.size()) - 1)));
        // Only the record selector's marker moves.
        for (const int row : {oldRow, currentRow}) {
            if (row >= 0 && row < m_snapshot.rowCount)
                emit headerDataChanged(Qt::Vertical, row, row);
        }
    } else {
        beginResetModel();
        m_snapshot = std::move(next);
        m_current.setRow(currentRow);
        endResetModel();
    }
    emit currentRowChanged(m_current.row());
    m_markTimer.start();
    if (m_refusedEdit)
        offerTheRefusedEditAgain();
}

void Recordset::offerTheRefusedEditAgain()
{
    const RefusedEdit refused = *std::exchange(m_refusedEdit, std::nullopt);
    const int row = m_snapshot.pages.rowShowing(refused.rowid);
    if (row < 0 || refused.column >= columnCount())
        return;
    // After the grid has taken in the rows shown anew.
    QTimer::singleShot(0, this, [this, refused, row] {
        if (row < m_snapshot.rowCount && m_snapshot.pages.rowShowing(refused.rowid) == row)
            emit cellEditRefused(index(row, refused.column), refused.typed);
    });
}

void Recordset::setCurrentRow(int row)
{
    if (row < 0 || row >= m_snapshot.rowCount)
        return;
    m_current.takePicked();
    if (row == m_current.row())
        return;
    const Row* values = rowAt(row);
    if (!values && !m_reloadPending && !m_requested.contains(row / pageSize)) {
        // The user picked this row: read it now rather than wait for the retry.
        m_snapshot.pages.forgetFailure(row / pageSize);
        values = rowAt(row);
    }
    if (!values && (m_reloadPending || m_requested.contains(row / pageSize))) {
        // Its page is on its way, or the rows are about to be read again: the row becomes
        // current when they arrive, rather than the move being lost.
        m_current.pick(row);
        return;
    }
    if (!values) {
        // The row cannot be read: the grid goes back to the current record, so that what is
        // highlighted is always what the commands act on.
        emit currentRowChanged(m_current.row());
        return;
    }
    makeCurrent(row, *values);
}

void Recordset::makeCurrent(int row, const Row& values)
{
    const int oldRow = m_current.makeCurrent(row, values);
    if (oldRow >= 0)
        emit headerDataChanged(Qt::Vertical, oldRow, oldRow);
    emit headerDataChanged(Qt::Vertical, row, row);
    emit currentRowChanged(row);
}

void Recordset::settleCurrentRow()
{
    const int row = m_current.picked();
    if (row < 0 || row >= m_snapshot.rowCount || !m_snapshot.database)
        return;
    m_current.takePicked();
    try {
        const Row* values = m_snapshot.row(row);
        if (values) {
            makeCurrent(row, *values);
            return;
        }
    } catch (const DataError& error) {
        reportOnce(error);
    }
    emit currentRowChanged(m_current.row());
}

const Recordset::Row* Recordset::rowAt(int row) const
{
    if (row < 0 || row >= m_snapshot.rowCount || !m_snapshot.database)
        return nullptr;
    const int page = row / pageSize;
    if (m_snapshot.pages.contains(page))
        return m_snapshot.row(row);
    // A page not read yet is read on the database's thread and shown when it arrives. One that
    // failed a moment ago waits for its retry, and every one waits for a reload that is coming.
    const bool failedJustNow =
        m_snapshot.pages.failedJustNow(page, QDateTime::currentMSecsSinceEpoch());
    if (!m_reloadPending && !failedJustNow)
        readPageElsewhere(page);
    return nullptr;
}

void Recordset::readPageElsewhere(int page) const
{
    if (m_requested.contains(page))
        return;
    m_requested.insert(page);
    // Read on the database's thread from copies of what the read needs; the rows come back to
    // this thread, through the database's thread object, which outlives every read, to this
    // record set if it is still there. The database outlives the read too: it is closed on the
    // same thread, after it.
    const QPointer<Recordset> self(const_cast<Recordset*>(this));
    const Database* database = m_snapshot.database;
    const ViewQuery query = *m_snapshot.query;
    const int rowCount = m_snapshot.rowCount;
    const qint64 shown = m_snapshot.version.others;
    const quint64 generation = m_snapshot.generation;
    const PositionMarks marks = m_snapshot.marks;
    const QVariant before = m_snapshot.pages.rowidBefore(page);
    DatabaseThread* thread = database->thread();
    thread->post([thread, self, database, query, rowCount, shown, generation, page, marks, before] {
        PageRead read;
        const auto committedElsewhere = [database, shown] {
            const std::optional<qint64> committed = database->othersCommitsNow();
            return committed && *committed != shown;
        };
        try {
            // A page read by position after another program's commit, or read while it
            // committed, would show some rows twice and others never.
            read.stale = committedElsewhere();
            if (!read.stale) {
                read.rows =
                    PageReader::readPage(*database, query, rowCount, page, nullptr, marks, before);
                read.stale = committedElsewhere();
            }
        } catch (const DataError& error) {
            read.error = error;
        }
        sendBack(thread, self, [generation, page, read](Recordset& rows) {
            rows.pageArrived(generation, page, read);
        });
    });
}

void Recordset::pageArrived(quint64 generation, int page, const PageRead& read)
{
    if (generation != m_snapshot.generation || !m_requested.remove(page))
        return;
    if (read.stale) {
        requestReload(WaitForEditor::Yes);
        return;
    }
    if (read.error) {
        m_snapshot.pages.noteFailure(page, QDateTime::currentMSecsSinceEpoch());
        reportOnce(*read.error);
        retryPageLater(page);
    } else {
        if (m_snapshot.pages.forgetFailure(page))
            m_lastReported.clear();
        m_snapshot.storePage(page, Page(read.rows));
    }
    const int first = page * pageSize;
    const int last = std::min(m_snapshot.rowCount, first + pageSize) - 1;
    if (last >= first)
        emit dataChanged(index(first, 0), index(last, std::max(0, columnCount() - 1)));
    // A row picked on a page that could not be read stays where the user put it, and becomes
    // current once the page is read again; commands wait for it meanwhile.
    if (m_current.picked() >= first && m_current.picked() <= last && !read.error) {
        const int picked = m_current.takePicked();
        const Row* values = m_snapshot.row(picked);
        if (values)
            makeCurrent(picked, *values);
        else
            emit currentRowChanged(m_current.row());
    }
}

void Recordset::markPositionsElsewhere()
{
    const Snapshot& snapshot = m_snapshot;
    if (m_markingGeneration == snapshot.generation || !snapshot.database || !snapshot.counted ||
        !snapshot.database->thread() || !snapshot.query || !snapshot.query->seeksFromMarks() ||
        snapshot.rowCount <= PositionMarks::spacing || snapshot.marks.isComplete())
        return;
    m_markingGeneration = snapshot.generation;
    // Read a step at a time, so that the pages the grid asks for meanwhile wait for one short
    // step at most; every step goes on from the last mark.
    // The marks come back like pages: through the database's thread object, to this record set
    // if it is still there.
    const QPointer<Recordset> self(this);
    const Database* database = snapshot.database;
    DatabaseThread* thread = database->thread();
    const ViewQuery query = *snapshot.query;
    const int rowCount = snapshot.rowCount;
    const Database::Version version = snapshot.version;
    const quint64 generation = snapshot.generation;
    const std::optional<PositionMarks::Mark> last =
        snapshot.marks.isEmpty() ? std::nullopt : std::optional(snapshot.marks.last());
    const bool withRowState = !snapshot.rowState;
    thread->post([thread, self, database, query, rowCount, version, generation, last,
                  withRowState] {
        const PositionMarksReader::Step step =
            PositionMarksReader::readStep(*database, query, rowCount, version, last, withRowState);
        sendBack(thread, self,
                 [generation, step](Recordset& rows) { rows.marksArrived(generation, step); });
    });
}

void Recordset::marksArrived(quint64 generation, const PositionMarksReader::Step& step)
{
    if (generation != m_snapshot.generation || m_markingGeneration != generation)
        return;
    m_markingGeneration = 0;
    if (step.error) {
        // The pages are read as before; the next view shown tries again.
        reportOnce(*step.error);
        return;
    }
    if (step.stale)
        return; // the rebuild that follows a change reads them again
    if (!m_snapshot.rowState)
        m_snapshot.rowState = step.rowState;
    m_snapshot.marks.append(step.marks);
    if (step.complete)
        m_snapshot.marks.setComplete();
    m_keptMarks.keep(m_snapshot);
    markPositionsElsewhere();
}

void Recordset::requestReload(WaitForEditor wait) const
{
    if (m_reloadPending)
        return;
    m_reloadPending = true;
    auto* self = const_cast<Recordset*>(this);
    self->emitReloadWhenNoEditor(0, wait == WaitForEditor::Yes);
}

void Recordset::emitReloadWhenNoEditor(int delayMs, bool waitForEditor)
{
    // A reload after another program's commit may change the number of rows and reset the grid,
    // which would close an open editor and lose what the user typed: it waits until the editor
    // has closed. The reload after the grid's own write keeps the rows, and the editor with them.
    QTimer::singleShot(delayMs, this, [this, waitForEditor] {
        if (waitForEditor && m_editorOpen) {
            emitReloadWhenNoEditor(250, true);
            return;
        }
        m_reloadPending = false;
        // A row picked while the reload waited is read now, should the reload keep the rows.
        if (m_current.picked() >= 0)
            rowAt(m_current.picked());
        emit reloadNeeded();
    });
}

void Recordset::retryPageLater(int page) const
{
    // Once the pause is over the page's rows are drawn again, and drawing reads them again.
    auto* self = const_cast<Recordset*>(this);
    const Database* database = m_snapshot.database;
    QTimer::singleShot(retryAfterMs + 50, self, [self, page, database] {
        const int first = page * pageSize;
        const int last = std::min(self->m_snapshot.rowCount, first + pageSize) - 1;
        if (self->m_snapshot.database != database || last < first ||
            !self->m_snapshot.pages.hasFailed(page))
            return;
        emit self->dataChanged(self->index(first, 0),
                               self->index(last, std::max(0, self->columnCount() - 1)));
        // The row the user moved to is read again even where nothing draws it.
        const int picked = self->m_current.picked();
        if (picked >= first && picked <= last)
            self->rowAt(picked);
    });
}

void Recordset::reportOnce(const DataError& error) const
{
    if (error.message() == m_lastReported)
        return;
    m_lastReported = error.message();
    reportLater(error);
}

int Recordset::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_snapshot.rowCount;
}

int Recordset::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_snapshot.columns.size());
}

QVariant Recordset::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole &&
         role != SpecialValueRole && role != MissingValueRole))
        return {};
    const Row* row = rowAt(index.row());
    if (!row || index.column() >= row->values.size())
        return {};
    const QVariant& value = row->values.at(index.column());
    if (role == MissingValueRole)
        return !value.isValid();
    const bool binary = value.typeId() == QMetaType::QByteArray;
    if (role == SpecialValueRole)
        return binary;
    if (binary) {
        const qsizetype bytes = value.toByteArray().size();
        const QString size =
            bytes == 1 ? tr("(binary, 1 byte)") : tr("(binary, %1 bytes)").arg(bytes);
        return role == Qt::ToolTipRole ? QVariant() : QVariant(size);
    }
    if (!value.isValid())
        return role == Qt::EditRole ? QVariant(QStringLiteral("")) : QVariant();
    const QString text = shownText(value);
    if (role == Qt::EditRole)
        return text;
    // A huge value is shown cut short, so that drawing and measuring rows stays quick.
    if (role == Qt::ToolTipRole)
        return text.size() > shownCharacters
                   ? QVariant(tr("%1 characters; the cell shows the first %2.")
                                  .arg(text.size())
                                  .arg(shownCharacters))
                   : QVariant();
    if (text.size() > shownCharacters)
        return QString(text.left(shownCharacters) + QChar(0x2026));
    return text;
}

QVariant Recordset::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section < m_snapshot.columns.size() ? m_snapshot.columns.at(section) : QVariant();
    // The record selector: a marker beside the current record.
    return section == m_current.row() ? QStringLiteral("\u25B6") : QString();
}

bool Recordset::isKnownSpecial(const QModelIndex& index) const
{
    // Known once the row has been read. The flags of a row not read yet do not read it: a
    // header asks them of rows that are nowhere on the screen, such as a far page's first.
    const int page = index.row() / pageSize;
    const Page* found = m_snapshot.pages.find(page);
    if (!found)
        return false;
    const int offset = index.row() - page * pageSize;
    if (offset >= found->size() || index.column() >= found->at(offset).values.size())
        return false;
    return found->at(offset).values.at(index.column()).typeId() == QMetaType::QByteArray;
}

Qt::ItemFlags Recordset::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (m_snapshot.query && m_snapshot.query->identifiesRows() && !isKnownSpecial(index))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool Recordset::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // An editor edits the record it was opened on, wherever the rows read since have put it.
    const Row* shown = m_editedCell && m_editedCell->column == index.column() ? &m_editedCell->row
                                                                              : rowAt(index.row());
    if (!shown || !shown->rowid.isValid() || index.column() >= shown->values.size())
        return false;
    const QVariant text(value.toString().isNull() ? QStringLiteral("") : value.toString());
    const QVariant& before = shown->values.at(index.column());
    // Only a text the user changed is written: an editor closed untouched leaves a NULL, a number
    // or any other stored value exactly as it was, with its type.
    if (text.toString() == (before.isValid() ? shownText(before) : QString()))
        return true;
    // The write waits its turn after a command that runs now; the grid shows the new value
    // meanwhile. The row is found by its rowid and its values as shown, whatever was read in
    // between.
    const Row row = *shown;
    const int shownAt = m_snapshot.pages.rowShowing(row.rowid);
    const QPersistentModelIndex cell(shownAt >= 0 ? this->index(shownAt, index.column()) : index);
    const Snapshot target = targetOf(m_snapshot);
    if (shownAt >= 0)
        showWrittenValue(cell, text);
    // The column as it was edited: the cell's index no longer tells once the rows were read anew.
    const int column = index.column();
    // The write is a job on the database's thread, like a command's.
    m_runner([this, row, cell, column, text, target]() -> Work {
        if (target.database != m_snapshot.database)
            return {}; // the database was opened again: nothing of before is there to write to
        return [this, row, cell, column, text, target]() -> Finish {
            std::optional<DataError> failure;
            try {
                writeCell(target, row, column, text);
            } catch (const DataError& error) {
                failure = error;
            }
            const QList<Change> changes = target.database->takeApplied();
            return [this, row, cell, column, text, target, failure, changes] {
                if (target.database != m_snapshot.database)
                    return;
                if (!changes.isEmpty())
                    emit changesMade(changes);
                cellWritten(target, row, cell, column, text.toString(), failure);
            };
        };
    });
    return true;
}

void Recordset::cellWritten(const Snapshot& target, const Row& row,
                            const QPersistentModelIndex& cell, int column, const QString& typed,
                            const std::optional<DataError>& failure)
{
    // Reload once the editor has closed, so the grid shows what the file now holds.
    if (!failure) {
        requestReload(WaitForEditor::No);
        return;
    }
    // Reported once; the grid shows the value as it was. A row another program changed or
    // deleted is shown as it now is.
    const bool sameRows = target.generation == m_snapshot.generation && cell.isValid();
    if (sameRows)
        showWrittenValue(cell, row.values.at(column));
    // A row changed meanwhile, or a write the user cancelled while it waited, gets its editor
    // back with what was typed, once the rows are read again and show where the row now is.
    const bool offerAgain =
        failure->number() == 0 || failure->number() == DatabaseEngine::cancelledCode;
    if (offerAgain)
        m_refusedEdit = RefusedEdit{row.rowid, column, typed};
    reportLater(*failure);
    if (offerAgain)
        requestReload(WaitForEditor::No);
}

void Recordset::showWrittenValue(const QModelIndex& index, const QVariant& value)
{
    // The grid shows the new value at once, even should the reload that follows fail.
    if (Row* shown = m_snapshot.pages.rowToChange(index.row()))
        shown->values[index.column()] = value;
    if (index.row() == m_current.row())
        m_current.showValue(index.column(), value);
    emit dataChanged(index, index);
}

Recordset::Snapshot Recordset::targetOf(const Snapshot& snapshot)
{
    Snapshot target;
    target.generation = snapshot.generation;
    target.database = snapshot.database;
    target.query = snapshot.query;
    target.columns = snapshot.columns;
    return target;
}

void Recordset::writeCell(const Snapshot& target, const Row& row, int column, const QVariant& value)
{
    // The row is found by its identity and must still hold every value it was shown with, so
    // that of identical rows only this one changes and a row another program has changed or
    // replaced meanwhile is left alone.
    const Change change =
        Change::cell(row.rowid, target.columns.at(column), value, target.columns, row.values);
    if (target.database->apply(change).rows == 0)
        throw whyNothingWasWritten(target, row);
}

DataError Recordset::whyNothingWasWritten(const Snapshot& target, const Row& row)
{
    // Look once more before blaming anyone: say what is true of the row now.
    const QueryResult now =
        target.database->select(target.query->rowStatement(target.columns), {row.rowid});
    if (now.rows.isEmpty())
        return DataError(0, tr("The row was deleted after it was shown, so the edit was not "
                               "saved."));
    bool same = now.rows.first().size() == row.values.size();
    for (qsizetype i = 0; same && i < row.values.size(); ++i)
        same = sameValue(now.rows.first().at(i), row.values.at(i));
    if (!same)
        return DataError(0, tr("The row was changed after it was shown, so the edit was not "
                               "saved. The grid now shows what the file holds; what you typed is "
                               "still in the cell's editor."));
    return DataError(0, tr("The edit was not saved: the file did not take it, though the row "
                           "still holds what was shown."));
}

void Recordset::reportLater(const DataError& error) const
{
    auto* self = const_cast<Recordset*>(this);
    QTimer::singleShot(0, self, [self, error] { emit self->failed(error); });
}
