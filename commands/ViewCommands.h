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

// The views the buttons show, with the conditions the database makes for matching a value.
View sortByNameView();
View showAllView();
View searchView(const Database& database, const QVariant& name);
View searchMoreView(const Database& database, const QVariant& name, const QVariant& age);

} // namespace ViewCommands
