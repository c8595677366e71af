#pragma once

struct FormControls;

// The buttons that choose what the grid shows. Each replaces the record source's view and reloads;
// none changes the database. The search texts are read when the button is pressed and bound as
// parameters, so later typing does not change the view.
namespace ViewCommands {

void sortByNameClick(const FormControls& form); // "Sort by name"
void showAllClick(const FormControls& form);    // "Show all"
void searchClick(const FormControls& form);     // "Search "
void searchMoreClick(const FormControls& form); // "Search More"

} // namespace ViewCommands
