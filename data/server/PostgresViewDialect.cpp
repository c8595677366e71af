/*
 * Writes SQL fragments and, where a fragment compares with a value, appends that value to the
 * caller's list first, so that the list's new size is the placeholder's number. The list must hold
 * the statement's values alone, in order: with two bound already, the next comparison uses $3.
 */
#include "PostgresViewDialect.h"

QString PostgresViewDialect::placeholder(qsizetype number) const
{
    return QStringLiteral("$%1").arg(number);
}

QString PostgresViewDialect::condition(const View::Condition& condition,
                                       const QString& quotedColumn, QVariantList& bound) const
{
    if (!condition.value.isValid())
        return QStringLiteral("%1 IS NULL").arg(quotedColumn);
    if (condition.comparison == View::Comparison::Exactly)
        return sameAs(quotedColumn, condition.value, bound);
    // The columns are text: the value is compared as text, whatever it was typed as.
    bound.append(condition.value.typeId() == QMetaType::QString
                     ? condition.value
                     : QVariant(condition.value.toString()));
    return QStringLiteral("%1 COLLATE people_equal = %2")
        .arg(quotedColumn, placeholder(bound.size()));
}

QString PostgresViewDialect::sameAs(const QString& expression, const QVariant& value,
                                    QVariantList& bound) const
{
    if (!value.isValid())
        return QStringLiteral("%1 IS NULL").arg(expression);
    bound.append(value);
    return QStringLiteral("%1 = %2").arg(expression, placeholder(bound.size()));
}

QString PostgresViewDialect::orderTerm(const QString& expression, bool descending) const
{
    // NULL ranks below every text in both directions, so reversing the order moves the NULLs to
    // the other end.
    return descending ? expression + QStringLiteral(" DESC NULLS LAST")
                      : expression + QStringLiteral(" NULLS FIRST");
}
