#pragma once

#include "DataError.h"
#include "Database.h"

#include <QString>
#include <QVariantList>

#include <optional>

class ViewQuery;

// The number of rows of a view, and the last count made, reused while nothing in the data can
// have changed it (a new view over the same rows, such as a sort, needs no new count of a large
// table) or carried forward over the window's own changes that tell what they added and removed.
class RowCount
{
public:
    // The rows of the view at the version: from the last count when that still tells, else
    // counted, and kept as the last count. Throws DataError.
    int rowsOf(const Database& database, const ViewQuery& query, const Database::Version& version);
    // Keeps the number as the last count of the view at the version.
    void remember(const Database* database, const ViewQuery& query,
                  const Database::Version& version, int rows);
    void forget() { m_last = {}; }

    // Whether the rows the window's own plain statements report are all the rows they changed
    // in the view's table. Throws DataError.
    static bool ownChangesAreCountable(const Database& database, const ViewQuery& query);

    // A count read on the database's thread while the first page is shown.
    struct Read
    {
        int rows = 0;
        std::optional<DataError> error;
        // Rows changed since the version: the count does not go with the page shown.
        bool stale = false;
    };
    static Read readNow(const Database& database, const ViewQuery& query,
                        const Database::Version& version);
    // The rows of the view now. Throws DataError.
    static int countNow(const Database& database, const ViewQuery& query);

private:
    static bool isTheWholeTrackedTable(const Database& database, const ViewQuery& query);

    struct Last
    {
        const Database* database = nullptr;
        QString statement;
        QVariantList parameters;
        Database::Version version;
        int rows = 0;
    };
    Last m_last;
};
