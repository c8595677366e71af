#pragma once

#include "Press.h"

#include <QString>

#include <optional>

class Database;

// The buttons that change the people table. Each runs on the database's thread from its press
// alone. Rows are matched by value over the whole table, whatever the view shows; each command
// then asks for a reload with the view unchanged, by returning it, or for nothing at all when
// there is no current record to act on. A failing step throws DataError: the statements already
// run stay applied and the reload is skipped.
namespace MaintenanceCommands {

std::optional<View> addClick(const Press& press, const Database& database);       // "Add"
std::optional<View> editClick(const Press& press, const Database& database);      // "Edit"
std::optional<View> editMoreClick(const Press& press, const Database& database);  // "Edit More"
std::optional<View> deleteClick(const Press& press, const Database& database);    // "Delete"
std::optional<View> deleteAllClick(const Press& press, const Database& database); // "Delete All"

// The statements the buttons run, with the conditions the database makes for matching a value.
QString addStatement();                                                 // bound: Name, Age, Jop
QString editStatement(const Database& database, const QString& column); // bound: new, current
QString editMoreStatement(const Database& database); // bound: Name, Age, Jop, current Name
QString deleteStatement(const Database& database);   // bound: current Name
QString deleteAllStatement();

} // namespace MaintenanceCommands
