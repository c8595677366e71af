#pragma once

#include <QHash>
#include <QList>
#include <QVariant>
#include <QVariantList>

// A row as read: its rowid (invalid when the view cannot identify rows), then its values.
struct RecordRow
{
    QVariant rowid;
    QVariantList values;
};
using RecordPage = QList<RecordRow>;

// The pages of a view's rows read last, the least recently used given up first, so that memory
// stays flat however large the table; and the pages whose read failed, with when, so that each
// is left alone for a moment before it is read again.
class PageCache
{
public:
    // Rows read at a time. In the name order of a large table each row of a page sits on a page
    // of the file of its own: a page read from far away costs about a read of the file for each
    // row, and two screenfuls are enough.
    static constexpr int pageSize = 64;
    static constexpr int cachedPages = 64;
    // How long a page that failed to read is left alone before it is read again.
    static constexpr int retryAfterMs = 1000;

    bool contains(int page) const { return m_pages.contains(page); }
    // The page if it is here, without counting this as a use.
    const RecordPage* find(int page) const;
    // The page if it is here, now the most recently used.
    const RecordPage* use(int page);
    // Keeps the rows as the page, giving up the least recently used page when it is full.
    const RecordPage& store(int page, RecordPage&& rows);
    // The pages held, the least recently used first.
    const QList<int>& pagesByUse() const { return m_use; }
    // The rowid of the last row before the page, when the page before is here and full.
    QVariant rowidBefore(int page) const;
    // Where the row with this rowid is among the rows held, or -1.
    int rowShowing(const QVariant& rowid) const;
    // The row held at the position, to be changed in place; nullptr when it is not here.
    RecordRow* rowToChange(int row);

    void noteFailure(int page, qint64 when) { m_failedAt.insert(page, when); }
    bool hasFailed(int page) const { return m_failedAt.contains(page); }
    // Whether the page failed to read less than retryAfterMs before now.
    bool failedJustNow(int page, qint64 now) const;
    // Forgets the page's failure; whether it had failed.
    bool forgetFailure(int page) { return m_failedAt.remove(page); }

private:
    QHash<int, RecordPage> m_pages;
    QList<int> m_use; // least recently used first
    QHash<int, qint64> m_failedAt;
};
