#pragma once

#include "ViewDialect.h"

// How the server engine writes a view's conditions and order. A text compared as people read it
// is compared under the nondeterministic collation people_equal, which an index on the names
// serves; a NULL value is found with IS NULL, which equality never matches. The server puts
// NULLs last in ascending order unless told otherwise, so each term says where they go.
class PostgresViewDialect : public ViewDialect
{
public:
    QString condition(const View::Condition& condition, const QString& quotedColumn,
                      QVariantList& bound) const override;
    QString orderTerm(const QString& expression, bool descending) const override;
};
