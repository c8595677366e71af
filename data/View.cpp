/*
 * Holds a view in one of two forms, and m_writtenElsewhere says which one table(), statement() and
 * parameters() read: the parts given to of(), or someone else's text with its values. The
 * constructor picks the form; a bare table name becomes the first.
 */
#include "View.h"

View::View(QString statement, QVariantList parameters)
{
    // Values bound to a bare table name would have no placeholder, so such a pair is kept as text.
    if (const std::optional<QString> table = ViewText::tableName(statement);
        table && parameters.isEmpty()) {
        *this = ofTable(*table);
        return;
    }
    m_writtenElsewhere = true;
    // The split has to read the text before the move below takes it away.
    m_parts = ViewText::split(statement);
    m_statement = std::move(statement);
    m_parameters = std::move(parameters);
}

View View::ofTable(QString table)
{
    View view = of(std::move(table));
    // The flag takes part in operator==, which is what sets this view apart from of(table).
    view.m_tableItself = true;
    return view;
}

View View::of(QString table, QStringList columns, QList<Condition> conditions, QList<Order> order)
{
    View view;
    view.m_table = std::move(table);
    view.m_columns = std::move(columns);
    view.m_conditions = std::move(conditions);
    view.m_order = std::move(order);
    return view;
}

QString View::table() const
{
    if (!m_writtenElsewhere)
        return m_table;
    return m_parts ? m_parts->table : QString();
}

QString View::statement() const
{
    if (m_writtenElsewhere)
        return m_statement;
    if (m_tableItself)
        return m_table;
    QString text =
        QStringLiteral("SELECT %1 FROM %2")
            .arg(m_columns.isEmpty() ? QStringLiteral("*") : m_columns.join(QStringLiteral(", ")),
                 m_table);
    QStringList conditions;
    // Name compared as people read it and Age exactly give "WHERE Name = ? AND Age IS ?"; unlike
    // "=", IS also matches NULL with NULL.
    for (const Condition& condition : m_conditions)
        conditions.append(condition.column + (condition.comparison == Comparison::AsPeopleRead
                                                  ? QStringLiteral(" = ?")
                                                  : QStringLiteral(" IS ?")));
    if (!conditions.isEmpty())
        text += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    QStringList terms;
    for (const Order& term : m_order)
        terms.append(term.column + (term.descending ? QStringLiteral(" DESC") : QString()));
    if (!terms.isEmpty())
        text += QStringLiteral(" ORDER BY ") + terms.join(QStringLiteral(", "));
    return text;
}

QVariantList View::parameters() const
{
    if (m_writtenElsewhere)
        return m_parameters;
    QVariantList values;
    // The same order as in statement(), so the nth value belongs to the nth "?".
    for (const Condition& condition : m_conditions)
        values.append(condition.value);
    return values;
}
