#include "CsvExport.h"

#include "CsvWriter.h"
#include "Database.h"

#include <QObject>

namespace {

constexpr int pageRows = 5000;

ViewQuery queryOf(const View& view, const Database& database)
{
    ViewQuery query(view);
    if (query.identifiesRows())
        query.adapt(database.shapeOf(query.table()));
    return query;
}

// Whether the view is the whole table in rowid order, whose pages are read from a rowid on
// rather than skipped to.
bool readsFromRowids(const ViewQuery& query)
{
    return query.identifiesRows() && query.ordersByRowid() && !query.hasCondition();
}

} // namespace

qint64 CsvExport::run(const Database& database, const View& view, QIODevice& output, char separator,
                      const Progress& progress)
{
    CsvWriter writer(output, separator);
    const auto written = [&writer] {
        if (!writer.flush())
            throw DataError(
                0, QObject::tr("The CSV file could not be written: %1").arg(writer.errorString()));
    };
    database.Execute(QStringLiteral("BEGIN"));
    qint64 rows = 0;
    try {
        const ViewQuery query = queryOf(view, database);
        qint64 total = -1;
        if (progress)
            total = database.selectValue(query.countStatement(), query.parameters()).toLongLong();
        const bool fromRowids = readsFromRowids(query);
        QVariant nextRowid = 0;
        bool headerWritten = false;
        for (;;) {
            QVariantList parameters;
            QString statement;
            if (fromRowids) {
                statement = query.pageFromRowidStatement();
                parameters = {nextRowid, pageRows};
            } else {
                statement = query.pageStatement(false);
                parameters = query.parameters();
                parameters << pageRows << rows;
            }
            const QueryResult page = database.select(statement, parameters);
            if (!headerWritten) {
                QStringList names;
                for (const QString& column : page.columns.mid(1))
                    names.append(database.shownName(column));
                writer.writeHeader(names);
                headerWritten = true;
            }
            for (const QVariantList& row : page.rows)
                writer.writeRecord(row.mid(1));
            rows += page.rows.size();
            if (page.rows.size() < pageRows)
                break;
            nextRowid = page.rows.last().first().toLongLong() + 1;
            written();
            if (progress && !progress(rows, total))
                throw DatabaseEngine::cancelledError();
        }
        written();
        database.Execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            database.Execute(QStringLiteral("ROLLBACK"));
        } catch (const DataError&) {
        }
        throw;
    }
    if (progress)
        progress(rows, rows);
    return rows;
}
