#pragma once

#include "View.h"

#include <QString>
#include <QStringList>

// The statements that read one view page by page. A view over one table (a table name or
// "SELECT <columns> FROM <table> [WHERE ...] [ORDER BY ...]") is read together with each row's
// rowid and in a total order (the view's own order, then rowid), so that a page can be read from
// either end and the grid can write an edited cell back to exactly its row. Any other SELECT is
// read as it stands: its rows cannot be told apart, so they cannot be edited in place.
class ViewQuery
{
public:
    explicit ViewQuery(const View& view);

    // Whether every row comes with its rowid (the first column of a page) and can be located.
    bool identifiesRows() const { return !m_table.isEmpty(); }
    const QString& table() const { return m_table; }
    const QVariantList& parameters() const { return m_view.parameters(); }

    // SELECT count(*) of the view; bound: the view's parameters.
    QString countStatement() const;
    // One page: the rowid (or NULL), then the view's columns. Bound: the view's parameters, then
    // LIMIT and OFFSET. Read from the end, the rows come last first and are reversed by the caller.
    QString pageStatement(bool fromEnd) const;
    // The row's sort key (or 1 when the view is in rowid order), with no row when the rowid is
    // not in the view. Bound: the view's parameters, then the rowid.
    QString keyStatement() const;
    // Counts the view's rows that also meet the condition. Bound: the view's parameters, then
    // the condition's.
    QString countStatement(const QString& condition) const;
    // The 0-based position of a rowid in the view, for any order (slow: it numbers every row).
    // Bound: the view's parameters, then the rowid.
    QString positionStatement() const;

    // A view ordered by rowid alone, or by one column then rowid, where a row's position can be
    // counted through an index range instead of numbering every row.
    bool ordersByRowid() const { return m_orderTerms.isEmpty(); }
    bool ordersByOneColumn() const { return !m_orderColumn.isEmpty(); }
    const QString& orderColumn() const { return m_orderColumn; }
    bool orderDescending() const { return m_orderDescending; }

    bool hasCondition() const { return !m_where.isEmpty(); }
    // One page of a whole-table view in rowid order, from a rowid on. Bound: the rowid, the limit.
    QString pageFromRowidStatement() const;

    const View& view() const { return m_view; }

private:
    void parse();
    QString fromClause() const;
    QString conditionJoiner() const;
    QString orderClause(bool reversed) const;

    View m_view;
    QString m_table;
    QString m_columns;
    QString m_where;
    QStringList m_orderTerms;
    QString m_orderColumn;
    bool m_orderDescending = false;
};
