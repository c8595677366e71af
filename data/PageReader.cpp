#include "PageReader.h"

#include "Database.h"
#include "ViewQuery.h"

#include <algorithm>

RecordPage PageReader::readPage(const Database& database, const ViewQuery& query, int rowCount,
                                int page, QStringList* columns, const PositionMarks& marks,
                                const QVariant& rowidBefore)
{
    const int start = page * pageSize;
    const int end = std::min(rowCount, start + pageSize);
    const int limit = std::max(0, end - start);
    // Reading from the nearer end keeps the rows skipped by OFFSET to at most half the view.
    const bool fromEnd = query.identifiesRows() && rowCount - end < start;
    const int skipped = fromEnd ? rowCount - end : start;
    if (limit > 0 && query.seeksFromMarks()) {
        // A seek to the nearest mark, or to the row just before the page when the page before
        // is at hand, skips far fewer rows.
        const PositionMarks::Mark* mark = marks.atOrBefore(start);
        if (mark && start - mark->position < skipped)
            return readFromMark(database, query, *mark, limit, start - mark->position, columns);
        if (rowidBefore.isValid() && skipped > 1) {
            const std::optional<PositionMarks::Mark> before =
                markOf(database, query, rowidBefore, start - 1);
            if (before)
                return readFromMark(database, query, *before, limit, 1, columns);
        }
    }
    QVariantList parameters = query.parameters();
    parameters << limit << (fromEnd ? rowCount - end : start);
    QueryResult result = database.select(query.pageStatement(fromEnd), parameters);
    if (fromEnd)
        std::reverse(result.rows.begin(), result.rows.end());
    return toPage(database, std::move(result), columns);
}

RecordPage PageReader::readFromMark(const Database& database, const ViewQuery& query,
                                    const PositionMarks::Mark& mark, int limit, int offset,
                                    QStringList* columns)
{
    const QVariantList parameters =
        query.parameters() + query.markValues(mark.key, mark.rowid) + QVariantList{limit, offset};
    return toPage(database, database.select(query.pageFromMarkStatement(), parameters), columns);
}

std::optional<PositionMarks::Mark> PageReader::markOf(const Database& database,
                                                      const ViewQuery& query, const QVariant& rowid,
                                                      int position)
{
    if (query.ordersByRowid())
        return PositionMarks::Mark{position, rowid, rowid};
    const QueryResult key =
        database.select(query.keyStatement(), query.parameters() + QVariantList{rowid});
    // A row without a key, or gone from the view, is no place to seek from.
    if (key.rows.isEmpty() || !key.rows.first().first().isValid())
        return std::nullopt;
    return PositionMarks::Mark{position, key.rows.first().first(), rowid};
}

RecordPage PageReader::toPage(const Database& database, QueryResult&& result, QStringList* columns)
{
    // A view read as it stands shows every column of the table, also those the engine keeps
    // for itself; they are left out, and the others named as the program spells them.
    const QStringList hidden = database.hiddenColumns();
    for (qsizetype column = result.columns.size() - 1; column >= 1 && !hidden.isEmpty(); --column) {
        if (!hidden.contains(result.columns.at(column)))
            continue;
        result.columns.removeAt(column);
        for (QVariantList& values : result.rows)
            values.removeAt(column);
    }
    if (columns) {
        *columns = result.columns.mid(1);
        for (QString& name : *columns)
            name = database.shownName(name);
    }
    RecordPage rows;
    rows.reserve(result.rows.size());
    for (QVariantList& values : result.rows) {
        RecordRow row;
        row.rowid = values.takeFirst();
        row.values = std::move(values);
        rows.append(std::move(row));
    }
    return rows;
}
