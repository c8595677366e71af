#pragma once

#include <QList>
#include <QVariant>

#include <functional>

// Every spacing-th row of a view, in the view's order, with its position: the row's order key
// and rowid, from which a page far down the view is one seek in the order's index and a short
// OFFSET, instead of an OFFSET walk through every row before it. Marks are taken only of rows
// that have a key: those sort after every row without one, so every row from a mark on has one
// too and a seek from it finds exactly the rows that follow it. They hold for the state of the
// view they were read from.
class PositionMarks
{
public:
    static constexpr int spacing = 1024;

    struct Mark
    {
        int position = 0;
        QVariant key;
        QVariant rowid;
    };

    bool isEmpty() const { return m_marks.isEmpty(); }
    // Whether every row from the first mark on has its mark, as far as the view reaches.
    bool isComplete() const { return m_complete; }
    const Mark& last() const { return m_marks.last(); }
    qsizetype size() const { return m_marks.size(); }

    // The mark nearest before or at the position; nullptr when none is.
    const Mark* atOrBefore(int position) const;

    void append(const QList<Mark>& marks);
    // The marks once the row at the position has gone from the view: those after it are one
    // row further up, and its own, if it had one, is gone.
    PositionMarks withoutRowAt(int position) const;
    // The marks of a view in rowid order once the rows with these rowids (ascending) have gone
    // from it: each is as many rows further up as rows before it went, and the marks of the rows
    // that went are gone.
    PositionMarks withoutRowids(const QList<qint64>& removed) const;
    // The marks at the positions placeOf gives them, in the same order; those it gives -1 are
    // gone. The positions it gives must keep the marks' order.
    PositionMarks placedAnew(const std::function<int(const Mark& mark)>& placeOf) const;
    void setComplete() { m_complete = true; }
    // More marks are to be read after the last one.
    void setIncomplete() { m_complete = false; }

private:
    QList<Mark> m_marks; // by position
    bool m_complete = false;
};
