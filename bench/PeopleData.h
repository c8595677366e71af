#pragma once

#include <QString>

// The generated people tables: varied names, ages and jobs, every name unique except a few that
// recur, at fixed fractions of the table, so that the same inputs select the same handful of rows
// at every size.
namespace PeopleData {

struct Person
{
    QString name;
    QString age;
    QString jop;
};

// The name of five rows, at 10%, 30%, 50%, 70% and 90% of the table; three of them are 41.
inline const QString recurringName = QStringLiteral("Dana Whitfield");
inline const QString recurringAge = QStringLiteral("41");
// A name no generated row has.
inline const QString newName = QStringLiteral("Zoe Newcomer");
// What the benchmark's Edit and cell edit write: values no generated row has, so that every
// change maps back exactly.
inline const QString editedName = QStringLiteral("Edited Name");
inline const QString editedAge = QStringLiteral("200");
inline const QString editedJop = QStringLiteral("Edited Job");

// The row at the 0-based position (rowid = position + 1) of a table of the given size.
Person personAt(int position, int rows);
// The position of the row the commands act on: the middle row named recurringName.
int currentPosition(int rows);

// Who made the file: the program (its own schema, and the keys it keeps beside the table, made by
// the program's own code as its first open would), or another program such as the sqlite3 tool
// (a table without column types or collations, no index, no keys).
enum class Origin { Program, Elsewhere };

// Creates the people table of the given size in one transaction with SQLite's C API; for a file
// of the program's, then makes its keys through the program's record source. Needs a
// QCoreApplication.
void generate(const QString& path, int rows, Origin origin = Origin::Program);

} // namespace PeopleData
