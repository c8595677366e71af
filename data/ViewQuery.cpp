#include "ViewQuery.h"

#include <QRegularExpression>

namespace {

const QString identifier = QStringLiteral("[A-Za-z_][A-Za-z0-9_]*");

// Splits "a, b DESC, f(c, d)" on its top-level commas.
QStringList splitTopLevel(const QString& list)
{
    QStringList parts;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QChar c = list.at(i);
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            parts.append(list.mid(start, i - start).trimmed());
            start = i + 1;
        }
    }
    parts.append(list.mid(start).trimmed());
    return parts;
}

// "name" becomes "name DESC", "name DESC" becomes "name ASC".
QString reversedTerm(const QString& term)
{
    static const QRegularExpression direction(QStringLiteral("\\s+(ASC|DESC)$"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = direction.match(term);
    if (!match.hasMatch())
        return term + QStringLiteral(" DESC");
    const bool descending = match.captured(1).compare(u"DESC", Qt::CaseInsensitive) == 0;
    return term.left(match.capturedStart()) +
           (descending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
}

} // namespace

ViewQuery::ViewQuery(const View& view) : m_view(view)
{
    parse();
}

void ViewQuery::parse()
{
    const QString statement = m_view.statement().trimmed();
    static const QRegularExpression tableName(
        QStringLiteral("^(?:\"(%1)\"|\\[(%1)\\]|(%1))$").arg(identifier));
    const QRegularExpressionMatch tableMatch = tableName.match(statement);
    if (tableMatch.hasMatch()) {
        m_table = tableMatch.captured(1) + tableMatch.captured(2) + tableMatch.captured(3);
        m_columns = QStringLiteral("*");
        return;
    }

    static const QRegularExpression select(
        QStringLiteral("^SELECT\\s+(.+?)\\s+FROM\\s+(%1)(?:\\s+WHERE\\s+(.+?))?"
                       "(?:\\s+ORDER\\s+BY\\s+(.+?))?\\s*;?$")
            .arg(identifier),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression unsupported(
        QStringLiteral("\\b(DISTINCT|GROUP|HAVING|LIMIT|UNION|INTERSECT|EXCEPT|JOIN|NULLS|"
                       "WINDOW|OVER|rowid|_rowid_|oid)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = select.match(statement);
    if (!match.hasMatch() || unsupported.match(statement).hasMatch())
        return; // read as it stands
    m_table = match.captured(2);
    m_columns = match.captured(1).trimmed();
    m_where = match.captured(3).trimmed();
    if (match.capturedLength(4) > 0)
        m_orderTerms = splitTopLevel(match.captured(4));
    static const QRegularExpression plainColumn(
        QStringLiteral("^(%1)(?:\\s+(ASC|DESC))?$").arg(identifier),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch column = m_orderTerms.size() == 1
                                               ? plainColumn.match(m_orderTerms.first())
                                               : QRegularExpressionMatch();
    if (column.hasMatch()) {
        m_orderColumn = column.captured(1);
        m_orderDescending = column.captured(2).compare(u"DESC", Qt::CaseInsensitive) == 0;
    }
}

QString ViewQuery::fromClause() const
{
    QString from = QStringLiteral(" FROM \"%1\"").arg(m_table);
    if (!m_where.isEmpty())
        from += QStringLiteral(" WHERE (%1)").arg(m_where);
    return from;
}

QString ViewQuery::orderClause(bool reversed) const
{
    QStringList terms;
    for (const QString& term : m_orderTerms)
        terms.append(reversed ? reversedTerm(term) : term);
    terms.append(reversed ? QStringLiteral("rowid DESC") : QStringLiteral("rowid"));
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

QString ViewQuery::countStatement() const
{
    if (!identifiesRows())
        return QStringLiteral("SELECT count(*) FROM (%1)").arg(m_view.statement());
    return QStringLiteral("SELECT count(*)") + fromClause();
}

QString ViewQuery::pageStatement(bool fromEnd) const
{
    if (!identifiesRows())
        return QStringLiteral("SELECT NULL, * FROM (%1) LIMIT ? OFFSET ?").arg(m_view.statement());
    return QStringLiteral("SELECT rowid, %1").arg(m_columns) + fromClause() + orderClause(fromEnd) +
           QStringLiteral(" LIMIT ? OFFSET ?");
}

QString ViewQuery::keyStatement() const
{
    const QString key =
        ordersByOneColumn() ? QStringLiteral("\"%1\"").arg(m_orderColumn) : QStringLiteral("1");
    return QStringLiteral("SELECT ") + key + fromClause() + conditionJoiner() +
           QStringLiteral("rowid = ?");
}

QString ViewQuery::countStatement(const QString& condition) const
{
    return QStringLiteral("SELECT count(*)") + fromClause() + conditionJoiner() +
           QStringLiteral("(%1)").arg(condition);
}

QString ViewQuery::conditionJoiner() const
{
    return m_where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
}

QString ViewQuery::positionStatement() const
{
    return QStringLiteral("SELECT position FROM (SELECT rowid AS row, row_number() OVER (%1) - 1 "
                          "AS position%2) WHERE row = ?")
        .arg(orderClause(false).trimmed(), fromClause());
}

QString ViewQuery::pageFromRowidStatement() const
{
    return QStringLiteral("SELECT rowid, %1 FROM \"%2\" WHERE rowid >= ? ORDER BY rowid LIMIT ?")
        .arg(m_columns, m_table);
}
