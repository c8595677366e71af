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
    database.Execute(addStatement(), {name, age, jop});
    reload(form);
}

void editClick(const FormControls& form)
{
    if (!hasCurrentRecord(form))
        return;
    Database& database = form.Data1.Database();
    const QVariant newName = fieldText(form.Text1);
    const QVariant currentName = currentValue(form, QStringLiteral("Name"));
    database.Execute(editStatement(database, QStringLiteral("Name")), {newName, currentName});
    const QVariant newAge = fieldText(form.Text2);
    const QVariant currentAge = currentValue(form, QStringLiteral("Age"));
    database.Execute(editStatement(database, QStringLiteral("Age")), {newAge, currentAge});
    const QVariant newJop = fieldText(form.Text3);
    const QVariant currentJop = currentValue(form, QStringLiteral("Jop"));
    database.Execute(editStatement(database, QStringLiteral("Jop")), {newJop, currentJop});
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
    database.Execute(editMoreStatement(database), {newName, newAge, newJop, currentName});
    reload(form);
}

void deleteClick(const FormControls& form)
{
    if (!hasCurrentRecord(form))
        return;
    Database& database = form.Data1.Database();
    const QVariant currentName = currentValue(form, QStringLiteral("Name"));
    database.Execute(deleteStatement(database), {currentName});
    reload(form);
}

void deleteAllClick(const FormControls& form)
{
    form.Data1.Database().Execute(deleteAllStatement());
    reload(form);
}

QString addStatement()
{
    return QStringLiteral("INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)");
}

QString editStatement(const Database& database, const QString& column)
{
    return QStringLiteral("UPDATE Table1 SET %1 = ? WHERE ").arg(column) +
           database.textEquals(column);
}

QString editMoreStatement(const Database& database)
{
    return QStringLiteral("UPDATE Table1 SET Name = ?, Age = ?, Jop = ? WHERE ") +
           database.textEquals(QStringLiteral("Name"));
}

QString deleteStatement(const Database& database)
{
    return QStringLiteral("DELETE FROM Table1 WHERE ") +
           database.textEquals(QStringLiteral("Name"));
}

QString deleteAllStatement()
{
    return QStringLiteral("DELETE FROM Table1");
}

} // namespace MaintenanceCommands
