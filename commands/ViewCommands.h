#pragma once

#include "Press.h"
#include "View.h"

#include <optional>

class Database;

// The buttons that choose what the grid shows. Each returns the record source's new view, which
// is reloaded; none changes the database. The search texts are those of the press, bound as
// parameters, so later typing does not change the view.
namespace ViewCommands {

std::optional<View> sortByNameClick(const Press& press, const Database& database); // "Sort by name"
std::optional<View> showAllClick(const Press& press, const Database& database);    // "Show all"
std::optional<View> searchClick(const Press& press, const Database& database);     // "Search "
std::optional<View> searchMoreClick(const Press& press, const Database& database); // "Search More"

// The views the buttons show: the three columns in the name order, the whole table, and the
// rows whose Name (and Age) equal the values as people read them.
View sortByNameView();
View showAllView();
View searchView(const QVariant& name);
View searchMoreView(const QVariant& name, const QVariant& age);

} // namespace ViewCommands
