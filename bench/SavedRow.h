#pragma once

#include <QList>
#include <QString>

class Connection;

// A saved row of the people table, to put back after a destructive operation.
struct SavedRow
{
    qint64 rowid;
    QString name;
    QString age;
    QString jop;

    // The rows with that name, in rowid order.
    static QList<SavedRow> named(const Connection& db, const QString& name);
    // Puts the rows back under their rowids, in one transaction.
    static void putBack(const Connection& db, const QList<SavedRow>& rows);
    // Undoes the benchmark's Edit of the given values: every value it wrote is one no generated
    // row has, so it maps back exactly.
    static void undoEdit(const Connection& db, const QString& name, const QString& age,
                         const QString& jop);
};
