#include "MaintenanceCommands.h"

#include "FormControls.h"

namespace MaintenanceCommands {

namespace {

// Without a current record the commands that act on it do nothing at all.
bool hasCurrentRecord(const FormControls& form)
{
    return form.Data1.Recordset().AbsolutePosition() != -1;
}

QVariant currentValue(const FormControls& form, const QString& column)
{
    return form.Data1.Recordset().Fields(column).Value();
}

} // namespace

// Rows are matched by the database's rule for equal texts: letter case ignored in every script,
// accents counted. A NULL written by another program matches the NULL the user picked.

void addClick(const FormControls& form)
{
    Database& database = form.Data1.Database();
    const QVariant name = fieldText(form.Text1);
    const QVariant age = fieldText(form.Text2);
    const QVariant jop = fieldText(form.Text3);
    database.Execute(QStringLiteral("INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)"),
                     {name, age, jop});
    reload(form);
}

void editClick(const FormControls& form)
{
    if (!hasCurrentRecord(form))
        return;
    Database& database = form.Data1.Database();
    const QVariant newName = fieldText(form.Text1);
    const QVariant currentName = currentValue(form, QStringLiteral("Name"));
    database.Execute(QStringLiteral("UPDATE Table1 SET Name = ? WHERE ") +
                         database.textEquals(QStringLiteral("Name")),
                     {newName, currentName});
    const QVariant newAge = fieldText(form.Text2);
    const QVariant currentAge = currentValue(form, QStringLiteral("Age"));
    database.Execute(QStringLiteral("UPDATE Table1 SET Age = ? WHERE ") +
                         database.textEquals(QStringLiteral("Age")),
                     {newAge, currentAge});
    const QVariant newJop = fieldText(form.Text3);
    const QVariant currentJop = currentValue(form, QStringLiteral("Jop"));
    database.Execute(QStringLiteral("UPDATE Table1 SET Jop = ? WHERE ") +
                         database.textEquals(QStringLiteral("Jop")),
                     {newJop, currentJop});
    reload(form);
}

void editMoreClick(const FormControls& form)
{
    if (!hasCurrentRecord(form))
        return;
    Database& database = form.Data1.Database();
    const QVariant newName = fieldText(form.Text1);
    const QVariant newAge = fieldText(form.Text2);
    const QVariant newJop = fieldText(form.Text3);
    const QVariant currentName = currentValue(form, QStringLiteral("Name"));
    database.Execute(QStringLiteral("UPDATE Table1 SET Name = ?, Age = ?, Jop = ? WHERE ") +
                         database.textEquals(QStringLiteral("Name")),
                     {newName, newAge, newJop, currentName});
    reload(form);
}

void deleteClick(const FormControls& form)
{
    if (!hasCurrentRecord(form))
        return;
    Database& database = form.Data1.Database();
    const QVariant currentName = currentValue(form, QStringLiteral("Name"));
    database.Execute(QStringLiteral("DELETE FROM Table1 WHERE ") +
                         database.textEquals(QStringLiteral("Name")),
                     {currentName});
    reload(form);
}

void deleteAllClick(const FormControls& form)
{
    form.Data1.Database().Execute(QStringLiteral("DELETE FROM Table1"));
    reload(form);
}

} // namespace MaintenanceCommands
