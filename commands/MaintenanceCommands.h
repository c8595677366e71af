#pragma once

#include <QString>

class Database;
struct FormControls;

// The buttons that change the people table. Rows are matched by value over the whole table,
// whatever the view shows; each command then reloads with the view unchanged. A failing step
// throws DataError: the statements already run stay applied and the reload is skipped.
namespace MaintenanceCommands {

void addClick(const FormControls& form);       // "Add"
void editClick(const FormControls& form);      // "Edit"
void editMoreClick(const FormControls& form);  // "Edit More"
void deleteClick(const FormControls& form);    // "Delete"
void deleteAllClick(const FormControls& form); // "Delete All"

// The statements the buttons run, with the conditions the database makes for matching a value.
QString addStatement();                                                 // bound: Name, Age, Jop
QString editStatement(const Database& database, const QString& column); // bound: new, current
QString editMoreStatement(const Database& database); // bound: Name, Age, Jop, current Name
QString deleteStatement(const Database& database);   // bound: current Name
QString deleteAllStatement();

} // namespace MaintenanceCommands
