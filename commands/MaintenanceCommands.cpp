#include "MaintenanceCommands.h"

#include "Database.h"

#include <array>
#include <utility>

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

// Edit's failure with which of its columns were changed before it, or by it, and which not.
DataError withWhatEditChanged(const DataError& error, QStringList changed, const QString& failed,
                              QStringList notChanged)
{
    std::optional<QString> unknown;
    if (error.change() == DataError::Change::Written)
        changed.append(failed);
    else if (error.change() == DataError::Change::Unknown)
        unknown = failed;
    else
        notChanged.prepend(failed);
    // A failure before anything was written needs no word on the columns.
    if (changed.isEmpty() && !unknown)
        return error;
    const auto listed = [](const QStringList& columns) {
        QStringList plural;
        for (const QString& column : columns)
            plural.append(QObject::tr("the %1s").arg(column));
        if (plural.size() < 2)
            return plural.join(QString());
        return plural.mid(0, plural.size() - 1).join(QStringLiteral(", ")) + QObject::tr(" and ") +
               plural.last();
    };
    // The columns are named in the plural, as the rows they stand for: "the Ages were".
    QStringList parts;
    if (!changed.isEmpty())
        parts.append(QObject::tr("%1 were changed").arg(listed(changed)));
    if (unknown)
        parts.append(QObject::tr("whether %1 were changed is not known").arg(listed({*unknown})));
    if (!notChanged.isEmpty())
        parts.append(QObject::tr("%1 were not").arg(listed(notChanged)));
    QString sentence = parts.join(QStringLiteral(", ")) + u'.';
    sentence[0] = sentence.at(0).toUpper();
    const QString explanation =
        error.explanation().isEmpty() ? sentence : error.explanation() + u' ' + sentence;
    return error.explained(explanation);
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
    // The three columns are changed one after another, each committed on its own.
    const std::array<std::pair<QString, QVariant>, 3> changes{{
        {QStringLiteral("Name"), fieldText(press.Text1)},
        {QStringLiteral("Age"), fieldText(press.Text2)},
        {QStringLiteral("Jop"), fieldText(press.Text3)},
    }};
    QStringList changed;
    for (qsizetype i = 0; i < qsizetype(changes.size()); ++i) {
        const auto& [column, value] = changes.at(size_t(i));
        try {
            database.Execute(editStatement(database, column), {value, currentValue(press, column)});
        } catch (const DataError& error) {
            QStringList notChanged;
            for (qsizetype j = i + 1; j < qsizetype(changes.size()); ++j)
                notChanged.append(changes.at(size_t(j)).first);
            throw withWhatEditChanged(error, changed, column, notChanged);
        }
        changed.append(column);
    }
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
