/*
 * Turns the records of a CsvReader into rows of the people table. layoutOf decides from the first
 * record whether it is a header and which field feeds which column, and valuesOf puts each record
 * into the table's column order; preview and run share both, so they read a file alike. run sends
 * full batches through one repeated INSERT and the remainder through a shorter one, inside one
 * transaction.
 */
#include "CsvImport.h"

#include "Database.h"
#include "PeopleTable.h"

#include <QObject>

#include <memory>

namespace {

// Rows added by one statement: fewer statements to run (on a server, fewer round trips), each
// well under the number of values either engine binds at once.
constexpr int rowsPerStatement = 200;

// An INSERT of that many rows of the people table's columns, the values of each row in turn,
// with the placeholders the engine's dialect writes.
QString insertStatement(const ViewDialect& dialect, qsizetype rows)
{
    const QStringList columns = PeopleTable::columns();
    QStringList tuples;
    // Counts on through the whole statement, not per row: with three columns the second row takes
    // placeholders 4, 5 and 6.
    qsizetype bound = 0;
    for (qsizetype row = 0; row < rows; ++row) {
        QStringList placeholders;
        for (qsizetype column = 0; column < columns.size(); ++column)
            placeholders.append(dialect.placeholder(++bound));
        tuples.append(u'(' + placeholders.join(QStringLiteral(", ")) + u')');
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(PeopleTable::table(), columns.join(QStringLiteral(", ")),
             tuples.join(QStringLiteral(", ")));
}

} // namespace

const QStringList& CsvImport::columns()
{
    static const QStringList names = PeopleTable::columns();
    return names;
}

CsvImport::Layout CsvImport::layoutOf(const QVariantList& firstRecord)
{
    Layout header;
    header.hasHeader = true;
    // Indexed by table column, holding the field's position. A header "Jop,Name" gives {1, -1, 0},
    // and the -1 left for Age becomes NULL in valuesOf.
    header.sources = QList<int>(columns().size(), -1);
    for (qsizetype field = 0; field < firstRecord.size(); ++field) {
        // An empty field, as a separator at the line's end leaves, matches no column and so makes
        // the whole line data.
        const QString name = firstRecord.at(field).toString().trimmed();
        qsizetype found = -1;
        for (qsizetype i = 0; i < columns().size(); ++i) {
            if (columns().at(i).compare(name, Qt::CaseInsensitive) == 0)
                found = i;
        }
        // A first line with anything but the columns' names, each once, is a row of data.
        if (found < 0 || header.sources.at(found) >= 0)
            return Layout{false, {0, 1, 2}};
        header.sources[found] = int(field);
    }
    return header;
}

QVariantList CsvImport::valuesOf(const QVariantList& record, const Layout& layout,
                                 const CsvReader& reader)
{
    // One past the highest field the layout reads: 3 without a header, 2 for the header
    // "Jop,Name". The record must be the one the reader read last, since fieldStart knows only
    // that one's places; the failure points at the first field too many.
    qsizetype width = 0;
    for (const int source : layout.sources)
        width = std::max<qsizetype>(width, source + 1);
    if (record.size() > width)
        throw CsvReader::Failure{reader.fieldStart(width).line, reader.fieldStart(width).column,
                                 QObject::tr("this row has %1 fields, but the file has %2 columns")
                                     .arg(record.size())
                                     .arg(width)};
    QVariantList values;
    values.reserve(layout.sources.size());
    // Fields missing at the end of a short record become NULL.
    for (const int source : layout.sources)
        values.append(source >= 0 && source < record.size() ? record.at(source) : QVariant());
    return values;
}

CsvImport::Preview CsvImport::preview(QIODevice& input, int rowCount)
{
    CsvReader reader(input);
    Preview preview;
    preview.separator = reader.separator();
    QVariantList record;
    Layout layout{false, {0, 1, 2}};
    if (reader.next(record)) {
        layout = layoutOf(record);
        // Without a header the first record is itself a row, and it is shown even when rowCount is
        // 0.
        if (!layout.hasHeader)
            preview.rows.append(valuesOf(record, layout, reader));
    }
    // The count is tested first, so a record beyond the preview is not read and a mistake in it is
    // not reported here.
    while (preview.rows.size() < rowCount && reader.next(record))
        preview.rows.append(valuesOf(record, layout, reader));
    preview.hasHeader = layout.hasHeader;
    preview.sources = layout.sources;
    return preview;
}

Change CsvImport::run(const Database& database, QIODevice& input, const Progress& progress)
{
    CsvReader reader(input);
    return database.importInOneTransaction([&] {
        const std::shared_ptr<const ViewDialect> dialect =
            database.shapeOf(PeopleTable::table()).dialect;
        Layout layout{false, {0, 1, 2}};
        bool first = true;
        QVariantList record;
        QVariantList rest;
        // Gives the values of the next rowsPerStatement rows; the rows after the last such batch
        // are left in rest.
        const auto nextBatch = [&](QVariantList& values) {
            values.clear();
            while (values.size() < rowsPerStatement * columns().size()) {
                if (!reader.next(record)) {
                    // A partial batch cannot fill the long statement's placeholders. With 450
                    // rows, two batches go in and rest keeps the 150 values of the last 50.
                    rest = values;
                    return false;
                }
                // Only the first record can be a header; the same line further down is a row.
                if (std::exchange(first, false)) {
                    layout = layoutOf(record);
                    if (layout.hasHeader)
                        continue;
                }
                values.append(valuesOf(record, layout, reader));
            }
            // Asked after each full batch, so the shorter remainder goes in without another
            // question.
            if (progress && !progress(reader.bytesRead()))
                throw DatabaseEngine::cancelledError();
            return true;
        };
        qint64 added = database.executeEach(insertStatement(*dialect, rowsPerStatement), nextBatch);
        // Empty when the rows fill the batches exactly, as 400 do; an INSERT without rows would
        // not be valid SQL.
        if (!rest.isEmpty())
            added += database.executeCounting(
                insertStatement(*dialect, rest.size() / columns().size()), rest);
        return added;
    });
}
