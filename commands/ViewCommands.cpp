#include "ViewCommands.h"

#include "FormControls.h"

namespace ViewCommands {

void sortByNameClick(const FormControls& form)
{
    form.Data1.setRecordSource(
        View(QStringLiteral("Select Name,Age,Jop From Table1 Order by name")));
    reload(form);
}

void showAllClick(const FormControls& form)
{
    form.Data1.setRecordSource(View(QStringLiteral("Select * From Table1")));
    reload(form);
}

void searchClick(const FormControls& form)
{
    const QVariant name = fieldText(form.Text4);
    const Database& database = form.Data1.Database();
    form.Data1.setRecordSource(View(QStringLiteral("Select * From Table1 Where ") +
                                        database.textEquals(QStringLiteral("Name")),
                                    {name}));
    reload(form);
}

void searchMoreClick(const FormControls& form)
{
    const QVariant name = fieldText(form.Text4);
    const QVariant age = fieldText(form.Text5);
    const Database& database = form.Data1.Database();
    form.Data1.setRecordSource(View(QStringLiteral("Select * From Table1 Where %1 And %2")
                                        .arg(database.textEquals(QStringLiteral("Name")),
                                             database.textEquals(QStringLiteral("Age"))),
                                    {name, age}));
    reload(form);
}

} // namespace ViewCommands
