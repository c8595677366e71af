#pragma once

#include "ViewText.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <optional>

// What the record source shows. The program's own views are values: a table, the columns shown,
// the conditions its rows meet and their order, which each engine writes in its own SQL. A
// statement that someone else wrote (a test, a user's own SELECT) is kept as its text with the
// values of its bound parameters, and read as it stands; a plain SELECT over one table is split
// into its parts, so that its rows can still be told apart and edited in place.
class View
{
public:
    enum class Comparison {
        // Equal under the rule people expect: letter case ignored in every script, composed and
        // decomposed letters the same, accents counted.
        AsPeopleRead,
        // The same value, exactly.
        Exactly,
    };
    // The column (as the program spells it) compared with a value bound as a parameter.
    struct Condition
    {
        QString column;
        Comparison comparison = Comparison::AsPeopleRead;
        QVariant value;
        bool operator==(const Condition&) const = default;
    };
    // Ascending order puts the rows without a value first, descending puts them last.
    struct Order
    {
        QString column;
        bool descending = false;
        bool operator==(const Order&) const = default;
    };

    View() = default;
    // A statement someone else wrote, with its parameters' values; a table's name alone is the
    // table itself, as ofTable() has it.
    View(QString statement, QVariantList parameters = {});
    // The table itself, as the window opens it: every column and row, in the order rows were
    // added in. The same rows as of(table), but another view: choosing one while the other is
    // shown starts at the first row.
    static View ofTable(QString table);
    // The program's query of a table: the columns shown (none named: all of them), the rows that
    // meet every condition, in the order given and then the order rows were added in.
    static View of(QString table, QStringList columns = {}, QList<Condition> conditions = {},
                   QList<Order> order = {});

    // Whether it is a statement someone else wrote.
    bool isWrittenElsewhere() const { return m_writtenElsewhere; }
    // The table whose rows it shows, when it shows one table's rows; empty for a statement read
    // as it stands.
    QString table() const;
    const QStringList& columns() const { return m_columns; }
    const QList<Condition>& conditions() const { return m_conditions; }
    const QList<Order>& order() const { return m_order; }
    // The parts of a statement written elsewhere, when it is a plain SELECT over one table.
    const std::optional<ViewText::Parts>& parts() const { return m_parts; }

    // The view as a statement in words, for messages: a statement written elsewhere as it was
    // given, the table itself as its name, a query in plain SQL with a "?" for each value.
    // Engines run their own.
    QString statement() const;
    // The values bound: the given ones, or the conditions' values in their order.
    QVariantList parameters() const;

    bool operator==(const View&) const = default;

private:
    bool m_writtenElsewhere = false;
    bool m_tableItself = false;
    QString m_table;
    QStringList m_columns;
    QList<Condition> m_conditions;
    QList<Order> m_order;
    QString m_statement;
    QVariantList m_parameters;
    std::optional<ViewText::Parts> m_parts;
};
