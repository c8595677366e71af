#pragma once

#include "ViewDialect.h"

// How the file engine writes a view's conditions and order. A text compared as people read it
// goes through the registered people_equal() function; the people table's names through their
// kept keys when there are any, with the condition the keys give for that. SQLite puts NULLs
// first in ascending order and last in descending order by itself, and its IS matches a NULL
// with a bound value as with any other.
class SqliteViewDialect : public ViewDialect
{
public:
    // nameEquals: the condition, with one "?", that the keyed column equals a value as people
    // read it, or empty when it has no keys; withFunctions: whether people_equal() is registered
    // on the connection.
    SqliteViewDialect(QString keyedColumn, QString nameEquals, bool withFunctions);

    QString placeholder(qsizetype number) const override;
    QString condition(const View::Condition& condition, const QString& quotedColumn,
                      QVariantList& bound) const override;
    QString sameAs(const QString& expression, const QVariant& value,
                   QVariantList& bound) const override;
    QString orderTerm(const QString& expression, bool descending) const override;

private:
    QString m_keyedColumn;
    QString m_nameEquals;
    bool m_withFunctions;
};
