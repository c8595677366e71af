/*
 * Copies rows of Table1 into memory with their rowids and later restores them, each restoration in
 * one transaction. The rowid ties the two steps together: putBack replaces whatever row holds it
 * now, so a row comes back whether it was deleted or only changed.
 */
#include "SavedRow.h"

#include "PeopleData.h"
#include "Sqlite.h"

QList<SavedRow> SavedRow::named(const Connection& db, const QString& name)
{
    QList<SavedRow> saved;
    for (const QVariantList& row :
         db.rows("SELECT rowid, Name, Age, Jop FROM Table1 WHERE Name = ? ORDER BY rowid", {name}))
        saved.append({row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toString(),
                      row.at(3).toString()});
    return saved;
}

void SavedRow::putBack(const Connection& db, const QList<SavedRow>& rows)
{
    db.execute("BEGIN");
    for (const SavedRow& row : rows) {
        // Inserting under a rowid still in use would fail; deleting a missing row does nothing.
        db.execute("DELETE FROM Table1 WHERE rowid = ?", {row.rowid});
        db.execute("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES (?, ?, ?, ?)",
                   {row.rowid, row.name, row.age, row.jop});
    }
    db.execute("COMMIT");
}

void SavedRow::undoEdit(const Connection& db, const QString& name, const QString& age,
                        const QString& jop)
{
    db.execute("BEGIN");
    // Each column is matched by its own marker.
    db.execute("UPDATE Table1 SET Name = ? WHERE Name = ?", {name, PeopleData::editedName});
    db.execute("UPDATE Table1 SET Age = ? WHERE Age = ?", {age, PeopleData::editedAge});
    db.execute("UPDATE Table1 SET Jop = ? WHERE Jop = ?", {jop, PeopleData::editedJop});
    db.execute("COMMIT");
}
