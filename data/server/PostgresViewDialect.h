#pragma once

#include "ViewDialect.h"

// How the server engine writes a view's conditions and order. Its placeholders are numbered, $1,
// $2, ... A text compared as people read it is compared under the nondeterministic collation
// people_equal, which an index on the names serves; a NULL value is found with IS NULL, which
// equality never matches, and binds nothing, and any other with =, which an index can serve. The
// server puts NULLs last in ascending order unless told otherwise, so each term says where they
// go.
class PostgresViewDialect : public ViewDialect
{
public:
    QString placeholder(qsizetype number) const override;
    QString condition(const View::Condition& condition, const QString& quotedColumn,
                      QVariantList& bound) const override;
    QString sameAs(const QString& expression, const QVariant& value,
                   QVariantList& bound) const override;
    QString orderTerm(const QString& expression, bool descending) const override;
};
