#include "RowCount.h"

#include "ViewQuery.h"

int RowCount::rowsOf(const Database& database, const ViewQuery& query,
                     const Database::Version& version)
{
    const QString statement = query.countStatement();
    const Last& last = m_last;
    if (last.database == &database && last.statement == statement &&
        last.parameters == query.parameters() && last.version.others == version.others &&
        last.version.unknown == version.unknown) {
        if (last.version == version)
            return last.rows;
        // Only this window's plain changes since: the whole table's count follows from the rows
        // they added and removed.
        if (!query.hasCondition() && ownChangesAreCountable(database, query))
            return last.rows + int(version.inserted - last.version.inserted) -
                   int(version.deleted - last.version.deleted);
    }
    const int rows = countNow(database, query);
    m_last = {&database, statement, query.parameters(), version, rows};
    return rows;
}

void RowCount::remember(const Database* database, const ViewQuery& query,
                        const Database::Version& version, int rows)
{
    m_last = {database, query.countStatement(), query.parameters(), version, rows};
}

int RowCount::countNow(const Database& database, const ViewQuery& query)
{
    // The whole people table's count may be known without reading every row.
    if (isTheWholeTrackedTable(database, query)) {
        if (const std::optional<qint64> rows = database.trackedRowCount())
            return int(*rows);
    }
    return database.selectValue(query.countStatement(), query.parameters()).toInt();
}

bool RowCount::isTheWholeTrackedTable(const Database& database, const ViewQuery& query)
{
    return !query.hasCondition() && query.identifiesRows() && !database.trackedTable().isEmpty() &&
           query.table().compare(database.trackedTable(), Qt::CaseInsensitive) == 0;
}

bool RowCount::ownChangesAreCountable(const Database& database, const ViewQuery& query)
{
    // The rows the window's own plain statements report are all the rows they changed, as long
    // as the view is of the tracked table, and that table has no trigger and no constraint that
    // replaces conflicting rows: either could add or remove other rows unreported.
    if (!query.identifiesRows() || database.trackedTable().isEmpty() ||
        query.table().compare(database.trackedTable(), Qt::CaseInsensitive) != 0)
        return false;
    return database.reportsEveryChangeOf(query.table());
}

RowCount::Read RowCount::readNow(const Database& database, const ViewQuery& query,
                                 const Database::Version& version)
{
    Read read;
    try {
        read.rows = countNow(database, query);
        // A count made after the rows changed does not go with the first page shown. The
        // program's other statements meanwhile, such as those that bring the keys beside
        // the rows up to date, change no row: a command that does rebuilds the view anyway.
        const Database::Version now = database.version();
        read.stale = now.others != version.others || now.inserted != version.inserted ||
                     now.deleted != version.deleted || now.deletes != version.deletes;
    } catch (const DataError& error) {
        read.error = error;
    }
    return read;
}
