#include "SqliteViewDialect.h"

#include "SqliteTextKeys.h"

SqliteViewDialect::SqliteViewDialect(QString keyedColumn, QString nameEquals, bool withFunctions)
    : m_keyedColumn(std::move(keyedColumn)), m_nameEquals(std::move(nameEquals)),
      m_withFunctions(withFunctions)
{
}

QString SqliteViewDialect::placeholder(qsizetype /*number*/) const
{
    // SQLite numbers plain placeholders in the order they stand in, which is the binding order.
    return QStringLiteral("?");
}

QString SqliteViewDialect::condition(const View::Condition& condition, const QString& quotedColumn,
                                     QVariantList& bound) const
{
    bound.append(condition.value);
    // Whatever collation the column was declared with; IS, as NULL is then a value like any.
    if (condition.comparison == View::Comparison::Exactly)
        return QStringLiteral("%1 IS ? COLLATE BINARY").arg(quotedColumn);
    if (!m_nameEquals.isEmpty() &&
        condition.column.compare(m_keyedColumn, Qt::CaseInsensitive) == 0)
        return m_nameEquals;
    if (!m_withFunctions)
        return QStringLiteral("%1 = ?").arg(quotedColumn);
    return QStringLiteral("%1(%2, ?)")
        .arg(QLatin1String(SqliteTextKeys::equalFunction), quotedColumn);
}

QString SqliteViewDialect::sameAs(const QString& expression, const QVariant& value,
                                  QVariantList& bound) const
{
    bound.append(value);
    return QStringLiteral("%1 IS ?").arg(expression);
}

QString SqliteViewDialect::orderTerm(const QString& expression, bool descending) const
{
    return descending ? expression + QStringLiteral(" DESC") : expression;
}
