#pragma once

#include "SqliteTextKeys.h"

#include <QString>
#include <QVariantList>

#include <memory>

class Database;

// The statements the program runs for the benchmark's operations, asked of the program's own code
// (its commands, its database's conditions, its view statements and its keys), so that the floor
// runs exactly what the program runs. They are made over a scratch copy of the people table's
// schema, with the program's keys prepared there as on any file of its own.
struct ProgramStatements
{
    // Takes the people table's schema from the file. Needs a QCoreApplication.
    explicit ProgramStatements(const QString& peopleFile);
    ~ProgramStatements();
    ProgramStatements(const ProgramStatements&) = delete;
    ProgramStatements& operator=(const ProgramStatements&) = delete;

    // The commands.
    QString add;
    QString editName;
    QString editAge;
    QString editJop;
    QString editMore;
    QString deleteByName;
    QString deleteAll;

    // What a view reads: its row count, a page from either end (bound: the view's parameters,
    // LIMIT, OFFSET) and, in rowid order, a page from a rowid on (bound: the rowid, LIMIT); a
    // row's order key (bound: the view's parameters, the rowid), the order key and rowid of the
    // row at a position, as a position mark (bound: the view's parameters, the position), and a
    // page from the row with that key and rowid on (bound: the view's parameters, the key in the
    // name order, the rowid, LIMIT, OFFSET).
    struct ViewStatements
    {
        QString count;
        QString page;
        QString pageFromEnd;
        QString pageFromRowid;
        QString key;
        QString mark;
        QString pageFromMark;
    };
    ViewStatements table;      // the file's own view, as at start-up
    ViewStatements sorted;     // Sort by name
    ViewStatements search;     // Search, bound: the name
    ViewStatements searchMore; // Search More, bound: the name and the age

    // The keys: whether they are current, making them all, bringing them up to date.
    SqliteTextKeys::CheckStatements keysCheck;
    SqliteTextKeys::BuildStatements keysBuild;
    SqliteTextKeys::UpdateStatements keysUpdate;
    // Emptying the keys and the change log after deleteAll, run with the triggers off.
    QStringList keysAllRowsDeleted;
    QString keysIdentity;
    // Whether the program orders names by their equality keys (the order collator is the root
    // order), and keeps no order keys of their own.
    bool orderIsRootOrder = false;

    // What the program's own people_equal makes of two values.
    bool programEquals(const QVariant& a, const QVariant& b) const;

private:
    QString m_scratch;
    std::unique_ptr<Database> m_database;
};
