#pragma once

#include "View.h"

#include <QString>
#include <QVariantList>

// How one engine writes the parts of a view that its SQL says its own way: a condition on a
// column, and a term of the order with the rows without a value first in ascending order (last
// in descending), as the views show them on every engine. Everything else the statements of a
// view need is common to both engines' SQL. Made by the engine for one table as it is at that
// moment, and never changed afterwards, so it can be used on any thread.
class ViewDialect
{
public:
    virtual ~ViewDialect() = default;
    ViewDialect() = default;
    ViewDialect(const ViewDialect&) = delete;
    ViewDialect& operator=(const ViewDialect&) = delete;

    // A name in double quotes, as both engines quote names.
    static QString quoted(const QString& name)
    {
        QString text = name;
        text.replace(u'"', QStringLiteral("\"\""));
        return u'"' + text + u'"';
    }

    // The condition on the column, quoted as statements name it; the values it binds, one for
    // each "?" in it, are appended to bound.
    virtual QString condition(const View::Condition& condition, const QString& quotedColumn,
                              QVariantList& bound) const = 0;
    virtual QString orderTerm(const QString& expression, bool descending) const = 0;
};
