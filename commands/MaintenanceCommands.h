#pragma once

#include "Change.h"
#include "Press.h"

#include <QList>
#include <QString>

#include <optional>

class Database;

// The buttons that change the people table. Each runs on the database's thread from its press
// alone. Rows are matched by value over the whole table, whatever the view shows; each command
// then asks for a reload with the view unchanged, by returning it, or for nothing at all when
// there is no current record to act on. Each describes its change as a value; the database's
// engine writes the statement. A failing step throws DataError: the statements already
// run stay applied and the reload is skipped.
namespace MaintenanceCommands {

std::optional<View> addClick(const Press& press, const Database& database);       // "Add"
std::optional<View> editClick(const Press& press, const Database& database);      // "Edit"
std::optional<View> editMoreClick(const Press& press, const Database& database);  // "Edit More"
std::optional<View> deleteClick(const Press& press, const Database& database);    // "Delete"
std::optional<View> deleteAllClick(const Press& press, const Database& database); // "Delete All"

// The changes the buttons make, from the press: the typed values, and the current record's
// values that pick the rows.
Change addChange(const Press& press);
QList<Change> editChanges(const Press& press); // Name, then Age, then Jop
Change editMoreChange(const Press& press);
Change deleteChange(const Press& press);

} // namespace MaintenanceCommands
