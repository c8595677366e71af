#include "ViewQuery.h"

#include <QRegularExpression>

namespace {

const QString identifier = QStringLiteral("[A-Za-z_][A-Za-z0-9_]*");

QString quoted(const QString& name)
{
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// The statement with the inside of every string literal and quoted name blanked out, so that
// keywords are only ever found in the statement's own text; the same length, so positions found
// in it are positions in the statement. Empty when the statement holds a comment, which the
// rewrite does not try to keep.
QString masked(const QString& statement)
{
    QString text = statement;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c == u'-' && text.mid(i, 2) == u"--") || (c == u'/' && text.mid(i, 2) == u"/*"))
            return QString();
        const QChar close = c == u'[' ? QChar(u']') : c;
        if (c != u'\'' && c != u'"' && c != u'`' && c != u'[')
            continue;
        qsizetype end = i + 1;
        while (end < text.size() && text.at(end) != close)
            ++end;
        for (qsizetype j = i + 1; j < end; ++j)
            text[j] = u'x';
        i = end;
    }
    return text;
}

// The top-level comma-separated parts of the statement's [start, end) range, as found in the
// masked text, taken from the statement itself.
QStringList splitTopLevel(const QString& statement, const QString& mask, qsizetype start,
                          qsizetype end)
{
    QStringList parts;
    int depth = 0;
    qsizetype from = start;
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = mask.at(i);
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        else if (c == u',' && depth == 0) {
            parts.append(statement.mid(from, i - from).trimmed());
            from = i + 1;
        }
    }
    parts.append(statement.mid(from, end - from).trimmed());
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

const QRegularExpression& plainColumnTerm()
{
    static const QRegularExpression term(
        QStringLiteral("^(?:\"(%1)\"|\\[(%1)\\]|(%1))(?:\\s+(ASC|DESC))?$").arg(identifier),
        QRegularExpression::CaseInsensitiveOption);
    return term;
}

QString columnOf(const QRegularExpressionMatch& match)
{
    return match.captured(1) + match.captured(2) + match.captured(3);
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
        m_quotedTable = quoted(m_table);
        m_columns = QStringLiteral("*");
        return;
    }

    const QString mask = masked(statement);
    if (mask.isEmpty())
        return; // read as it stands
    static const QRegularExpression select(
        QStringLiteral("^SELECT\\s+(.+?)\\s+FROM\\s+(?:\"(%1)\"|\\[(%1)\\]|(%1))"
                       "(?:\\s+WHERE\\s+(.+?))?(?:\\s+ORDER\\s+BY\\s+(.+?))?\\s*;?$")
            .arg(identifier),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression unsupported(
        QStringLiteral("\\b(DISTINCT|GROUP|HAVING|LIMIT|UNION|INTERSECT|EXCEPT|JOIN|NULLS|"
                       "WINDOW|OVER)\\b|;."),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression rowidOrSubquery(
        QStringLiteral("\\b(rowid|_rowid_|oid|FROM)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = select.match(mask);
    // A subquery may read other rows in the condition, but the columns are the table's own.
    if (!match.hasMatch() || unsupported.match(mask).hasMatch() ||
        rowidOrSubquery.match(match.captured(1)).hasMatch() ||
        rowidOrSubquery.match(match.captured(6)).hasMatch())
        return;
    const auto original = [&](int group) {
        return match.capturedStart(group) < 0
                   ? QString()
                   : statement.mid(match.capturedStart(group), match.capturedLength(group));
    };
    m_table = original(2) + original(3) + original(4);
    m_quotedTable = quoted(m_table);
    m_columns = original(1).trimmed();
    m_where = original(5).trimmed();
    if (match.capturedLength(6) > 0)
        m_orderTerms = splitTopLevel(statement, mask, match.capturedStart(6), match.capturedEnd(6));
    static const QRegularExpression number(QStringLiteral("^\\d+(\\s+(ASC|DESC))?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString& term : std::as_const(m_orderTerms)) {
        // ORDER BY 2 names the second column of the view, which the rowid in front would shift.
        if (number.match(term).hasMatch()) {
            readAsItStands();
            return;
        }
    }
    const QRegularExpressionMatch column = m_orderTerms.size() == 1
                                               ? plainColumnTerm().match(m_orderTerms.first())
                                               : QRegularExpressionMatch();
    if (column.hasMatch()) {
        m_orderColumn = columnOf(column);
        m_orderDescending = column.captured(4).compare(u"DESC", Qt::CaseInsensitive) == 0;
    }
}

void ViewQuery::readAsItStands()
{
    // A view named by its table alone is all of that table's rows, as they are.
    const QString statement = m_view.statement().trimmed();
    if (!m_table.isEmpty() && !statement.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive))
        m_view = View(QStringLiteral("SELECT * FROM ") + statement, m_view.parameters());
    m_table.clear();
    m_columns.clear();
    m_where.clear();
    m_orderTerms.clear();
    m_orderColumn.clear();
    m_orderExpression.clear();
    m_keyTable.clear();
    // A statement read as it stands has no rows of its own table to walk in an index.
    m_skipsThroughIndex = false;
    m_ordersByIndexedKey = false;
}

void ViewQuery::adapt(const TableShape& shape)
{
    if (!identifiesRows())
        return;
    if (shape.rowid.isEmpty()) {
        readAsItStands();
        return;
    }
    m_rowid = shape.rowid;
    if (!shape.quotedTable.isEmpty())
        m_quotedTable = shape.quotedTable;
    m_tableColumns = shape.columns;
    m_nullsNeedSaying = shape.nullsSortLast;
    m_skipsThroughIndex = shape.skipsThroughIndex;
    if (shape.foldsNames)
        m_columns = spelledOutColumns(shape);
    const auto isColumn = [&shape](const QString& name) {
        return shape.columns.contains(name, Qt::CaseInsensitive);
    };
    // A plain name in ORDER BY that is no column of the table is an alias of the result, which
    // the statements that count positions cannot see.
    for (const QString& term : std::as_const(m_orderTerms)) {
        const QRegularExpressionMatch plain = plainColumnTerm().match(term);
        if (plain.hasMatch() && !isColumn(columnOf(plain))) {
            readAsItStands();
            return;
        }
    }
    if (m_orderColumn.isEmpty())
        return;
    if (m_orderColumn.compare(shape.keyedColumn, Qt::CaseInsensitive) == 0 &&
        !shape.keyTable.isEmpty()) {
        m_keyTable = shape.keyTable;
        m_keyRowColumn = shape.keyRowColumn;
        m_orderExpression = m_keyTable + u'.' + shape.keyColumn;
        if (m_columns == u"*")
            m_columns = m_quotedTable + QStringLiteral(".*");
    } else if (m_orderColumn.compare(shape.keyedColumn, Qt::CaseInsensitive) == 0 &&
               !shape.computedKey.isEmpty()) {
        m_orderExpression = shape.computedKey;
        m_ordersByIndexedKey = true;
        m_orderTerms = {shape.computedKey +
                        (m_orderDescending ? QStringLiteral(" DESC") : QString())};
    } else {
        m_orderExpression = quotedColumn(m_orderColumn);
    }
}

QString ViewQuery::quotedColumn(const QString& shownName) const
{
    for (const QString& column : m_tableColumns) {
        if (column.compare(shownName, Qt::CaseInsensitive) == 0)
            return quoted(column);
    }
    return quoted(shownName);
}

QString ViewQuery::spelledOutColumns(const TableShape& shape) const
{
    // Each column under the name the grid shows: "*" as the engine names the table's columns,
    // a plain name as the view writes it.
    const QString mask = masked(m_columns);
    if (mask.isEmpty())
        return m_columns;
    QStringList terms;
    for (const QString& term : splitTopLevel(m_columns, mask, 0, m_columns.size())) {
        static const QRegularExpression bare(QStringLiteral("^%1$").arg(identifier));
        if (term == u"*") {
            for (qsizetype i = 0; i < shape.columns.size(); ++i)
                terms.append(QStringLiteral("%1.%2 AS %3")
                                 .arg(m_quotedTable, quoted(shape.columns.at(i)),
                                      quoted(shape.shownColumns.value(i, shape.columns.at(i)))));
        } else if (bare.match(term).hasMatch()) {
            terms.append(
                QStringLiteral("%1.%2 AS %3").arg(m_quotedTable, quotedColumn(term), quoted(term)));
        } else {
            terms.append(term);
        }
    }
    return terms.join(QStringLiteral(", "));
}

QString ViewQuery::rowidExpression() const
{
    return m_quotedTable + u'.' + m_rowid;
}

QString ViewQuery::fromClause() const
{
    QString from = QStringLiteral(" FROM %1").arg(m_quotedTable);
    if (ordersByKeyTable())
        from = QStringLiteral(" FROM %1 CROSS JOIN %2 ON %3 = %1.%4")
                   .arg(m_keyTable, m_quotedTable, rowidExpression(), m_keyRowColumn);
    if (!m_where.isEmpty())
        from += QStringLiteral(" WHERE (%1)").arg(m_where);
    return from;
}

QString ViewQuery::orderClause(bool reversed) const
{
    if (ordersByKeyTable()) {
        const QString direction =
            m_orderDescending != reversed ? QStringLiteral(" DESC") : QString();
        return QStringLiteral(" ORDER BY %1%2, %3.%4%2")
            .arg(m_orderExpression, direction, m_keyTable, m_keyRowColumn);
    }
    QStringList terms;
    if (m_nullsNeedSaying && ordersByOneColumn()) {
        terms.append(orderTerm(reversed));
    } else {
        for (const QString& term : m_orderTerms)
            terms.append(reversed ? reversedTerm(term) : term);
    }
    terms.append(reversed ? rowidExpression() + QStringLiteral(" DESC") : rowidExpression());
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

QString ViewQuery::orderTerm(bool reversed) const
{
    // NULLs come first in the view's own direction, as the file engine has them.
    const bool descending = m_orderDescending != reversed;
    return m_orderExpression +
           (descending ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" NULLS FIRST"));
}

QString ViewQuery::countStatement() const
{
    if (!identifiesRows())
        return QStringLiteral("SELECT count(*) FROM (%1\n) AS people_view").arg(m_view.statement());
    // Every row of the table has its key, so the whole table counts the same without the keys.
    if (ordersByKeyTable() && m_where.isEmpty())
        return QStringLiteral("SELECT count(*) FROM %1").arg(m_quotedTable);
    return QStringLiteral("SELECT count(*)") + fromClause();
}

bool ViewQuery::skipsThroughIndex() const
{
    return m_skipsThroughIndex && m_where.isEmpty() &&
           (ordersByRowid() || (ordersByOneColumn() && m_ordersByIndexedKey));
}

QString ViewQuery::pageThroughIndexStatement(bool fromEnd) const
{
    // The rows skipped by OFFSET are walked in the index of the row ids, or of the key with the
    // row ids; only the page's own rows are looked up in the table.
    const bool descending = m_orderDescending != fromEnd;
    const QString direction = descending ? QStringLiteral(" DESC") : QString();
    const QString inner = ordersByRowid()
                              ? QStringLiteral("SELECT %1 AS people_row FROM %2 ORDER BY %1%3")
                                    .arg(rowidExpression(), m_quotedTable, direction)
                              : QStringLiteral("SELECT %1 AS people_row, %2 AS people_key FROM %3 "
                                               "ORDER BY %4, %1%5")
                                    .arg(rowidExpression(), m_orderExpression, m_quotedTable,
                                         orderTerm(fromEnd), direction);
    const QString outerOrder =
        ordersByRowid() ? QStringLiteral("people_page.people_row%1").arg(direction)
                        : QStringLiteral("people_page.people_key%1, people_page.people_row%2")
                              .arg(descending ? QStringLiteral(" DESC NULLS LAST")
                                              : QStringLiteral(" NULLS FIRST"),
                                   direction);
    return QStringLiteral("SELECT %1, %2 FROM (%3 LIMIT ? OFFSET ?) AS people_page JOIN %4 ON %1 = "
                          "people_page.people_row ORDER BY %5")
        .arg(rowidExpression(), m_columns, inner, m_quotedTable, outerOrder);
}

QString ViewQuery::pageStatement(bool fromEnd) const
{
    if (skipsThroughIndex())
        return pageThroughIndexStatement(fromEnd);
    if (!identifiesRows())
        return QStringLiteral("SELECT NULL, * FROM (%1\n) AS people_view LIMIT ? OFFSET ?")
            .arg(m_view.statement());
    if (ordersByKeyTable() && m_where.isEmpty()) {
        // The rows skipped by OFFSET are walked in the key index alone; only the page's own rows
        // are looked up in the table.
        const QString direction =
            m_orderDescending != fromEnd ? QStringLiteral(" DESC") : QString();
        return QStringLiteral("SELECT %1, %2 FROM (SELECT %3, %4 AS people_key FROM %5 ORDER BY "
                              "%4%6, %3%6 LIMIT ? OFFSET ?) AS people_page CROSS JOIN %7 ON %1 = "
                              "people_page.%3 ORDER BY people_page.people_key%6, people_page.%3%6")
            .arg(rowidExpression(), m_columns, m_keyRowColumn, m_orderExpression, m_keyTable,
                 direction, m_quotedTable);
    }
    return QStringLiteral("SELECT %1, %2").arg(rowidExpression(), m_columns) + fromClause() +
           orderClause(fromEnd) + QStringLiteral(" LIMIT ? OFFSET ?");
}

QString ViewQuery::keyStatement() const
{
    const QString key = ordersByOneColumn() ? m_orderExpression : QStringLiteral("1");
    return QStringLiteral("SELECT ") + key + fromClause() + conditionJoiner() + rowidExpression() +
           QStringLiteral(" = ?");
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
    return QStringLiteral("SELECT position FROM (SELECT %1 AS people_row, row_number() OVER (%2) "
                          "- 1 AS position%3) AS people_positions WHERE people_row = ?")
        .arg(rowidExpression(), orderClause(false).trimmed(), fromClause());
}

QString ViewQuery::pageFromRowidStatement() const
{
    return QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 >= ? ORDER BY %1 LIMIT ?")
        .arg(rowidExpression(), m_columns, m_quotedTable);
}

bool ViewQuery::seeksFromMarks() const
{
    // Ties are in rowid order only in ascending views; without an index the seek would sort
    // the whole view again for every page.
    if (!identifiesRows() || m_orderDescending)
        return false;
    return ordersByRowid() || ordersByKeyTable() || (m_ordersByIndexedKey && m_skipsThroughIndex);
}

QVariantList ViewQuery::markValues(const QVariant& key, const QVariant& rowid) const
{
    if (ordersByRowid())
        return {rowid};
    return {key, rowid};
}

QString ViewQuery::markKeyExpression() const
{
    return ordersByRowid() ? rowidExpression() : m_orderExpression;
}

QString ViewQuery::markRowidExpression() const
{
    // In the key table's order the seek runs in its index alone, which holds its row column.
    return ordersByKeyTable() ? m_keyTable + u'.' + m_keyRowColumn : rowidExpression();
}

QString ViewQuery::fromMarkCondition() const
{
    if (ordersByRowid())
        return rowidExpression() + QStringLiteral(" >= ?");
    // A row with a NULL key compares as NULL and is left out: those rows all come first.
    return QStringLiteral("(%1, %2) >= (?, ?)").arg(m_orderExpression, markRowidExpression());
}

QString ViewQuery::keylessCountStatement() const
{
    if (ordersByRowid())
        return QString();
    return countStatement(m_orderExpression + QStringLiteral(" IS NULL"));
}

QString ViewQuery::markStatement(bool fromMark) const
{
    QString condition = m_orderExpression.isEmpty()
                            ? QString()
                            : m_orderExpression + QStringLiteral(" IS NOT NULL");
    if (fromMark)
        condition = condition.isEmpty() ? fromMarkCondition()
                                        : fromMarkCondition() + QStringLiteral(" AND ") + condition;
    if (condition.isEmpty())
        condition = QStringLiteral("1 = 1"); // true in every dialect
    // Every row of the table has its key: without a condition the marks are read from the key
    // index alone.
    const QString from = ordersByKeyTable() && m_where.isEmpty()
                             ? QStringLiteral(" FROM %1 WHERE ").arg(m_keyTable)
                             : fromClause() + conditionJoiner();
    return QStringLiteral("SELECT %1, %2").arg(markKeyExpression(), markRowidExpression()) + from +
           condition + orderClause(false) + QStringLiteral(" LIMIT 1 OFFSET ?");
}

QString ViewQuery::pageFromMarkStatement() const
{
    if (ordersByKeyTable() && m_where.isEmpty()) {
        // The rows skipped by OFFSET are walked in the key index alone, as for a page by position.
        return QStringLiteral("SELECT %1, %2 FROM (SELECT %3, %4 AS people_key FROM %5 WHERE %6 "
                              "ORDER BY %4, %3 LIMIT ? OFFSET ?) AS people_page CROSS JOIN %7 ON "
                              "%1 = people_page.%3 ORDER BY people_page.people_key, "
                              "people_page.%3")
            .arg(rowidExpression(), m_columns, m_keyRowColumn, m_orderExpression, m_keyTable,
                 fromMarkCondition(), m_quotedTable);
    }
    return QStringLiteral("SELECT %1, %2").arg(rowidExpression(), m_columns) + fromClause() +
           conditionJoiner() + fromMarkCondition() + orderClause(false) +
           QStringLiteral(" LIMIT ? OFFSET ?");
}
