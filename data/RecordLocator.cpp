#include "RecordLocator.h"

#include "PageReader.h"

#include <algorithm>

namespace {
constexpr int pageSize = PageCache::pageSize;
}

int RecordLocator::locate(const RecordSnapshot& snapshot, const RecordRow& record, int oldRow)
{
    if (snapshot.rowCount == 0)
        return -1;
    const int nearest = snapshot.rowNearest(oldRow);
    if (oldRow < 0 || !record.rowid.isValid() || !snapshot.query->identifiesRows())
        return nearest;
    QVariantList parameters = snapshot.query->parameters();
    parameters << record.rowid;
    const QueryResult key = snapshot.database->select(snapshot.query->keyStatement(), parameters);
    if (key.rows.isEmpty())
        return nearest; // no longer in the view
    // Usually the record has not moved, or only by a few rows: look in the page already read
    // for its old position before counting the rows in front of it.
    const int page = nearest / pageSize;
    for (int row = page * pageSize; row < std::min(snapshot.rowCount, (page + 1) * pageSize);
         ++row) {
        const RecordRow* candidate = snapshot.row(row);
        if (candidate && candidate->rowid == record.rowid)
            return row;
    }
    const int position = countPosition(snapshot, record.rowid, key.rows.first().first(),
                                       oldRow > snapshot.rowCount / 2);
    return std::clamp(position, 0, snapshot.rowCount - 1);
}

int RecordLocator::countPosition(const RecordSnapshot& snapshot, const QVariant& rowidValue,
                                 const QVariant& key, bool fromEnd)
{
    const ViewQuery& query = *snapshot.query;
    const auto count = [&](const ViewQuery::Counting& counting) {
        return snapshot.database->selectValue(counting.statement, counting.parameters).toInt();
    };
    using Side = ViewQuery::Side;
    if (query.ordersByRowid()) {
        return fromEnd ? snapshot.rowCount - 1 - count(query.countByRowid(Side::Above, rowidValue))
                       : count(query.countByRowid(Side::Below, rowidValue));
    }
    if (!query.ordersByOneColumn()) {
        QVariantList parameters = query.parameters();
        parameters << rowidValue;
        return snapshot.database->selectValue(query.positionStatement(), parameters).toInt();
    }
    // Rows come in the column's order (NULLs first when ascending), ties in rowid order. Count
    // the rows on the nearer side of this one, each part an index range.
    const auto lowerValues = [&] { // the rows whose value sorts below the key in ascending order
        if (!key.isValid())
            return 0;
        return count(query.countByKey(Side::Below, key)) + count(query.countWithKey(false));
    };
    const auto upperValues = [&] {
        if (!key.isValid())
            return count(query.countWithKey(true));
        return count(query.countByKey(Side::Above, key));
    };
    const bool ascending = !query.orderDescending();
    if (fromEnd) {
        const int after = (ascending ? upperValues() : lowerValues()) +
                          count(query.countTies(key, Side::Above, rowidValue));
        return snapshot.rowCount - 1 - after;
    }
    return (ascending ? lowerValues() : upperValues()) +
           count(query.countTies(key, Side::Below, rowidValue));
}

std::optional<int> RecordLocator::whereTheCurrentRecordWasDeleted(const RecordSnapshot& shown,
                                                                  int currentRow,
                                                                  const RecordRow& current,
                                                                  const RecordSnapshot& next)
{
    // After one statement of this window's that deleted one row, the current record, and
    // nothing else, every other row of the view is where it was or one row further up. The
    // marks still hold with that, and the rows shown before tell where the page around it
    // starts: the page is a seek rather than a walk through the rows before it.
    const RecordSnapshot& old = shown;
    const Database::Version& was = old.version;
    const Database::Version& now = next.version;
    if (old.database != next.database || !old.query || !old.counted ||
        !next.query->seeksFromMarks() ||
        old.query->pageFromMarkStatement() != next.query->pageFromMarkStatement() ||
        old.query->parameters() != next.query->parameters() || now.others != was.others ||
        now.unknown != was.unknown || now.inserted != was.inserted || now.own != was.own + 1 ||
        now.deletes != was.deletes + 1 || now.deleted != was.deleted + 1 ||
        next.rowCount != old.rowCount - 1 || currentRow < 0 || !current.rowid.isValid())
        return std::nullopt;
    const RecordRow* shownRow = old.rowAsRead(currentRow);
    if (!shownRow || shownRow->rowid != current.rowid)
        return std::nullopt;
    // The one row deleted is the current record if that is gone.
    QVariantList parameters = next.query->parameters();
    parameters << current.rowid;
    if (!next.database->select(next.query->keyStatement(), parameters).rows.isEmpty())
        return std::nullopt;
    return currentRow;
}

RecordPage RecordLocator::readPageAfterTheDelete(const RecordSnapshot& shown, RecordSnapshot& next,
                                                 int page, int deletedAt)
{
    // The page starts with the first row that was shown at its start, or the one after it when
    // that was the deleted one: a seek to that row.
    const int start = page * pageSize;
    const int limit = std::min(pageSize, next.rowCount - start);
    const int first = deletedAt == start ? start + 1 : start;
    const RecordRow* row = first / pageSize == page ? shown.rowAsRead(first) : nullptr;
    const QVariant rowid = row ? row->rowid : QVariant();
    const std::optional<PositionMarks::Mark> from =
        row && limit > 0 ? PageReader::markOf(*next.database, *next.query, rowid, start)
                         : std::nullopt;
    if (!from)
        return next.readPage(page, &next.columns);
    return PageReader::readFromMark(*next.database, *next.query, *from, limit, 0, &next.columns);
}

std::optional<QList<qint64>> RecordLocator::removedByOwnDeletes(const RecordSnapshot& shown,
                                                                const QList<Change>& changes,
                                                                const RecordSnapshot& next)
{
    // In rowid order a row's place follows from its rowid: the rows that went before it are
    // those of lower rowid, and only rows of this view went when the view is the whole table.
    // Any other change since, of this window's or of another program's, rules that out.
    const Database::Version& was = shown.version;
    const Database::Version& now = next.version;
    if (shown.database != next.database || !shown.query || !shown.counted || !next.query ||
        !next.query->seeksFromMarks() || !next.query->ordersByRowid() ||
        next.query->hasCondition() ||
        shown.query->pageFromMarkStatement() != next.query->pageFromMarkStatement() ||
        shown.query->parameters() != next.query->parameters() || now.others != was.others ||
        now.unknown != was.unknown || now.inserted != was.inserted || changes.isEmpty() ||
        now.own != was.own + quint64(changes.size()) ||
        now.deletes != was.deletes + quint64(changes.size()))
        return std::nullopt;
    QList<qint64> removed;
    for (const Change& change : changes) {
        if (change.kind != Change::Kind::Delete || change.removedRowids.size() != change.rows)
            return std::nullopt;
        for (const QVariant& rowid : change.removedRowids)
            removed.append(rowid.toLongLong());
    }
    if (now.deleted != was.deleted + removed.size() ||
        next.rowCount != shown.rowCount - int(removed.size()))
        return std::nullopt;
    std::sort(removed.begin(), removed.end());
    return removed;
}

RecordPage RecordLocator::readPageAfterOwnDeletes(const RecordSnapshot& shown, RecordSnapshot& next,
                                                  int page, const QList<qint64>& removed)
{
    // A row shown before that is still there is as many rows further up as rows of lower rowid
    // went: the page is a seek from the nearest such row at or before its start.
    const int start = page * pageSize;
    const int limit = std::min(pageSize, next.rowCount - start);
    for (int old = start + int(removed.size()); limit > 0 && old >= start - pageSize && old >= 0;
         --old) {
        const RecordRow* row = shown.rowAsRead(old);
        if (!row || !row->rowid.isValid())
            continue;
        const qint64 rowid = row->rowid.toLongLong();
        const auto at = std::lower_bound(removed.cbegin(), removed.cend(), rowid);
        const int now = old - int(at - removed.cbegin());
        if ((at != removed.cend() && *at == rowid) || now > start)
            continue;
        return PageReader::readFromMark(*next.database, *next.query,
                                        PositionMarks::Mark{now, row->rowid, row->rowid}, limit,
                                        start - now, &next.columns);
    }
    return next.readPage(page, &next.columns);
}

std::optional<PositionMarks> RecordLocator::marksAfterOwnDeletes(const RecordSnapshot& shown,
                                                                 const QList<qint64>& removed)
{
    if (shown.marks.isEmpty())
        return std::nullopt;
    return shown.marks.withoutRowids(removed);
}

std::optional<RowChanges> RecordLocator::changesSince(const RecordSnapshot& shown,
                                                      const RecordSnapshot& next,
                                                      const Database::Version& version)
{
    // Only a view of every row of the people table follows from the rows that changed in it;
    // a condition lets rows in and out for their other values.
    if (!shown.rowState || shown.database != next.database || !shown.query || !shown.counted ||
        !next.query || !next.query->seeksFromMarks() || next.query->hasCondition() ||
        next.query->table().compare(next.database->trackedTable(), Qt::CaseInsensitive) != 0 ||
        shown.query->pageFromMarkStatement() != next.query->pageFromMarkStatement() ||
        shown.query->parameters() != next.query->parameters())
        return std::nullopt;
    return next.database->rowChangesUpTo(*shown.rowState, version);
}

std::optional<RowShift> RecordLocator::shiftOf(const RecordSnapshot& shown,
                                               const RecordSnapshot& next,
                                               const std::optional<RowChanges>& changes)
{
    if (!changes)
        return std::nullopt;
    RowShift shift(*changes, !next.query->ordersByRowid());
    // The rows the count tells and those the changes tell must agree, or something else
    // changed too.
    if (next.rowCount != shown.rowCount + shift.rowsAdded())
        return std::nullopt;
    return shift;
}

std::optional<int> RecordLocator::placeAfterShift(const RecordSnapshot& next,
                                                  const RecordRow& record, int oldRow,
                                                  const RowShift& shift)
{
    if (oldRow < 0 || !record.rowid.isValid())
        return std::nullopt;
    const qint64 rowid = record.rowid.toLongLong();
    // The record gone, the row now at its place becomes current, as locate() has it.
    if (shift.removed(rowid))
        return next.rowNearest(oldRow);
    if (shift.moves(rowid))
        return std::nullopt;
    if (next.query->ordersByRowid())
        return shift.positionOf(oldRow, record.rowid, rowid);
    const std::optional<PositionMarks::Mark> mark =
        PageReader::markOf(*next.database, *next.query, record.rowid, oldRow);
    // A row without a key sorts before every row with one, by its rowid alone.
    if (!mark) {
        const QueryResult found = next.database->select(
            next.query->keyStatement(), next.query->parameters() + QVariantList{record.rowid});
        if (found.rows.isEmpty())
            return std::nullopt;
        return shift.positionOf(oldRow, QVariant(), rowid);
    }
    return shift.positionOf(oldRow, mark->key, rowid);
}

RecordPage RecordLocator::readPageAfterShift(const RecordSnapshot& shown, RecordSnapshot& next,
                                             int page, const RowShift& shift)
{
    // A row shown before that kept its place is where the shift puts it: the page is a seek
    // from such a row at or a little before its start. The first guess is the row shown at the
    // page's start, then the one as many rows further up as that one went down.
    const int start = page * pageSize;
    const int limit = std::min(pageSize, next.rowCount - start);
    int old = start;
    for (int attempt = 0; limit > 0 && attempt < 4 && old >= 0; ++attempt) {
        const RecordRow* row = shown.rowAsRead(old);
        if (!row || !row->rowid.isValid() || shift.moves(row->rowid.toLongLong()))
            break;
        const std::optional<PositionMarks::Mark> mark =
            PageReader::markOf(*next.database, *next.query, row->rowid, old);
        if (!mark)
            break;
        const int now = shift.positionOf(old, mark->key, row->rowid.toLongLong());
        if (now > start) {
            old -= now - start;
            continue;
        }
        return PageReader::readFromMark(*next.database, *next.query,
                                        PositionMarks::Mark{now, mark->key, mark->rowid}, limit,
                                        start - now, &next.columns);
    }
    return next.readPage(page, &next.columns);
}
