#include "MaintenanceCommands.h"

#include "Database.h"

namespace MaintenanceCommands {

namespace {

// Without a current record the commands that act on it do nothing at all.
bool hasCurrentRecord(const Press& press)
{
    return press.current.AbsolutePosition() != -1;
}

QVariant currentValue(const Press& press, const QString& column)
{
    return press.current.Fields(column).Value();
}

} // namespace

// Rows are matched by the database's rule for equal texts: letter case ignored in every script,
// accents counted. A NULL written by another program matches the NULL the user picked.

std::optional<View> addClick(const Press& press, const Database& database)
{
    const QVariant name = fieldText(press.Text1);
    const QVariant age = fieldText(press.Text2);
    const QVariant jop = fieldText(press.Text3);
    database.Execute(addStatement(), {name, age, jop});
    return press.view;
}

std::optional<View> editClick(const Press& press, const Database& database)
{
    if (!hasCurrentRecord(press))
        return std::nullopt;
    const QVariant newName = fieldText(press.Text1);
    const QVariant currentName = currentValue(press, QStringLiteral("Name"));
    database.Execute(editStatement(database, QStringLiteral("Name")), {newName, currentName});
    const QVariant newAge = fieldText(press.Text2);
    const QVariant currentAge = currentValue(press, QStringLiteral("Age"));
    database.Execute(editStatement(database, QStringLiteral("Age")), {newAge, currentAge});
    const QVariant newJop = fieldText(press.Text3);
    const QVariant currentJop = currentValue(press, QStringLiteral("Jop"));
    database.Execute(editStatement(database, QStringLiteral("Jop")), {newJop, currentJop});
    return press.view;
}

std::optional<View> editMoreClick(const Press& press, const Database& database)
{
    if (!hasCurrentRecord(press))
        return std::nullopt;
    const QVariant newName = fieldText(press.Text1);
    const QVariant newAge = fieldText(press.Text2);
    const QVariant newJop = fieldText(press.Text3);
    const QVariant currentName = currentValue(press, QStringLiteral("Name"));
    database.Execute(editMoreStatement(database), {newName, newAge, newJop, currentName});
    return press.view;
}

std::optional<View> deleteClick(const Press& press, const Database& database)
{
    if (!hasCurrentRecord(press))
        return std::nullopt;
    const QVariant currentName = currentValue(press, QStringLiteral("Name"));
    database.Execute(deleteStatement(database), {currentName});
    return press.view;
}

std::optional<View> deleteAllClick(const Press& press, const Database& database)
{
    database.Execute(deleteAllStatement());
    return press.view;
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
