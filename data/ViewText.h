#pragma once

#include <QList>
#include <QString>

#include <optional>

// A SELECT statement that someone other than the program wrote, split into its parts when it is
// a plain one over one table: "SELECT <columns> FROM <table> [WHERE ...] [ORDER BY ...]". The
// parts keep the statement's own text, so that it means what its author meant; only the
// structure around them is the program's. Any other SELECT, and any whose parts cannot be kept
// exact (comments, ORDER BY a column number, DISTINCT, GROUP BY, joins, subqueries among the
// columns ...), is not split: it is read as it stands.
class ViewText
{
public:
    // One of the columns shown: its text, and the column it names when it is just a column's
    // name.
    struct Column
    {
        QString text;
        QString name;
        bool operator==(const Column&) const = default;
    };
    // One term of the order: its expression without the direction, and the column it names
    // when it is just a column's name.
    struct OrderTerm
    {
        QString expression;
        bool descending = false;
        QString column;
        bool operator==(const OrderTerm&) const = default;
    };
    struct Parts
    {
        QString table;
        QList<Column> columns;
        QString where;
        QList<OrderTerm> order;
        bool operator==(const Parts&) const = default;
    };

    // The statement's parts; nothing when it is to be read as it stands.
    static std::optional<Parts> split(const QString& statement);
    // The name, when the text is nothing but a table's name (bare, "quoted" or [bracketed]).
    static std::optional<QString> tableName(const QString& text);
};
