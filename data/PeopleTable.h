#pragma once

#include <QString>
#include <QStringList>

// The table the program keeps its people in, and its columns, as the program spells them in
// every statement it writes. Functions rather than constants, so that a view made while other
// globals are still being set up never reads an empty name.
namespace PeopleTable {

inline QString table()
{
    return QStringLiteral("Table1");
}

inline QString name()
{
    return QStringLiteral("Name");
}

inline QString age()
{
    return QStringLiteral("Age");
}

inline QString jop()
{
    return QStringLiteral("Jop");
}

// The columns in the order the table declares them.
inline QStringList columns()
{
    return {name(), age(), jop()};
}

} // namespace PeopleTable
