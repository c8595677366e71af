/*
 * Turns a list of row changes into two sorted lists, the places rows left and the places rows
 * took, and works out from them where the other rows now stand. The constructor sorts once;
 * positionOf() then needs two binary searches, and marksAfter() applies it to the marks of rows
 * that stayed. Sorting and searching must both go by precedes(), or the counts come out wrong.
 */
#include "RowShift.h"

#include <algorithm>

RowShift::RowShift(const RowChanges& changes, bool byKey) : m_byKey(byKey)
{
    for (const RowChanges::Row& row : changes.rows) {
        // In rowid order a row that is still there is where it was; by name, when its key is
        // the same.
        if (row.before && row.after &&
            (!byKey || (row.keyBefore.isValid() == row.keyAfter.isValid() &&
                        row.keyBefore.toByteArray() == row.keyAfter.toByteArray())))
            continue;
        // A row absent both before and after takes no place in either list.
        if (!row.before && !row.after)
            continue;
        m_moved.insert(row.rowid);
        if (row.before)
            m_removed.append({row.keyBefore, row.rowid});
        if (row.after)
            m_added.append({row.keyAfter, row.rowid});
    }
    const auto inOrder = [this](const Place& a, const Place& b) {
        return precedes(a, b);
    };
    std::sort(m_removed.begin(), m_removed.end(), inOrder);
    std::sort(m_added.begin(), m_added.end(), inOrder);
}

bool RowShift::precedes(const Place& a, const Place& b) const
{
    if (m_byKey) {
        // Rows without a key come first, as the view has them; keys compare as SQLite compares
        // blobs, byte by byte, a shorter one first.
        if (a.key.isValid() != b.key.isValid())
            return !a.key.isValid();
        if (a.key.isValid()) {
            const QByteArray left = a.key.toByteArray();
            const QByteArray right = b.key.toByteArray();
            if (left != right)
                return left < right;
        }
    }
    // The rowid settles equal keys, so two different rows never tie.
    return a.rowid < b.rowid;
}

int RowShift::countBefore(const QList<Place>& places, const Place& place) const
{
    const auto at = std::lower_bound(
        places.cbegin(), places.cend(), place,
        [this](const Place& listed, const Place& wanted) { return precedes(listed, wanted); });
    return int(at - places.cbegin());
}

bool RowShift::removed(qint64 rowid) const
{
    const auto has = [rowid](const QList<Place>& places) {
        return std::any_of(places.cbegin(), places.cend(),
                           [rowid](const Place& place) { return place.rowid == rowid; });
    };
    // A renamed row is in both lists, so being among the removed is not enough.
    return has(m_removed) && !has(m_added);
}

int RowShift::positionOf(int position, const QVariant& key, qint64 rowid) const
{
    const Place place{key, rowid};
    // With 2 rows gone and 3 added before it, a row at 10 is now at 10 - 2 + 3 = 11.
    return position - countBefore(m_removed, place) + countBefore(m_added, place);
}

PositionMarks RowShift::marksAfter(const PositionMarks& marks, int rowCount) const
{
    PositionMarks after = marks.placedAnew([this](const PositionMarks::Mark& mark) {
        const qint64 rowid = mark.rowid.toLongLong();
        return moves(rowid) ? -1 : positionOf(mark.position, mark.key, rowid);
    });
    // The marks left may end too far from the last row, as when many rows were added at the end.
    if (!after.isEmpty() && rowCount - after.last().position > PositionMarks::spacing)
        after.setIncomplete();
    return after;
}
