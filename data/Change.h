#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// A change of the people table as a value: what a command asks for, and once an engine has run
// it, what it did. No SQL is in it; each engine writes its own statements for it, in one place.
struct Change
{
    enum class Kind {
        Insert,    // one row of values
        Update,    // the columns set to the values, on every row where a column matches
        Delete,    // every row where a column matches
        DeleteAll, // every row
        Cell,      // one column of one row, provided the row still holds what was shown
    };
    Kind kind = Kind::Insert;

    // The columns it writes and their new values, in the same order: the three of an Insert, the
    // one or three of an Update, the one of a Cell.
    QStringList columns;
    QVariantList values;

    // Update and Delete: the rows whose column equals the value under the rule people expect
    // (letter case ignored in every script, accents counted, NULL matching NULL).
    QString matchColumn;
    QVariant matchValue;

    // Cell: the row's identity, and every column's value as the row was shown, compared exactly.
    QVariant rowid;
    QStringList shownColumns;
    QVariantList shownValues;

    // What it did, filled in by the engine: how many rows it touched, and for an Insert whether
    // the new row's identity is past every other one's, so that it comes last in identity order.
    qint64 rows = 0;
    bool insertedLast = false;
    // Where the engine kept the rows' identities and values from before, for a way back; 0 when
    // it kept nothing.
    int kept = 0;
    // An Insert of the rows of a file, as many as rows says, made by the caller's own statements
    // rather than by an engine's apply(): the rows are known only by what was kept of them.
    bool imported = false;
    // A Delete of no more than removedRowsTold rows: the identities of the rows it removed, in
    // ascending order, when the engine tells them; empty otherwise. The rows shown after it can
    // then be placed without reading the whole view again.
    static constexpr qint64 removedRowsTold = 256;
    QVariantList removedRowids;

    static Change insert(QStringList columns, QVariantList values)
    {
        Change change;
        change.kind = Kind::Insert;
        change.columns = std::move(columns);
        change.values = std::move(values);
        return change;
    }
    static Change importOf(qint64 rows)
    {
        Change change;
        change.kind = Kind::Insert;
        change.imported = true;
        change.rows = rows;
        return change;
    }
    static Change update(QStringList columns, QVariantList values, QString matchColumn,
                         QVariant matchValue)
    {
        Change change;
        change.kind = Kind::Update;
        change.columns = std::move(columns);
        change.values = std::move(values);
        change.matchColumn = std::move(matchColumn);
        change.matchValue = std::move(matchValue);
        return change;
    }
    static Change deleteWhere(QString matchColumn, QVariant matchValue)
    {
        Change change;
        change.kind = Kind::Delete;
        change.matchColumn = std::move(matchColumn);
        change.matchValue = std::move(matchValue);
        return change;
    }
    static Change deleteAll()
    {
        Change change;
        change.kind = Kind::DeleteAll;
        return change;
    }
    static Change cell(QVariant rowid, QString column, QVariant value, QStringList shownColumns,
                       QVariantList shownValues)
    {
        Change change;
        change.kind = Kind::Cell;
        change.rowid = std::move(rowid);
        change.columns = {std::move(column)};
        change.values = {std::move(value)};
        change.shownColumns = std::move(shownColumns);
        change.shownValues = std::move(shownValues);
        return change;
    }

    // Whether it removes rows, or may add rows that are not last in identity order.
    bool deletes() const { return kind == Kind::Delete || kind == Kind::DeleteAll; }
};
