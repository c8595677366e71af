#pragma once

#include "View.h"

class Database;
struct FormControls;

// The buttons that choose what the grid shows. Each replaces the record source's view and reloads;
// none changes the database. The search texts are read when the button is pressed and bound as
// parameters, so later typing does not change the view.
namespace ViewCommands {

void sortByNameClick(const FormControls& form); // "Sort by name"
void showAllClick(const FormControls& form);    // "Show all"
void searchClick(const FormControls& form);     // "Search "
void searchMoreClick(const FormControls& form); // "Search More"

// The views the buttons show, with the conditions the database makes for matching a value.
View sortByNameView();
View showAllView();
View searchView(const Database& database, const QVariant& name);
View searchMoreView(const Database& database, const QVariant& name, const QVariant& age);

} // namespace ViewCommands
