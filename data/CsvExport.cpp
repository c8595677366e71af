/*
 * Streams the rows of a view into one or more CSV outputs, each through its own CsvWriter. A
 * single comma-separated output first tries ViewRows::copyAsCsv, which delivers finished bytes;
 * otherwise ViewRows::read delivers values, which each writer encodes with its own separator.
 * Writers remember a failure instead of throwing, so it is turned into a DataError between rows
 * and after the last flush.
 */
#include "CsvExport.h"

#include "CsvWriter.h"
#include "DataError.h"

#include <QObject>

#include <memory>
#include <vector>

qint64 CsvExport::run(const Database& database, const View& view, QIODevice& output, char separator,
                      const ViewRows::Progress& progress)
{
    return run(database, view, QList<Output>{{&output, separator}}, progress);
}

qint64 CsvExport::run(const Database& database, const View& view, const QList<Output>& outputs,
                      const ViewRows::Progress& progress)
{
    std::vector<std::unique_ptr<CsvWriter>> writers;
    for (const Output& output : outputs)
        writers.push_back(std::make_unique<CsvWriter>(*output.device, output.separator));
    const auto checked = [&writers] {
        for (const auto& writer : writers) {
            if (writer->failed())
                throw DataError(0, QObject::tr("The CSV file could not be written: %1")
                                       .arg(writer->errorString()));
        }
    };
    // One CSV output takes the engine's own stream where it has one.
    if (writers.size() == 1 && outputs.first().separator == ',') {
        CsvWriter& writer = *writers.front();
        // Without a count the same writer goes on to the read below, so it must not have been
        // given a header by then.
        const std::optional<qint64> copied = ViewRows::copyAsCsv(
            database, view, [&](const QStringList& columns) { writer.writeHeader(columns); },
            [&](const char* data, qsizetype size) {
                writer.writeWritten(data, size);
                checked();
            },
            progress);
        if (copied) {
            writer.flush();
            checked();
            return *copied;
        }
    }
    const qint64 rows = ViewRows::read(
        database, view,
        [&](const QStringList& columns) {
            for (const auto& writer : writers)
                writer->writeHeader(columns);
        },
        [&](const QVariantList& values) {
            for (const auto& writer : writers)
                writer->writeRecord(values);
            checked();
        },
        progress);
    // The last rows may still be in the writers' buffers. Flushing before the check lets a failure
    // of this last write be thrown too.
    for (const auto& writer : writers)
        writer->flush();
    checked();
    return rows;
}
