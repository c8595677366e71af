/*
 * Serves a view's rows by position from a cache of pages. row() reads a missing page from the
 * database and stores it, although it is const, while rowAsRead() answers only from pages already
 * there.
 */
#include "RecordSnapshot.h"

#include "PageReader.h"

#include <algorithm>

RecordPage RecordSnapshot::readPage(int page, QStringList* columnsRead) const
{
    return PageReader::readPage(*database, *query, rowCount, page, columnsRead, marks,
                                pages.rowidBefore(page));
}

const RecordPage& RecordSnapshot::storePage(int page, RecordPage&& rows) const
{
    return pages.store(page, std::move(rows));
}

const RecordRow* RecordSnapshot::row(int row) const
{
    if (row < 0 || row >= rowCount || !database)
        return nullptr;
    const int page = row / PageCache::pageSize;
    const RecordPage* rows = pages.use(page);
    if (!rows)
        rows = &storePage(page, readPage(page, nullptr));
    const int offset = row - page * PageCache::pageSize;
    // A page can hold fewer rows than rowCount led to expect.
    return offset < rows->size() ? &rows->at(offset) : nullptr;
}

const RecordRow* RecordSnapshot::rowAsRead(int row) const
{
    return row >= 0 && pages.contains(row / PageCache::pageSize) ? this->row(row) : nullptr;
}

int RecordSnapshot::rowNearest(int row) const
{
    // std::clamp needs a lower bound no greater than the upper, so an empty view is handled apart;
    // with 10 rows, 12 gives 9.
    return rowCount == 0 ? -1 : std::clamp(row, 0, rowCount - 1);
}
