#pragma once

#include "PositionMarks.h"
#include "RowChanges.h"

#include <QList>
#include <QSet>
#include <QVariant>

// Where the rows of a view of the whole table are after rows were added, removed or renamed,
// from exactly what changed: a row that kept its place in the view's order, (order key, rowid),
// is as many rows further down as rows came before it, and as many further up as went from
// before it. A renamed row is a removal at its old key and an addition at its new one; in rowid
// order it keeps its place.
class RowShift
{
public:
    // byKey: the view is in the order of the name keys, else in rowid order.
    RowShift(const RowChanges& changes, bool byKey);

    // Whether the row was added, removed or moved to another place.
    bool moves(qint64 rowid) const { return m_moved.contains(rowid); }
    // Whether the row was there and is no longer.
    bool removed(qint64 rowid) const;
    // The position now of the row that was at the position, with that order key and rowid: for
    // a row that moved, where it would be had it stayed; for a removed one, the row after it.
    int positionOf(int position, const QVariant& key, qint64 rowid) const;
    // How many rows the view has more than before (fewer, when negative).
    int rowsAdded() const { return int(m_added.size() - m_removed.size()); }
    // The marks at the rows' new places; the marks of rows that moved are gone. They are
    // complete when they were and no more than a mark's spacing of rows follow the last one.
    PositionMarks marksAfter(const PositionMarks& marks, int rowCount) const;

private:
    struct Place
    {
        QVariant key;
        qint64 rowid = 0;
    };
    bool precedes(const Place& a, const Place& b) const;
    int countBefore(const QList<Place>& places, const Place& place) const;

    bool m_byKey;
    QList<Place> m_removed; // in the view's order
    QList<Place> m_added;
    QSet<qint64> m_moved;
};
