#pragma once

#include "ViewRows.h"

#include <QString>

class Database;
class QPrinter;

// Prints the rows of a view, in its order, as a table: on every page the source's name and the
// page's number above, the column names as the table's header, then as many rows as fit. The rows
// are read as ViewRows does, a page at a time, so that a view of any size prints in little
// memory. Paints from any thread: a printer and a PDF file may be painted off the window's.
class ViewPrinter
{
public:
    // The rows printed. Throws DataError, and the cancelled error when progress said stop.
    static qint64 print(const Database& database, const View& view, QPrinter& printer,
                        const QString& source, const ViewRows::Progress& progress = {});
};
