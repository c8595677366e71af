#include "SqliteEngine.h"

#include "SqliteStatement.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace {

// Waits no longer than the given time for other programs' locks while it lives.
class BriefWait
{
public:
    BriefWait(SqliteEngine& engine, int milliseconds)
        : m_engine(engine), m_previous(engine.busyTimeout())
    {
        m_engine.setBusyTimeout(std::min(milliseconds, m_previous));
    }
    ~BriefWait() { m_engine.setBusyTimeout(m_previous); }
    BriefWait(const BriefWait&) = delete;
    BriefWait& operator=(const BriefWait&) = delete;

private:
    SqliteEngine& m_engine;
    int m_previous;
};

} // namespace

SqliteEngine::SqliteEngine(const QString& filePath, int busyTimeoutMs)
    : m_filePath(filePath), m_currentBusyMs(busyTimeoutMs)
{
    // Read and written where the file allows it, made when it is missing; the connection is
    // used by one thread at a time, this engine's.
    const int result = sqlite3_open_v2(filePath.toUtf8().constData(), &m_handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                           SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    if (result != SQLITE_OK) {
        // The code the open returned: extended codes are asked for only once it is open.
        const DataError error(result, QString::fromUtf8(sqlite3_errmsg(m_handle)));
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw error;
    }
    sqlite3_extended_result_codes(m_handle, 1);
    // The program's own wait for locks, which a cancel ends at once.
    sqlite3_busy_handler(m_handle, &SqliteEngine::waitForLock, this);
    // A small page cache keeps memory flat on large files; the operating system caches the file.
    const int cached =
        sqlite3_exec(m_handle, "PRAGMA cache_size = -512", nullptr, nullptr, nullptr);
    if (cached != SQLITE_OK) {
        const DataError error = SqliteStatement::lastError(m_handle);
        sqlite3_close(m_handle);
        m_handle = nullptr;
        throw error;
    }
}

SqliteEngine::~SqliteEngine()
{
    m_keys.reset();
    sqlite3_close(m_handle);
}

int SqliteEngine::waitForLock(void* engine, int attempt)
{
    return static_cast<SqliteEngine*>(engine)->waitedForLock(attempt);
}

int SqliteEngine::waitedForLock(int attempt)
{
    // Waits in short steps, so that a cancel takes effect within a few milliseconds.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (attempt == 0)
        m_lockWaitStartedMs = now;
    if (m_cancelled)
        return 0;
    const qint64 waited = now - m_lockWaitStartedMs;
    if (waited >= m_currentBusyMs)
        return 0;
    if (waited >= 20)
        m_waitingForLock = true;
    QThread::msleep(std::clamp<qint64>(m_currentBusyMs - waited, 1, attempt < 4 ? 2 : 10));
    return 1;
}

void SqliteEngine::cancel()
{
    m_cancelled = true;
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

void SqliteEngine::resumeAfterCancel()
{
    m_cancelled = false;
    m_waitingForLock = false;
}

DataError SqliteEngine::failure(const DataError& error) const
{
    // A statement the user cancelled failed because of that, whatever the engine says.
    return m_cancelled ? cancelledError() : explained(error);
}

bool SqliteEngine::isReadOnly() const
{
    return sqlite3_db_readonly(m_handle, "main") == 1;
}

void SqliteEngine::trackChangesTo(const QString& table)
{
    m_trackedTable = table;
    m_keys = std::make_unique<SqliteTextKeys>(m_handle, table);
}

void SqliteEngine::prepareTextKeys(const SqliteTextKeys::Progress& progress)
{
    if (!m_keys)
        return;
    try {
        m_keys->prepare(progress);
    } catch (const DataError& error) {
        throw explained(error);
    }
}

QString SqliteEngine::asRun(const QString& statement) const
{
    return m_keys ? m_keys->resolved(statement) : statement;
}

QString SqliteEngine::textEquals(const QString& column) const
{
    if (!m_keys)
        return QStringLiteral("%1 = ?").arg(column);
    return m_keys->equalsCondition(column);
}

QString SqliteEngine::holdsAsRead(const QString& quotedColumn, const QVariant& value) const
{
    // A text is compared as it was read: bytes that are not UTF-8 arrive replaced.
    if (value.typeId() == QMetaType::QString)
        return QStringLiteral("typeof(%1) = 'text' AND %2(%1) IS ?")
            .arg(quotedColumn, QLatin1String(SqliteTextKeys::textFunction));
    return QStringLiteral("%1 IS ? COLLATE BINARY").arg(quotedColumn);
}

const SqliteEngine::SchemaFacts& SqliteEngine::schemaFactsOf(const QString& table)
{
    // What the schema says of a table changes only with the schema, so a reload asks once per
    // schema version, not at every rebuild.
    const QueryResult schema = select(QStringLiteral("PRAGMA schema_version"), {});
    const qint64 version = schema.rows.isEmpty() ? -1 : schema.rows.first().first().toLongLong();
    // The program's own triggers are told by the row id name the keys were prepared with.
    const QString keysRowid = m_keys ? m_keys->rowid() : QString();
    SchemaFacts& facts = m_schemaFacts;
    if (facts.version == version && facts.keysRowid == keysRowid &&
        facts.table.compare(table, Qt::CaseInsensitive) == 0)
        return facts;
    facts = SchemaFacts{version, keysRowid, table, {}, {}, false};
    const QueryResult info =
        select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
    for (const QVariantList& row : info.rows)
        facts.columns.append(row.first().toString());
    // Views and tables without rowids have no row ids to find a row by.
    const QueryResult kind =
        select(QStringLiteral("SELECT type = 'table' AND NOT wr FROM pragma_table_list WHERE "
                              "schema = 'main' AND name = ? COLLATE NOCASE"),
               {table});
    const bool hasRowids = !kind.rows.isEmpty() && kind.rows.first().first().toBool();
    if (hasRowids && !facts.columns.isEmpty()) {
        for (const QString& name :
             {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
            if (!facts.columns.contains(name, Qt::CaseInsensitive)) {
                facts.rowid = name;
                break;
            }
        }
    }
    // Every change is one the statements report unless a trigger or constraint of another's may
    // add or remove rows unseen.
    bool reports = true;
    const QueryResult triggers =
        select(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                              "tbl_name = ? COLLATE NOCASE"),
               {table});
    for (const QVariantList& trigger : triggers.rows) {
        if (!m_keys || !m_keys->isOwnTrigger(trigger.at(0).toString(), trigger.at(1).toString()))
            reports = false;
    }
    facts.reportsEveryChange =
        reports && select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                         "name = ? COLLATE NOCASE AND sql LIKE '%REPLACE%'"),
                          {table})
                       .rows.isEmpty();
    return facts;
}

TableShape SqliteEngine::shapeOf(const QString& table)
{
    const SchemaFacts& facts = schemaFactsOf(table);
    TableShape shape;
    shape.columns = facts.columns;
    shape.rowid = facts.rowid;
    if (m_keys && table.compare(m_trackedTable, Qt::CaseInsensitive) == 0) {
        shape.keyedColumn = QStringLiteral("Name");
        if (m_keys->keysAreKept() && !m_keys->isBehind()) {
            shape.keyTable = QLatin1String(SqliteTextKeys::keyTable);
            shape.keyRowColumn = m_keys->rowColumn();
            shape.keyColumn = m_keys->orderKeyColumn();
        } else {
            shape.computedKey = m_keys->computedOrderKey(QStringLiteral("Name"));
        }
    }
    return shape;
}

bool SqliteEngine::reportsEveryChangeOf(const QString& table)
{
    return schemaFactsOf(table).reportsEveryChange;
}

bool SqliteEngine::insertWentLast()
{
    // Past the largest rowid SQLite picks rowids at random, anywhere among the others.
    const qint64 inserted = sqlite3_last_insert_rowid(m_handle);
    const QString rowid =
        m_keys && !m_keys->rowid().isEmpty() ? m_keys->rowid() : QStringLiteral("rowid");
    const QueryResult largest =
        select(QStringLiteral("SELECT max(%1) FROM \"%2\"").arg(rowid, m_trackedTable), {});
    return !largest.rows.isEmpty() && largest.rows.first().first().isValid() &&
           largest.rows.first().first().toLongLong() == inserted &&
           inserted < std::numeric_limits<qint64>::max();
}

void SqliteEngine::checkFileIsStillThere() const
{
    // A connection keeps reading and writing the file it opened even after that file was deleted
    // or replaced, so changes would go where nobody will ever find them.
    int moved = 0;
    if (sqlite3_file_control(m_handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
        moved)
        throw DataError(SQLITE_READONLY_DBMOVED,
                        QStringLiteral("The database file \"%1\" was deleted, moved or replaced "
                                       "after the program opened it. Nothing was read or written; "
                                       "restart the program to open the file now there.")
                            .arg(m_filePath));
}

DataError SqliteEngine::explained(const DataError& error) const
{
    return explained(error, m_filePath);
}

DataError SqliteEngine::explained(const DataError& error, const QString& filePath)
{
    const QString file = QFileInfo(filePath).fileName();
    const int primary = error.number() & 0xff;
    if (QFileInfo(filePath).isDir())
        return error.explained(QObject::tr("%1 is a folder, not a database file.").arg(file));
    // A file that cannot be opened in a folder that is not there is no matter of rights.
    const QString folder = QFileInfo(filePath).absolutePath();
    if (primary == SQLITE_CANTOPEN && !QFileInfo(folder).isDir())
        return error.explained(QObject::tr("%1 can't be opened: the folder %2 does not exist.")
                                   .arg(file, QDir::toNativeSeparators(folder)));
    if (error.number() == SQLITE_READONLY_DBMOVED)
        return error.explained(QObject::tr("%1 was deleted, moved or replaced while the program "
                                           "had it open. Restart the program to open the file "
                                           "that is there now.")
                                   .arg(file));
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return error.explained(QObject::tr("%1 is locked by another program. Try again when it "
                                           "has finished.")
                                   .arg(file));
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return error.explained(
            QObject::tr("%1 can't be changed: the file or its folder is read-only.").arg(file));
    case SQLITE_FULL:
        return error.explained(QObject::tr("The disk is full. Make room on it, then try again."));
    case SQLITE_NOTADB:
        return error.explained(QObject::tr("%1 is not a database file.").arg(file));
    case SQLITE_CORRUPT:
        return error.explained(
            QObject::tr("%1 is damaged. Restore it from a backup copy.").arg(file));
    case SQLITE_ERROR:
        if (error.description().contains(QStringLiteral("because it is a view")))
            return error.explained(
                QObject::tr("This Table1 is a view, so its rows can't be changed here."));
        break;
    default:
        break;
    }
    return error;
}

std::unique_ptr<SqliteStatement> SqliteEngine::run(const QString& statement,
                                                   const QVariantList& parameters, bool reading)
{
    m_waitingForLock = false;
    if (m_cancelled)
        throw failure(DataError(cancelledCode, QString()));
    try {
        checkFileIsStillThere();
    } catch (const DataError& error) {
        throw failure(error);
    }
    if (m_keys && upkeepIsDue()) {
        try {
            // A read takes the keys as they are rather than wait for another program's write.
            std::optional<BriefWait> briefly;
            if (reading)
                briefly.emplace(*this, 0);
            m_keys->bringUpToDate();
            m_upkeepFailure.reset();
        } catch (const DataError& error) {
            // A read waits for no other program's write just to bring keys up to date, and fails
            // for no fault of the upkeep's: until the keys are up to date, it finds names among
            // the rows noted as changed too, and orders them without the keys.
            const int primary = error.number() & 0xff;
            if (!reading || m_cancelled)
                throw failure(error);
            if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
                noteUpkeepFailure(error);
        }
    }
    try {
        auto prepared = std::make_unique<SqliteStatement>(
            m_handle, m_keys ? m_keys->resolved(statement) : statement);
        if (prepared->placeholders() != parameters.size())
            throw DataError(SQLITE_RANGE, valueCountMismatch(prepared->placeholders(),
                                                             parameters.size(), statement));
        prepared->bindAll(parameters);
        return prepared;
    } catch (const DataError& error) {
        throw failure(error);
    }
}

int SqliteEngine::execute(const QString& statement, const QVariantList& parameters)
{
    // The keys are brought up to date and the statement run in one transaction, so that no
    // other program's commit can come between them and leave the statement matching rows by
    // keys that no longer hold. It commits before this returns, as the statement alone would.
    // Statements that change no rows (VACUUM, PRAGMA, ...) may not run inside a transaction.
    static const QRegularExpression changesRows(
        QStringLiteral("^\\s*(INSERT|UPDATE|DELETE|REPLACE|WITH)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    sqlite3* connection = m_handle;
    const bool ownTransaction =
        sqlite3_get_autocommit(connection) != 0 && changesRows.match(statement).hasMatch();
    const auto rollBack = [connection, ownTransaction] {
        if (ownTransaction)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    int changed = 0;
    try {
        if (ownTransaction &&
            sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw failure(SqliteStatement::lastError(connection));
        {
            const std::unique_ptr<SqliteStatement> prepared = run(statement, parameters, false);
            try {
                while (prepared->step()) {
                }
            } catch (const DataError& error) {
                throw failure(error);
            }
            changed = sqlite3_changes(connection);
        }
        if (ownTransaction &&
            sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const DataError error = SqliteStatement::lastError(connection);
            rollBack();
            throw failure(error);
        }
    } catch (const DataError&) {
        // As on its own: what a failing statement keeps (a trigger's RAISE(FAIL) keeps the rows
        // changed before it) is committed, unless the engine rolled back the whole already.
        if (ownTransaction && sqlite3_get_autocommit(connection) == 0 &&
            sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            rollBack();
        throw;
    }
    return changed;
}

qint64 SqliteEngine::executeEach(const QString& statement, const NextValues& next)
{
    // Prepared once and stepped for each set of values: the statement's text is not parsed
    // again for every row.
    QVariantList values;
    if (!next(values))
        return 0;
    const std::unique_ptr<SqliteStatement> prepared = run(statement, values, false);
    qint64 changed = 0;
    try {
        for (;;) {
            while (prepared->step()) {
            }
            changed += sqlite3_changes(m_handle);
            if (!next(values))
                break;
            // A cancel between two rows finds no statement running to interrupt.
            if (m_cancelled)
                throw DataError(cancelledCode, QString());
            prepared->reset();
            prepared->bindAll(values);
        }
    } catch (const DataError& error) {
        throw failure(error);
    }
    return changed;
}

QueryResult SqliteEngine::select(const QString& statement, const QVariantList& parameters)
{
    const std::unique_ptr<SqliteStatement> prepared = run(statement, parameters, true);
    QueryResult result;
    result.columns = prepared->columns();
    try {
        while (prepared->step())
            result.rows.append(prepared->row());
    } catch (const DataError& error) {
        throw failure(error);
    }
    return result;
}

qint64 SqliteEngine::othersCommits()
{
    const QueryResult version = select(QStringLiteral("PRAGMA data_version"), {});
    return version.rows.isEmpty() ? -1 : version.rows.first().first().toLongLong() + repairs();
}

std::optional<DatabaseEngine::NotedRows> SqliteEngine::notedRowsAt(qint64 othersCommits)
{
    // The change log's account holds for the commits counted only when it was read as of them.
    const std::optional<SqliteTextKeys::NotedRows> noted =
        m_keys ? m_keys->notedRows() : std::nullopt;
    if (!noted || noted->dataVersion + repairs() != othersCommits)
        return std::nullopt;
    return NotedRows{noted->gained, noted->epoch};
}

qint64 SqliteEngine::repairs() const
{
    // Keys found stale and made again may change what a view matches, as a commit would.
    return m_keys ? m_keys->repairs() : 0;
}

bool SqliteEngine::keepUp(int milliseconds)
{
    if (!m_keys || !upkeepIsDue())
        return false;
    checkFileIsStillThere();
    // Work nobody waits for takes the file only when no other program holds it.
    const BriefWait briefly(*this, 0);
    try {
        const bool more = m_keys->keepUp(milliseconds);
        m_upkeepFailure.reset();
        return more;
    } catch (const DataError& error) {
        const int primary = error.number() & 0xff;
        if (primary != SQLITE_BUSY && primary != SQLITE_LOCKED) {
            noteUpkeepFailure(error);
            return false;
        }
        return true;
    }
}

bool SqliteEngine::upkeepIsDue() const
{
    return !m_upkeepFailure || m_upkeepFailedAt.hasExpired(upkeepRetryMs);
}

void SqliteEngine::noteUpkeepFailure(const DataError& error)
{
    m_upkeepFailedAt.start();
    const DataError explainedError = explained(error);
    m_upkeepFailure =
        explainedError.withDescription(QStringLiteral("The names in \"%1\" could not be brought "
                                                      "up to date for sorting and searching; they "
                                                      "are still found, only more slowly: %2")
                                           .arg(m_filePath, error.description()));
}

std::optional<DataError> SqliteEngine::takeUpkeepFailure()
{
    // Said once for as long as it lasts, not at every read that it slows down.
    if (!m_upkeepFailure) {
        m_upkeepFailureSaid.clear();
        return std::nullopt;
    }
    if (m_upkeepFailure->message() == m_upkeepFailureSaid)
        return std::nullopt;
    m_upkeepFailureSaid = m_upkeepFailure->message();
    return m_upkeepFailure;
}

std::optional<qint64> SqliteEngine::othersCommitsNow()
{
    checkFileIsStillThere();
    sqlite3* connection = m_handle;
    const int waited = m_currentBusyMs;
    m_currentBusyMs = 0;
    sqlite3_stmt* statement = nullptr;
    std::optional<qint64> version;
    if (sqlite3_prepare_v2(connection, "PRAGMA data_version", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0) + repairs();
    sqlite3_finalize(statement);
    m_currentBusyMs = waited;
    return version;
}

void SqliteEngine::setBusyTimeout(int milliseconds)
{
    m_currentBusyMs = milliseconds;
}
