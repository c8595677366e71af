#pragma once

#include "View.h"

#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class Database;

// Reads every row of a view, in its order, page by page inside one read transaction: the rows are
// one moment's however many there are, and only a page is held at a time. The whole table in row
// id order is read on from the last row id; any other view page after page in its own order.
class ViewRows
{
public:
    // The view's columns, as the program spells them, before the first row.
    using Columns = std::function<void(const QStringList& columns)>;
    // One row's values; it may throw DataError to stop, as the read does.
    using Row = std::function<void(const QVariantList& values)>;
    // After each page: how many rows have been read, of how many (-1 when that was not asked
    // for); false to stop, which ends the read with the cancelled error.
    using Progress = std::function<bool(qint64 read, qint64 total)>;

    // The number of rows read. Throws DataError. The total is counted only when there is a
    // progress to tell it to.
    static qint64 read(const Database& database, const View& view, const Columns& columns,
                       const Row& row, const Progress& progress = {});

    // The same rows as CSV with a comma, as CsvWriter writes them, streamed by the engine in one
    // statement where it can; nothing, with nothing told or written, where it cannot. Throws as
    // read() does, and whatever write throws.
    using Bytes = std::function<void(const char* data, qsizetype size)>;
    static std::optional<qint64> copyAsCsv(const Database& database, const View& view,
                                           const Columns& columns, const Bytes& write,
                                           const Progress& progress = {});

    static constexpr int pageRows = 5000;
};
