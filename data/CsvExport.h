#pragma once

#include "View.h"

#include <functional>

class Database;
class QIODevice;

// Writes the rows of a view, in its order, as CSV (or tab-separated text) with a header line of
// its columns. The rows are read page by page inside one read transaction, so that the file is one
// moment's rows however many there are, and only a page is held at a time.
class CsvExport
{
public:
    // How many rows are written, of how many; false to stop, which leaves the output partial.
    using Progress = std::function<bool(qint64 written, qint64 total)>;

    // The rows written. Throws DataError when the database fails, the cancelled error when
    // progress said stop, and DataError (number 0) when the output cannot be written.
    static qint64 run(const Database& database, const View& view, QIODevice& output,
                      char separator = ',', const Progress& progress = {});
};
