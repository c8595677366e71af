#pragma once

#include <QList>
#include <QVariant>

// The rows of the people table that were added, removed or given another order key in the name
// order between two states of the table, each with its key as it was and as it is: exactly what
// moved, from which the rows shown can be placed anew without reading the whole view again.
struct RowChanges
{
    // A state of the table at which the engine knew every row's key, and which it can tell the
    // changes since, as long as it kept track of them; a new era starts whenever it lost track.
    struct State
    {
        qint64 era = -1;
        qint64 changes = -1;
        bool operator==(const State&) const = default;
    };
    // A row, with its order key before and after: the key is NULL for a row without one (a NULL
    // Name), and the row was not in the table before, or is not any more, where it has none.
    struct Row
    {
        qint64 rowid = 0;
        bool before = false;
        QVariant keyBefore;
        bool after = false;
        QVariant keyAfter;
    };
    // The state they lead to.
    State now;
    QList<Row> rows;
};
