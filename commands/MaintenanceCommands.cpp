#include "MaintenanceCommands.h"

#include "Database.h"
#include "PeopleTable.h"

namespace MaintenanceCommands {

namespace {

// Without a current record the commands that act on it do nothing at all.
bool hasCurrentRecord(const Press& press)
{
    return press.current.AbsolutePosition() != -1;
}

QVariant currentValue(const Press& press, const QString& column)
{
    if (!hasCurrentRecord(press))
        return {};
    return press.current.Fields(column).Value();
}

QStringList peopleColumns()
{
    return PeopleTable::columns();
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
    database.apply(addChange(press));
    return press.view;
}

std::optional<View> editClick(const Press& press, const Database& database)
{
    if (!hasCurrentRecord(press))
        return std::nullopt;
    // The three columns are changed one after another, each committed on its own.
    const QList<Change> changes = editChanges(press);
    QStringList changed;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const QString& column = changes.at(i).matchColumn;
        try {
            database.apply(changes.at(i));
        } catch (const DataError& error) {
            QStringList notChanged;
            for (qsizetype j = i + 1; j < changes.size(); ++j)
                notChanged.append(changes.at(j).matchColumn);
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
    database.apply(editMoreChange(press));
    return press.view;
}

std::optional<View> deleteClick(const Press& press, const Database& database)
{
    if (!hasCurrentRecord(press))
        return std::nullopt;
    database.apply(deleteChange(press));
    return press.view;
}

std::optional<View> deleteAllClick(const Press& press, const Database& database)
{
    database.apply(Change::deleteAll());
    return press.view;
}

Change addChange(const Press& press)
{
    return Change::insert(peopleColumns(),
                          {fieldText(press.Text1), fieldText(press.Text2), fieldText(press.Text3)});
}

QList<Change> editChanges(const Press& press)
{
    const QVariantList typed{fieldText(press.Text1), fieldText(press.Text2),
                             fieldText(press.Text3)};
    QList<Change> changes;
    const QStringList columns = peopleColumns();
    for (qsizetype i = 0; i < columns.size(); ++i)
        changes.append(Change::update({columns.at(i)}, {typed.at(i)}, columns.at(i),
                                      currentValue(press, columns.at(i))));
    return changes;
}

Change editMoreChange(const Press& press)
{
    const QString name = PeopleTable::name();
    return Change::update(peopleColumns(),
                          {fieldText(press.Text1), fieldText(press.Text2), fieldText(press.Text3)},
                          name, currentValue(press, name));
}

Change deleteChange(const Press& press)
{
    const QString name = PeopleTable::name();
    return Change::deleteWhere(name, currentValue(press, name));
}

} // namespace MaintenanceCommands
