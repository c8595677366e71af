#pragma once

#include "View.h"
#include "ViewDialect.h"

#include <QString>
#include <QStringList>

#include <memory>

class Database;

// What the engine tells a view about the table it reads.
struct TableShape
{
    // The name that reaches a row's id ("rowid", or another alias when a real column is called
    // that); empty when the table has no rowids, or is not there.
    QString rowid;
    QStringList columns;
    // The name order's key: the table that keeps it, its row and key columns; or, when the keys
    // are not kept, the expression that computes a column's key in the statement. Empty when the
    // engine orders the column as it stands.
    QString keyTable;
    QString keyRowColumn;
    QString keyColumn;
    QString computedKey;
    // The column that is ordered by its key (the people table's Name).
    QString keyedColumn;
    // The table as statements name it, quoted; empty to quote the name as the view writes it.
    QString quotedTable;
    // Whether the engine folds unquoted names to lower case and so reports result columns that
    // way: the view's columns are then spelled out with their names as the grid shows them,
    // "*" as shownColumns (one for each of columns).
    bool foldsNames = false;
    QStringList shownColumns;
    // How the engine writes the view's placeholders, conditions and order.
    std::shared_ptr<const ViewDialect> dialect;
    // Whether the engine would fetch every row an OFFSET skips from the table itself: a page of
    // the whole table in row id or key order then skips them in the index alone.
    bool skipsThroughIndex = false;
};

// The statements that read one view page by page. A view over one table (the program's own, or
// a plain SELECT written elsewhere, see ViewText) is read together with each row's rowid and in
// a total order (the view's own order, then rowid), so that a page can be read from either end
// and the grid can write an edited cell back to exactly its row. Any other SELECT, and any whose
// order the statements cannot keep exact (ORDER BY an alias, a table without rowids), is read as
// it stands: its rows cannot be told apart, so they cannot be edited in place.
class ViewQuery
{
public:
    // The view's statements on the database, the table described by its engine.
    static ViewQuery of(const View& view, const Database& database);

    explicit ViewQuery(const View& view);

    // The table the view reads, when it reads one; the engine then describes it with adapt(),
    // which also writes the view's conditions and order in its SQL.
    const QString& table() const { return m_table; }
    void adapt(const TableShape& shape);

    // Whether every row comes with its rowid (the first column of a page) and can be located.
    bool identifiesRows() const { return !m_table.isEmpty(); }
    // The values the view's statements bind first, in the order of their placeholders.
    const QVariantList& parameters() const { return m_parameters; }
    // The rowid of the view's table, as conditions on the view's rows name it.
    QString rowidExpression() const;
    // The view's table, and one of its columns by the name the view's rows give it, quoted as
    // statements name them.
    const QString& quotedTable() const { return m_quotedTable; }
    QString quotedColumn(const QString& shownName) const;

    // SELECT count(*) of the view; bound: the view's parameters.
    QString countStatement() const;
    // One page: the rowid (or NULL), then the view's columns. Bound: the view's parameters, then
    // LIMIT and OFFSET. Read from the end, the rows come last first and are reversed by the caller.
    QString pageStatement(bool fromEnd) const;
    // Every row of the view at once, in its order, with its columns only, for a stream of all of
    // them. Bound: the view's parameters.
    QString rowsStatement() const;
    // The row's sort key (or 1 when the view is in rowid order), with no row when the rowid is
    // not in the view. Bound: the view's parameters, then the rowid.
    QString keyStatement() const;
    // A count of some of the view's rows, with every value it binds.
    struct Counting
    {
        QString statement;
        QVariantList parameters;
    };
    enum class Side { Below, Above };
    // The view's rows whose rowid is below, or above, the given one.
    Counting countByRowid(Side side, const QVariant& rowid) const;
    // In a view ordered by one column: the rows whose order key is below, or above, the given
    // key (not NULL); the rows with a key, or without one.
    Counting countByKey(Side side, const QVariant& key) const;
    Counting countWithKey(bool withKey) const;
    // The rows whose order key ties with the given one (NULL with NULL), with a rowid below, or
    // above, the given one.
    Counting countTies(const QVariant& key, Side side, const QVariant& rowid) const;
    // The given columns of one row of the view's table, by its rowid. Bound: the rowid.
    QString rowStatement(const QStringList& shownColumns) const;
    // The 0-based position of a rowid in the view, for any order (slow: it numbers every row).
    // Bound: the view's parameters, then the rowid.
    QString positionStatement() const;

    // A view ordered by rowid alone, or by one column (or its key) then rowid, where a row's
    // position can be counted through an index range instead of numbering every row.
    bool ordersByRowid() const { return m_orderTerms.isEmpty(); }
    bool ordersByOneColumn() const { return !m_orderExpression.isEmpty(); }
    // The column, or its key, that orders the view, as it is written in countStatement().
    const QString& orderExpression() const { return m_orderExpression; }
    bool orderDescending() const { return m_orderDescending; }

    bool hasCondition() const { return !m_where.isEmpty(); }
    // One page of a whole-table view in rowid order, from a rowid on. Bound: the rowid, the limit.
    QString pageFromRowidStatement() const;

    // Whether a row's order key and rowid (a mark) reach the rows from it on by a seek in an
    // index: an ascending view in rowid order, or in the order of kept or indexed name keys.
    bool seeksFromMarks() const;
    // A mark's values as the statements below bind them.
    QVariantList markValues(const QVariant& key, const QVariant& rowid) const;
    // The number of the view's rows without an order key, which come first; bound: the view's
    // parameters. Empty in rowid order, where every row has one.
    QString keylessCountStatement() const;
    // The order key and rowid of a row with a key: the first one after the given number of rows
    // with a key, or, from a mark, the given number of rows after the mark. Bound: the view's
    // parameters, the mark's values (from a mark only), then the number of rows.
    QString markStatement(bool fromMark) const;
    // In a whole-table view in rowid order: the least and the greatest rowid. When they are as
    // far apart as the view has rows, every rowid between them is a row, and the marks follow
    // from them without a read. Empty for any other view.
    QString rowidRangeStatement() const;
    // One page from the mark's row on, in the view's order. Bound: the view's parameters, the
    // mark's values, then LIMIT and OFFSET.
    QString pageFromMarkStatement() const;

    const View& view() const { return m_view; }

private:
    // One term of the order: an expression in the engine's SQL, or, verbatim, one written
    // elsewhere, which orders the rows as its author's engine would.
    struct OrderTerm
    {
        QString expression;
        bool descending = false;
        QString column;
        bool verbatim = false;
    };

    void takeOwnView();
    void takeParts(const ViewText::Parts& parts);
    void readAsItStands();
    void readAsItStands(const TableShape& shape);
    void writeConditions();
    void writeOrder(const TableShape& shape);
    bool ordersByKeyTable() const { return !m_keyTable.isEmpty(); }
    QString fromClause() const;
    QString conditionJoiner() const;
    QString countStatement(const QString& condition) const;
    Counting counting(const QString& condition, const QVariantList& bound) const;
    // The placeholder of the statement's value of that number, and of the value that many after
    // the view's own parameters.
    QString placeholder(qsizetype number) const;
    QString placeholderAfterView(qsizetype number) const;
    // LIMIT and OFFSET, bound after the view's parameters and that many values more.
    QString limitClause(qsizetype after = 0) const;
    qsizetype markSize() const;
    QString orderClause(bool reversed) const;
    QString termText(const OrderTerm& term, bool reversed) const;
    QString orderTerm(bool reversed) const;
    QString columnsText(const TableShape& shape) const;
    bool skipsThroughIndex() const;
    QString pageThroughIndexStatement(bool fromEnd) const;
    QString markKeyExpression() const;
    QString markRowidExpression() const;
    QString fromMarkCondition() const;

    View m_view;
    // The statement read as it stands, when the view's rows cannot be told apart.
    QString m_standing;
    QVariantList m_parameters;
    QString m_table;
    QList<ViewText::Column> m_shown;
    QString m_columns;
    QString m_where;
    QList<OrderTerm> m_orderTerms;
    QString m_orderColumn;
    bool m_orderDescending = false;
    QString m_rowid = QStringLiteral("rowid");
    QString m_orderExpression;
    QString m_keyTable;
    QString m_keyRowColumn;
    QString m_quotedTable;
    QStringList m_tableColumns;
    std::shared_ptr<const ViewDialect> m_dialect;
    bool m_skipsThroughIndex = false;
    bool m_ordersByIndexedKey = false;
};
