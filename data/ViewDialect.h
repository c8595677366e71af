#pragma once

#include "View.h"

#include <QString>
#include <QVariantList>

// How one engine writes the parts of a view that its SQL says its own way: the placeholder of a
// bound value, a condition on a column, a match of a value where NULL matches NULL, and a term of
// the order with the rows without a value first in ascending order (last in descending), as the
// views show them on every engine. Each is written in its final form as the statement is put
// together; nothing rewrites a statement afterwards. Everything else the statements of a view
// need is common to both engines' SQL. Made by the engine for one table as it is at that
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

    // The placeholder of the statement's bound value of that number, counted from 1 in the
    // order the values are bound, which is the order the placeholders stand in.
    virtual QString placeholder(qsizetype number) const = 0;
    // The condition on the column, quoted as statements name it; the values it binds, one for
    // each placeholder in it, are appended to bound, which holds the statement's values bound
    // before it.
    virtual QString condition(const View::Condition& condition, const QString& quotedColumn,
                              QVariantList& bound) const = 0;
    // That the expression holds the value as the view's order ties values, a NULL matching the
    // NULLs; its value, if it binds one, is appended to bound.
    virtual QString sameAs(const QString& expression, const QVariant& value,
                           QVariantList& bound) const = 0;
    virtual QString orderTerm(const QString& expression, bool descending) const = 0;
};
