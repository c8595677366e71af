/*
 * Streams a view's rows to callbacks, either page by page or as CSV written by the engine. Both
 * paths turn the view into a ViewQuery, hand over the column names before any row, and report
 * progress against a total that is counted only when progress is wanted. The paged path drops the
 * leading rowid from names and values alike; the CSV path uses a statement without it and returns
 * nothing when the view binds values.
 */
#include "ViewRows.h"

#include "Database.h"

namespace {

// Whether the view is the whole table in rowid order, whose pages are read from a rowid on
// rather than skipped to.
bool readsFromRowids(const ViewQuery& query)
{
    return query.identifiesRows() && query.ordersByRowid() && !query.hasCondition();
}

} // namespace

qint64 ViewRows::read(const Database& database, const View& view, const Columns& columns,
                      const Row& row, const Progress& progress)
{
    // The count, the column names and every page are read inside the one transaction, so the
    // callbacks run within it too.
    const qint64 count = database.inOneTransaction([&] {
        qint64 rows = 0;
        const ViewQuery query = ViewQuery::of(view, database);
        qint64 total = -1;
        if (progress)
            total = database.selectValue(query.countStatement(), query.parameters()).toLongLong();
        const bool fromRowids = readsFromRowids(query);
        QVariant nextRowid = 0;
        bool columnsTold = false;
        for (;;) {
            QVariantList parameters;
            QString statement;
            if (fromRowids) {
                statement = query.pageFromRowidStatement();
                parameters = {nextRowid, pageRows};
            } else {
                statement = query.pageStatement(false);
                parameters = query.parameters();
                // Rows already delivered serve as the OFFSET, bound after the view's own
                // parameters and the LIMIT.
                parameters << pageRows << rows;
            }
            const QueryResult page = database.select(statement, parameters);
            // Told from the first page even if it is empty, so a view without rows still gets its
            // header.
            if (!columnsTold) {
                // The first column is the row's id, which no output shows.
                QStringList names;
                for (const QString& column : page.columns.mid(1))
                    names.append(database.shownName(column));
                columns(names);
                columnsTold = true;
            }
            for (const QVariantList& values : page.rows)
                row(values.mid(1));
            rows += page.rows.size();
            // A short page is the last; when the rows fill their pages exactly, one more, empty
            // page ends the loop.
            if (page.rows.size() < pageRows)
                break;
            // The next page starts at this rowid inclusively: after a last rowid of 57 it asks
            // from 58, and gaps do no harm.
            nextRowid = page.rows.last().first().toLongLong() + 1;
            if (progress && !progress(rows, total))
                throw DatabaseEngine::cancelledError();
        }
        return rows;
    });
    // The answer is ignored here, as every row is already out.
    if (progress)
        progress(count, count);
    return count;
}

std::optional<qint64> ViewRows::copyAsCsv(const Database& database, const View& view,
                                          const Columns& columns, const Bytes& write,
                                          const Progress& progress)
{
    const ViewQuery query = ViewQuery::of(view, database);
    // A stream binds no values.
    if (!query.parameters().isEmpty())
        return std::nullopt;
    qint64 total = -1;
    // Holds total by reference, so it sees the count made later in the names callback.
    const auto tell = [&](qint64 rows) {
        return progress(rows, total);
    };
    const std::optional<qint64> count = database.copyAsCsv(
        query.rowsStatement(),
        [&](const QStringList& names) {
            // Counted once the engine is to stream, before it starts.
            if (progress)
                total = database.selectValue(query.countStatement()).toLongLong();
            QStringList shown;
            for (const QString& name : names)
                shown.append(database.shownName(name));
            columns(shown);
        },
        write, progress ? DatabaseEngine::RowsDone(tell) : DatabaseEngine::RowsDone());
    if (count && progress)
        progress(*count, *count);
    return count;
}
