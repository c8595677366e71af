#include "PostgresViewDialect.h"

QString PostgresViewDialect::condition(const View::Condition& condition,
                                       const QString& quotedColumn, QVariantList& bound) const
{
    if (!condition.value.isValid())
        return QStringLiteral("%1 IS NULL").arg(quotedColumn);
    if (condition.comparison == View::Comparison::Exactly) {
        bound.append(condition.value);
        return QStringLiteral("%1 = ?").arg(quotedColumn);
    }
    // The columns are text: the value is compared as text, whatever it was typed as.
    bound.append(condition.value.typeId() == QMetaType::QString
                     ? condition.value
                     : QVariant(condition.value.toString()));
    return QStringLiteral("%1 COLLATE people_equal = ?").arg(quotedColumn);
}

QString PostgresViewDialect::orderTerm(const QString& expression, bool descending) const
{
    return descending ? expression + QStringLiteral(" DESC NULLS LAST")
                      : expression + QStringLiteral(" NULLS FIRST");
}
