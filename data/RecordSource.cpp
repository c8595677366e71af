#include "RecordSource.h"

#include <QDir>

namespace {

const QString peopleTable = QStringLiteral("Table1");

} // namespace

RecordSource::RecordSource(QObject* parent) : QObject(parent), m_recordset(this)
{
    // Rebuilt from the record source's view, which is the one a command set even when its own
    // reload failed, so that the grid and the commands never work on two different views.
    connect(&m_recordset, &Recordset::reloadNeeded, this, [this] {
        if (!isOpen())
            return;
        try {
            Refresh();
        } catch (const DataError& error) {
            emit m_recordset.failed(error);
        }
    });
}

RecordSource::~RecordSource()
{
    m_recordset.detach();
}

void RecordSource::open()
{
    m_recordset.detach();
    m_database.reset();
    const QString path = QDir::current().absoluteFilePath(DatabaseName);
    try {
        if (!Connect.isEmpty())
            throw DataError(0, QStringLiteral("Unknown connect setting \"%1\"; only the embedded "
                                              "database engine is supported.")
                                   .arg(Connect));
        auto database = std::make_unique<::Database>(path, busyTimeoutMs);
        database->trackChangesTo(peopleTable);
        m_database = std::move(database);
        ensurePeopleTable();
        m_openError.reset();
        Refresh();
    } catch (const DataError& error) {
        m_database.reset();
        m_recordset.detach();
        m_openError = DataError(error.number(),
                                QStringLiteral("The database \"%1\" could not be opened: %2")
                                    .arg(QDir::toNativeSeparators(path), error.description()));
        throw *m_openError;
    }
}

void RecordSource::ensurePeopleTable()
{
    // Reading the schema first fails on a file that is not a database, before anything could be
    // written to it, and leaves a read-only database that has the table untouched.
    const bool hasTable =
        m_database
            ->selectValue(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                         "name = ? COLLATE NOCASE"),
                          {peopleTable})
            .isValid();
    // IF NOT EXISTS: another window may be creating it at the same moment.
    if (!hasTable)
        m_database->Execute(
            QStringLiteral("CREATE TABLE IF NOT EXISTS Table1 (Name TEXT, Age TEXT, Jop TEXT)"));
}

void RecordSource::prepareTextKeys(const SqliteTextKeys::Progress& progress)
{
    try {
        Database().prepareTextKeys(progress);
    } catch (const DataError& error) {
        throw DataError(
            error.number(),
            QStringLiteral("The names in \"%1\" could not be prepared for sorting "
                           "and searching: %2")
                .arg(QDir::toNativeSeparators(Database().filePath()), error.description()));
    }
    // Views read from now on order and compare through the keys.
    Refresh();
}

DataError RecordSource::notOpenError() const
{
    if (m_openError)
        return *m_openError;
    return DataError(0, QStringLiteral("The database \"%1\" is not open.").arg(DatabaseName));
}

::Database& RecordSource::Database()
{
    if (!m_database)
        throw notOpenError();
    return *m_database;
}

::Recordset& RecordSource::Recordset()
{
    if (!m_database)
        throw notOpenError();
    return m_recordset;
}

void RecordSource::Refresh()
{
    ::Database& database = Database();
    ViewQuery query(m_view);
    if (query.identifiesRows())
        query.adapt(database.shapeOf(query.table()));
    m_recordset.rebuild(database, query);
}
