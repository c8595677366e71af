#include "ViewCommands.h"

#include "FormControls.h"

namespace ViewCommands {

void sortByNameClick(const FormControls& form)
{
    form.Data1.setRecordSource(sortByNameView());
    reload(form);
}

void showAllClick(const FormControls& form)
{
    form.Data1.setRecordSource(showAllView());
    reload(form);
}

void searchClick(const FormControls& form)
{
    form.Data1.setRecordSource(searchView(form.Data1.Database(), fieldText(form.Text4)));
    reload(form);
}

void searchMoreClick(const FormControls& form)
{
    form.Data1.setRecordSource(
        searchMoreView(form.Data1.Database(), fieldText(form.Text4), fieldText(form.Text5)));
    reload(form);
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
