#include "ViewCommands.h"

#include "Database.h"

namespace ViewCommands {

std::optional<View> sortByNameClick(const Press& /*press*/, const Database& /*database*/)
{
    return sortByNameView();
}

std::optional<View> showAllClick(const Press& /*press*/, const Database& /*database*/)
{
    return showAllView();
}

std::optional<View> searchClick(const Press& press, const Database& database)
{
    return searchView(database, fieldText(press.Text4));
}

std::optional<View> searchMoreClick(const Press& press, const Database& database)
{
    return searchMoreView(database, fieldText(press.Text4), fieldText(press.Text5));
}

View sortByNameView()
{
    return View(QStringLiteral("Select Name,Age,Jop From Table1 Order by name"));
}

View showAllView()
{
    return View(QStringLiteral("Select * From Table1"));
}

View searchView(const Database& database, const QVariant& name)
{
    return View(QStringLiteral("Select * From Table1 Where ") +
                    database.textEquals(QStringLiteral("Name")),
                {name});
}

View searchMoreView(const Database& database, const QVariant& name, const QVariant& age)
{
    return View(QStringLiteral("Select * From Table1 Where %1 And %2")
                    .arg(database.textEquals(QStringLiteral("Name")),
                         database.textEquals(QStringLiteral("Age"))),
                {name, age});
}

} // namespace ViewCommands
