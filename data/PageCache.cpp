/*
 * Holds pages of rows in a hash, beside a list of the same page numbers in order of use. store()
 * changes both together, use() only moves a number to the list's end, and the other lookups leave
 * the order alone. A pointer handed out holds only until the next store().
 */
#include "PageCache.h"

const RecordPage* PageCache::find(int page) const
{
    const auto found = m_pages.constFind(page);
    return found == m_pages.cend() ? nullptr : &found.value();
}

const RecordPage* PageCache::use(int page)
{
    const RecordPage* rows = find(page);
    // A page that is held is also in m_use, so last() never meets an empty list.
    if (rows && m_use.last() != page) {
        m_use.removeOne(page);
        m_use.append(page);
    }
    return rows;
}

const RecordPage& PageCache::store(int page, RecordPage&& rows)
{
    // Evict first: removing from a QHash may move its other entries, so nothing found before a
    // removal is used after it.
    m_use.removeOne(page);
    // A page stored again has just left m_use, so it replaces itself and pushes no other out.
    while (m_use.size() >= cachedPages)
        m_pages.remove(m_use.takeFirst());
    m_use.append(page);
    return *m_pages.insert(page, std::move(rows));
}

QVariant PageCache::rowidBefore(int page) const
{
    const RecordPage* before = find(page - 1);
    // A short page's last row need not be the direct neighbour of this page's first.
    if (!before || before->size() != pageSize)
        return {};
    return before->last().rowid;
}

int PageCache::rowShowing(const QVariant& rowid) const
{
    for (auto page = m_pages.cbegin(); page != m_pages.cend(); ++page) {
        for (qsizetype offset = 0; offset < page->size(); ++offset) {
            if (page->at(offset).rowid == rowid)
                return page.key() * pageSize + int(offset);
        }
    }
    return -1;
}

RecordRow* PageCache::rowToChange(int row)
{
    // Row 130 is offset 2 of page 2; a short page may end before the offset.
    const auto page = m_pages.find(row / pageSize);
    const int offset = row % pageSize;
    if (page == m_pages.end() || offset >= page->size())
        return nullptr;
    return &(*page)[offset];
}

bool PageCache::failedJustNow(int page, qint64 now) const
{
    // A failure at 5000 holds through 5999 and no longer at 6000.
    const auto failed = m_failedAt.constFind(page);
    return failed != m_failedAt.cend() && now - failed.value() < retryAfterMs;
}
