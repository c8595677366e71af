/*
 * Finds the mark to seek from and carries marks over to a changed view. Lookup is a binary search,
 * so append() must be given marks that lie after those already held. The carrying methods return a
 * new set and drop marks whose row went, so gaps between marks can differ from the spacing.
 */
#include "PositionMarks.h"

#include <algorithm>

const PositionMarks::Mark* PositionMarks::atOrBefore(int position) const
{
    // The first mark past the position is one too far, so the one before it is the answer: with
    // marks at 0, 1024 and 2048, both 1024 and 1500 give the mark at 1024.
    const auto after =
        std::upper_bound(m_marks.cbegin(), m_marks.cend(), position,
                         [](int wanted, const Mark& mark) { return wanted < mark.position; });
    return after == m_marks.cbegin() ? nullptr : &*(after - 1);
}

void PositionMarks::append(const QList<Mark>& marks)
{
    m_marks.append(marks);
}

PositionMarks PositionMarks::withoutRowAt(int position) const
{
    PositionMarks after;
    after.m_complete = m_complete;
    after.m_marks.reserve(m_marks.size());
    for (const Mark& mark : m_marks) {
        if (mark.position < position)
            after.m_marks.append(mark);
        else if (mark.position > position)
            after.m_marks.append({mark.position - 1, mark.key, mark.rowid});
    }
    return after;
}

PositionMarks PositionMarks::withoutRowids(const QList<qint64>& removed) const
{
    PositionMarks after;
    after.m_complete = m_complete;
    after.m_marks.reserve(m_marks.size());
    for (const Mark& mark : m_marks) {
        const qint64 rowid = mark.rowid.toLongLong();
        // The index found is the number of removed rowids below this one: with 5 and 9 removed,
        // rowid 12 moves from position 11 to 9.
        const auto at = std::lower_bound(removed.cbegin(), removed.cend(), rowid);
        if (at != removed.cend() && *at == rowid)
            continue;
        after.m_marks.append({mark.position - int(at - removed.cbegin()), mark.key, mark.rowid});
    }
    return after;
}

PositionMarks PositionMarks::placedAnew(const std::function<int(const Mark& mark)>& placeOf) const
{
    PositionMarks after;
    after.m_complete = m_complete;
    after.m_marks.reserve(m_marks.size());
    for (const Mark& mark : m_marks) {
        const int position = placeOf(mark);
        if (position >= 0)
            after.m_marks.append({position, mark.key, mark.rowid});
    }
    return after;
}
