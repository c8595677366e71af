#pragma once

#include "ViewRows.h"

#include <QList>

class Database;
class QIODevice;

// Writes the rows of a view, in its order, as CSV (or tab-separated text) with a header line of
// its columns, reading them as ViewRows does: one moment's rows, a page at a time.
class CsvExport
{
public:
    // The rows written. Throws DataError when the database fails, the cancelled error when
    // progress said stop, and DataError (number 0) when the output cannot be written.
    static qint64 run(const Database& database, const View& view, QIODevice& output,
                      char separator = ',', const ViewRows::Progress& progress = {});

    // The same rows to several outputs at once, each with its separator, in one read.
    struct Output
    {
        QIODevice* device;
        char separator;
    };
    static qint64 run(const Database& database, const View& view, const QList<Output>& outputs,
                      const ViewRows::Progress& progress = {});
};
