#pragma once

#include "PageCache.h"
#include "PositionMarks.h"

#include <QStringList>

#include <optional>

class Database;
class ViewQuery;
struct QueryResult;

// Reads a page of a view's rows from the database, by the shortest way at hand: a seek from a
// position mark or from the row just before the page, else an OFFSET from the nearer end. Every
// read runs to its end at once, so no read lock is held between calls. Any thread; the reads
// throw DataError.
class PageReader
{
public:
    static constexpr int pageSize = PageCache::pageSize;

    // The page of a view of rowCount rows. Given columns, the view's columns are put there, as
    // the program spells them.
    static RecordPage readPage(const Database& database, const ViewQuery& query, int rowCount,
                               int page, QStringList* columns, const PositionMarks& marks,
                               const QVariant& rowidBefore);
    // The rows from the offset on after the mark's row, at most limit of them.
    static RecordPage readFromMark(const Database& database, const ViewQuery& query,
                                   const PositionMarks::Mark& mark, int limit, int offset,
                                   QStringList* columns);
    // A mark at the row with the rowid, to seek from; nothing when the row has no key or is no
    // longer in the view.
    static std::optional<PositionMarks::Mark>
    markOf(const Database& database, const ViewQuery& query, const QVariant& rowid, int position);
    // The rows of a read, without the columns the engine keeps for itself.
    static RecordPage toPage(const Database& database, QueryResult&& result,
                             QStringList* columns = nullptr);
};
