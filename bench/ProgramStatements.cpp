/*
 * Obtains the SQL the program itself runs, so the benchmark can run the same text on connections
 * of its own. The constructor copies the people table's definition into an empty scratch database,
 * lets the program's Database prepare its keys there, and then collects the statements for
 * changes, views and keys; the people file is read only for its schema. The open Database is kept
 * for programEquals until the destructor closes it and deletes the scratch file. The failures
 * caught here end the process with status 2.
 */
#include "ProgramStatements.h"

#include "AnyRowPress.h"
#include "Database.h"
#include "MaintenanceCommands.h"
#include "Sqlite.h"
#include "SqliteTextKeys.h"
#include "ViewCommands.h"
#include "ViewQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Ends the process, so callers need no return value or check after it.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "people_bench: %s\n", message.toLocal8Bit().constData());
    std::exit(2);
}

ProgramStatements::ViewStatements statementsOf(const Database& database, const View& view)
{
    const ViewQuery query = ViewQuery::of(view, database);
    // Checked before the statements are asked for; a view whose rows cannot be identified ends the
    // run.
    if (!query.identifiesRows())
        fail(QStringLiteral("the program reads %1 as it stands").arg(view.statement()));
    // A view of the whole table takes its count from the one the file keeps, as the program does.
    const QString count =
        query.hasCondition() ? query.countStatement() : SqliteTextKeys::keptCountStatement();
    // Filled by position, so the order must match the fields of ViewStatements.
    return {count,
            query.pageStatement(false),
            query.pageStatement(true),
            query.pageFromRowidStatement(),
            query.keyStatement(),
            query.markStatement(false),
            query.pageFromMarkStatement()};
}

} // namespace

// The process id in the name keeps benchmark processes running side by side off each other's
// scratch file.
ProgramStatements::ProgramStatements(const QString& peopleFile)
    : m_scratch(QDir(QDir::tempPath())
                    .filePath(QStringLiteral("people-bench-statements-%1.db")
                                  .arg(QCoreApplication::applicationPid())))
{
    QString schema;
    {
        const Connection file(peopleFile);
        // Taken from the file's own definition, so the columns and types match. The value(0) calls
        // turn a missing table into an empty string, which is caught below.
        schema = file.rows("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = "
                           "'Table1'")
                     .value(0)
                     .value(0)
                     .toString();
    }
    if (schema.isEmpty())
        fail(QStringLiteral("%1 has no people table").arg(peopleFile));
    // A leftover file would already have the table, and creating it again would fail.
    QFile::remove(m_scratch);
    {
        const Connection scratch(m_scratch);
        scratch.execute(schema);
    }
    try {
        m_database = std::make_unique<Database>(m_scratch, 5000);
        Database& database = *m_database;
        database.trackChangesTo(QStringLiteral("Table1"));
        database.prepareTextKeys();
        const SqliteTextKeys* keys = database.textKeys();
        // The key statements further down are read through this pointer, so it is checked first.
        if (!keys || !keys->keysAreKept())
            fail(QStringLiteral("the program keeps no keys for the people table"));

        const Press press = anyRowPress();
        // The changes come in the order name, age, jop, which the indices below rely on.
        const QList<Change> edits = MaintenanceCommands::editChanges(press);
        add = database.statementOf(MaintenanceCommands::addChange(press));
        editName = database.statementOf(edits.at(0));
        editAge = database.statementOf(edits.at(1));
        editJop = database.statementOf(edits.at(2));
        editMore = database.statementOf(MaintenanceCommands::editMoreChange(press));
        deleteByName = database.statementOf(MaintenanceCommands::deleteChange(press));
        deleteAll = database.statementOf(Change::deleteAll());

        table = statementsOf(database, View(QStringLiteral("Table1")));
        sorted = statementsOf(database, ViewCommands::sortByNameView());
        search = statementsOf(database, ViewCommands::searchView(QString()));
        searchMore = statementsOf(database, ViewCommands::searchMoreView(QString(), QString()));

        keysCheck = keys->checkStatements();
        keysBuild = keys->buildStatements(QStringLiteral("main"), true);
        keysUpdate = keys->updateStatements();
        keysAllRowsDeleted = keys->allRowsDeletedStatements();
        keysIdentity = keys->identity();
        // True when the order key is the people_name column itself rather than a separate one.
        orderIsRootOrder = keys->orderKeyColumn() == u"people_name";
    } catch (const DataError& error) {
        fail(QStringLiteral("the program's statements: %1").arg(error.message()));
    }
}

ProgramStatements::~ProgramStatements()
{
    // Closed before its file is removed; left to the member's own destructor, it would close only
    // afterwards.
    m_database.reset();
    QFile::remove(m_scratch);
    QFile::remove(m_scratch + QStringLiteral("-journal"));
}

// Asks the program's own SQL function, so the benchmark compares values by the program's rule
// rather than by C++ equality. A result that does not read as 1 counts as unequal.
bool ProgramStatements::programEquals(const QVariant& a, const QVariant& b) const
{
    try {
        return m_database
                   ->selectValue(QStringLiteral("SELECT %1(?, ?)")
                                     .arg(QLatin1String(SqliteTextKeys::equalFunction)),
                                 {a, b})
                   .toInt() == 1;
    } catch (const DataError& error) {
        fail(error.message());
    }
}
