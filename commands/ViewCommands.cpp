/*
 * Turns a button press into the view to show next, without running anything on the database. Each
 * click handler hands over to a builder that needs no press, and always returns a view, never an
 * empty optional.
 */
#include "ViewCommands.h"

#include "PeopleTable.h"

namespace ViewCommands {

std::optional<View> sortByNameClick(const Press& /*press*/, const Database& /*database*/)
{
    return sortByNameView();
}

std::optional<View> showAllClick(const Press& /*press*/, const Database& /*database*/)
{
    return showAllView();
}

std::optional<View> searchClick(const Press& press, const Database& /*database*/)
{
    // A blank field still makes a condition, on the empty text, rather than dropping the filter.
    return searchView(fieldText(press.Text4));
}

std::optional<View> searchMoreClick(const Press& press, const Database& /*database*/)
{
    return searchMoreView(fieldText(press.Text4), fieldText(press.Text5));
}

View sortByNameView()
{
    // The three columns only, whatever else another program added to the table.
    return View::of(PeopleTable::table(), PeopleTable::columns(), {}, {{PeopleTable::name()}});
}

View showAllView()
{
    // Names no columns, conditions or order, unlike the sorted view.
    return View::of(PeopleTable::table());
}

View searchView(const QVariant& name)
{
    return View::of(PeopleTable::table(), {},
                    {{PeopleTable::name(), View::Comparison::AsPeopleRead, name}});
}

View searchMoreView(const QVariant& name, const QVariant& age)
{
    // With "Ann" and a blank age, both conditions are still passed, the second comparing age with
    // empty text.
    return View::of(PeopleTable::table(), {},
                    {{PeopleTable::name(), View::Comparison::AsPeopleRead, name},
                     {PeopleTable::age(), View::Comparison::AsPeopleRead, age}});
}

} // namespace ViewCommands
