#include "ViewQuery.h"

#include "Database.h"

namespace {

QString quoted(const QString& name)
{
    return ViewDialect::quoted(name);
}

} // namespace

ViewQuery ViewQuery::of(const View& view, const Database& database)
{
    ViewQuery query(view);
    if (query.identifiesRows())
        query.adapt(database.shapeOf(query.table()));
    return query;
}

ViewQuery::ViewQuery(const View& view) : m_view(view), m_parameters(view.parameters())
{
    if (!m_view.isWrittenElsewhere())
        takeOwnView();
    else if (m_view.parts())
        takeParts(*m_view.parts());
    else
        readAsItStands();
}

void ViewQuery::takeOwnView()
{
    // The conditions are written, and their values bound, once the engine's dialect is known.
    m_parameters.clear();
    m_table = m_view.table();
    m_quotedTable = quoted(m_table);
    if (m_view.columns().isEmpty())
        m_shown = {{QStringLiteral("*"), QString()}};
    for (const QString& column : m_view.columns())
        m_shown.append({quoted(column), column});
    for (const View::Order& term : m_view.order())
        m_orderTerms.append({QString(), term.descending, term.column, false});
    if (m_view.order().size() == 1) {
        m_orderColumn = m_view.order().first().column;
        m_orderDescending = m_view.order().first().descending;
    }
}

void ViewQuery::takeParts(const ViewText::Parts& parts)
{
    m_table = parts.table;
    m_quotedTable = quoted(m_table);
    m_shown = parts.columns;
    m_where = parts.where;
    for (const ViewText::OrderTerm& term : parts.order)
        m_orderTerms.append({term.expression, term.descending, term.column, true});
    if (parts.order.size() == 1 && !parts.order.first().column.isEmpty()) {
        m_orderColumn = parts.order.first().column;
        m_orderDescending = parts.order.first().descending;
    }
}

void ViewQuery::readAsItStands()
{
    m_standing = m_view.statement();
    m_table.clear();
    m_shown.clear();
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

void ViewQuery::readAsItStands(const TableShape& shape)
{
    if (m_view.isWrittenElsewhere()) {
        readAsItStands();
        return;
    }
    // The program's own view of a table whose rows have no ids, such as another program's view
    // called by the people table's name: its own statement, in the engine's SQL.
    m_dialect = shape.dialect;
    m_tableColumns = shape.columns;
    if (!shape.quotedTable.isEmpty())
        m_quotedTable = shape.quotedTable;
    m_parameters.clear();
    writeConditions();
    QString statement = QStringLiteral("SELECT %1 FROM %2").arg(columnsText(shape), m_quotedTable);
    if (!m_where.isEmpty())
        statement += QStringLiteral(" WHERE ") + m_where;
    QStringList terms;
    for (const View::Order& term : m_view.order()) {
        const bool keyed = term.column.compare(shape.keyedColumn, Qt::CaseInsensitive) == 0 &&
                           !shape.computedKey.isEmpty();
        terms.append(m_dialect->orderTerm(keyed ? shape.computedKey : quotedColumn(term.column),
                                          term.descending));
    }
    if (!terms.isEmpty())
        statement += QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
    const QVariantList parameters = m_parameters;
    readAsItStands();
    m_standing = statement;
    m_parameters = parameters;
}

void ViewQuery::adapt(const TableShape& shape)
{
    if (!identifiesRows())
        return;
    Q_ASSERT(shape.dialect);
    if (shape.rowid.isEmpty()) {
        readAsItStands(shape);
        return;
    }
    m_dialect = shape.dialect;
    m_rowid = shape.rowid;
    if (!shape.quotedTable.isEmpty())
        m_quotedTable = shape.quotedTable;
    m_tableColumns = shape.columns;
    m_skipsThroughIndex = shape.skipsThroughIndex;
    // A plain name in an ORDER BY written elsewhere that is no column of the table is an alias
    // of the result, which the statements that count positions cannot see.
    for (const OrderTerm& term : std::as_const(m_orderTerms)) {
        if (term.verbatim && !term.column.isEmpty() &&
            !shape.columns.contains(term.column, Qt::CaseInsensitive)) {
            readAsItStands();
            return;
        }
    }
    if (!m_view.isWrittenElsewhere())
        writeConditions();
    writeOrder(shape);
    m_columns = columnsText(shape);
}

void ViewQuery::writeConditions()
{
    QStringList conditions;
    for (const View::Condition& condition : m_view.conditions())
        conditions.append(
            m_dialect->condition(condition, quotedColumn(condition.column), m_parameters));
    m_where = conditions.join(QStringLiteral(" AND "));
}

void ViewQuery::writeOrder(const TableShape& shape)
{
    for (OrderTerm& term : m_orderTerms) {
        if (!term.verbatim)
            term.expression = quotedColumn(term.column);
    }
    if (m_orderColumn.isEmpty())
        return;
    if (m_orderColumn.compare(shape.keyedColumn, Qt::CaseInsensitive) == 0 &&
        !shape.keyTable.isEmpty()) {
        m_keyTable = shape.keyTable;
        m_keyRowColumn = shape.keyRowColumn;
        m_orderExpression = m_keyTable + u'.' + shape.keyColumn;
    } else if (m_orderColumn.compare(shape.keyedColumn, Qt::CaseInsensitive) == 0 &&
               !shape.computedKey.isEmpty()) {
        m_orderExpression = shape.computedKey;
        m_ordersByIndexedKey = true;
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

QString ViewQuery::columnsText(const TableShape& shape) const
{
    // An engine that folds names gets each column under the name the grid shows: "*" as the
    // engine names the table's columns, a plain name as the view writes it.
    QStringList terms;
    for (const ViewText::Column& column : m_shown) {
        if (shape.foldsNames && column.text == u"*") {
            for (qsizetype i = 0; i < shape.columns.size(); ++i)
                terms.append(QStringLiteral("%1.%2 AS %3")
                                 .arg(m_quotedTable, quoted(shape.columns.at(i)),
                                      quoted(shape.shownColumns.value(i, shape.columns.at(i)))));
        } else if (shape.foldsNames && !column.name.isEmpty()) {
            terms.append(QStringLiteral("%1.%2 AS %3")
                             .arg(m_quotedTable, quotedColumn(column.name), quoted(column.name)));
        } else if (column.text == u"*" && ordersByKeyTable()) {
            // The key table's columns are no part of the view.
            terms.append(m_quotedTable + QStringLiteral(".*"));
        } else {
            terms.append(column.text);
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
    if (ordersByOneColumn()) {
        terms.append(orderTerm(reversed));
    } else {
        for (const OrderTerm& term : m_orderTerms)
            terms.append(termText(term, reversed));
    }
    terms.append(reversed ? rowidExpression() + QStringLiteral(" DESC") : rowidExpression());
    return QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
}

QString ViewQuery::termText(const OrderTerm& term, bool reversed) const
{
    const bool descending = term.descending != reversed;
    // A term written elsewhere orders as its author's engine has it.
    if (term.verbatim)
        return descending ? term.expression + QStringLiteral(" DESC") : term.expression;
    return m_dialect->orderTerm(term.expression, descending);
}

QString ViewQuery::orderTerm(bool reversed) const
{
    // NULLs come first in the view's own direction, as the file engine has them.
    return m_dialect->orderTerm(m_orderExpression, m_orderDescending != reversed);
}

QString ViewQuery::countStatement() const
{
    if (!identifiesRows())
        return QStringLiteral("SELECT count(*) FROM (%1\n) AS people_view").arg(m_standing);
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
        ordersByRowid()
            ? QStringLiteral("people_page.people_row%1").arg(direction)
            : QStringLiteral("%1, people_page.people_row%2")
                  .arg(m_dialect->orderTerm(QStringLiteral("people_page.people_key"), descending),
                       direction);
    return QStringLiteral("SELECT %1, %2 FROM (%3%4) AS people_page JOIN %5 ON %1 = "
                          "people_page.people_row ORDER BY %6")
        .arg(rowidExpression(), m_columns, inner, limitClause(), m_quotedTable, outerOrder);
}

QString ViewQuery::pageStatement(bool fromEnd) const
{
    if (skipsThroughIndex())
        return pageThroughIndexStatement(fromEnd);
    if (!identifiesRows())
        return QStringLiteral("SELECT NULL, * FROM (%1\n) AS people_view").arg(m_standing) +
               limitClause();
    if (ordersByKeyTable() && m_where.isEmpty()) {
        // The rows skipped by OFFSET are walked in the key index alone; only the page's own rows
        // are looked up in the table.
        const QString direction =
            m_orderDescending != fromEnd ? QStringLiteral(" DESC") : QString();
        return QStringLiteral("SELECT %1, %2 FROM (SELECT %3, %4 AS people_key FROM %5 ORDER BY "
                              "%4%6, %3%6%7) AS people_page CROSS JOIN %8 ON %1 = "
                              "people_page.%3 ORDER BY people_page.people_key%6, people_page.%3%6")
            .arg(rowidExpression(), m_columns, m_keyRowColumn, m_orderExpression, m_keyTable,
                 direction, limitClause(), m_quotedTable);
    }
    return QStringLiteral("SELECT %1, %2").arg(rowidExpression(), m_columns) + fromClause() +
           orderClause(fromEnd) + limitClause();
}

QString ViewQuery::rowsStatement() const
{
    if (!identifiesRows())
        return m_standing;
    return QStringLiteral("SELECT %1").arg(m_columns) + fromClause() + orderClause(false);
}

QString ViewQuery::keyStatement() const
{
    const QString key = ordersByOneColumn() ? m_orderExpression : QStringLiteral("1");
    return QStringLiteral("SELECT ") + key + fromClause() + conditionJoiner() + rowidExpression() +
           QStringLiteral(" = ") + placeholderAfterView(1);
}

QString ViewQuery::countStatement(const QString& condition) const
{
    return QStringLiteral("SELECT count(*)") + fromClause() + conditionJoiner() +
           QStringLiteral("(%1)").arg(condition);
}

ViewQuery::Counting ViewQuery::counting(const QString& condition, const QVariantList& bound) const
{
    return {countStatement(condition), m_parameters + bound};
}

ViewQuery::Counting ViewQuery::countByRowid(Side side, const QVariant& rowid) const
{
    const QString relation = side == Side::Below ? QStringLiteral(" < ") : QStringLiteral(" > ");
    return counting(rowidExpression() + relation + placeholderAfterView(1), {rowid});
}

ViewQuery::Counting ViewQuery::countByKey(Side side, const QVariant& key) const
{
    const QString relation = side == Side::Below ? QStringLiteral(" < ") : QStringLiteral(" > ");
    return counting(m_orderExpression + relation + placeholderAfterView(1), {key});
}

ViewQuery::Counting ViewQuery::countWithKey(bool withKey) const
{
    return counting(m_orderExpression +
                        (withKey ? QStringLiteral(" IS NOT NULL") : QStringLiteral(" IS NULL")),
                    {});
}

ViewQuery::Counting ViewQuery::countTies(const QVariant& key, Side side,
                                         const QVariant& rowid) const
{
    QVariantList bound = m_parameters;
    const QString sameKey = m_dialect->sameAs(m_orderExpression, key, bound);
    bound.append(rowid);
    const QString relation = side == Side::Below ? QStringLiteral(" < ") : QStringLiteral(" > ");
    return {countStatement(sameKey + QStringLiteral(" AND ") + rowidExpression() + relation +
                           m_dialect->placeholder(bound.size())),
            bound};
}

QString ViewQuery::rowStatement(const QStringList& shownColumns) const
{
    QStringList columns;
    for (const QString& column : shownColumns)
        columns.append(quotedColumn(column));
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4")
        .arg(columns.join(QStringLiteral(", ")), m_quotedTable, rowidExpression(), placeholder(1));
}

QString ViewQuery::placeholder(qsizetype number) const
{
    // A statement read as it stands, which no engine described, marks its values as it does.
    return m_dialect ? m_dialect->placeholder(number) : QStringLiteral("?");
}

QString ViewQuery::placeholderAfterView(qsizetype number) const
{
    return placeholder(m_parameters.size() + number);
}

QString ViewQuery::limitClause(qsizetype after) const
{
    return QStringLiteral(" LIMIT %1 OFFSET %2")
        .arg(placeholderAfterView(after + 1), placeholderAfterView(after + 2));
}

QString ViewQuery::conditionJoiner() const
{
    return m_where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
}

QString ViewQuery::positionStatement() const
{
    return QStringLiteral("SELECT position FROM (SELECT %1 AS people_row, row_number() OVER (%2) "
                          "- 1 AS position%3) AS people_positions WHERE people_row = %4")
        .arg(rowidExpression(), orderClause(false).trimmed(), fromClause(),
             placeholderAfterView(1));
}

QString ViewQuery::pageFromRowidStatement() const
{
    return QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 >= %4 ORDER BY %1 LIMIT %5")
        .arg(rowidExpression(), m_columns, m_quotedTable, placeholder(1), placeholder(2));
}

bool ViewQuery::seeksFromMarks() const
{
    // Ties are in rowid order only in ascending views; without an index the seek would sort
    // the whole view again for every page.
    if (!identifiesRows() || m_orderDescending)
        return false;
    return ordersByRowid() || ordersByKeyTable() || (m_ordersByIndexedKey && m_skipsThroughIndex);
}

qsizetype ViewQuery::markSize() const
{
    return ordersByRowid() ? 1 : 2;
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
        return rowidExpression() + QStringLiteral(" >= ") + placeholderAfterView(1);
    // A row with a NULL key compares as NULL and is left out: those rows all come first.
    return QStringLiteral("(%1, %2) >= (%3, %4)")
        .arg(m_orderExpression, markRowidExpression(), placeholderAfterView(1),
             placeholderAfterView(2));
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
    const qsizetype offset = fromMark ? markSize() + 1 : 1;
    return QStringLiteral("SELECT %1, %2").arg(markKeyExpression(), markRowidExpression()) + from +
           condition + orderClause(false) + QStringLiteral(" LIMIT 1 OFFSET ") +
           placeholderAfterView(offset);
}

QString ViewQuery::rowidRangeStatement() const
{
    if (!identifiesRows() || !ordersByRowid() || hasCondition())
        return QString();
    // Each in a statement of its own, which the engines answer from either end of the rowid's
    // index; together in one they read every row.
    return QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
        .arg(rowidExpression(), m_quotedTable);
}

QString ViewQuery::pageFromMarkStatement() const
{
    if (ordersByKeyTable() && m_where.isEmpty()) {
        // The rows skipped by OFFSET are walked in the key index alone, as for a page by position.
        return QStringLiteral("SELECT %1, %2 FROM (SELECT %3, %4 AS people_key FROM %5 WHERE %6 "
                              "ORDER BY %4, %3%7) AS people_page CROSS JOIN %8 ON "
                              "%1 = people_page.%3 ORDER BY people_page.people_key, "
                              "people_page.%3")
            .arg(rowidExpression(), m_columns, m_keyRowColumn, m_orderExpression, m_keyTable,
                 fromMarkCondition(), limitClause(markSize()), m_quotedTable);
    }
    return QStringLiteral("SELECT %1, %2").arg(rowidExpression(), m_columns) + fromClause() +
           conditionJoiner() + fromMarkCondition() + orderClause(false) + limitClause(markSize());
}
