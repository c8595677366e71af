#include "SqliteEngine.h"

#include "PeopleTable.h"
#include "SqliteStatement.h"
#include "SqliteViewDialect.h"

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

QString quoted(const QString& name)
{
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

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

// The file's triggers do not fire on this connection while it lives.
class TriggersOff
{
public:
    explicit TriggersOff(sqlite3* connection) : m_connection(connection)
    {
        // A negative setting only reads it; the int is what holds after the call.
        if (sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &m_previous) !=
                SQLITE_OK ||
            sqlite3_db_config(connection, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr) != SQLITE_OK)
            throw SqliteStatement::lastError(connection);
    }
    ~TriggersOff()
    {
        sqlite3_db_config(m_connection, SQLITE_DBCONFIG_ENABLE_TRIGGER, m_previous, nullptr);
    }
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;

private:
    sqlite3* m_connection;
    int m_previous = 1;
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
    const QByteArray cacheSize = "PRAGMA cache_size = -" + QByteArray::number(pageCacheKb);
    const int cached = sqlite3_exec(m_handle, cacheSize.constData(), nullptr, nullptr, nullptr);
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

void SqliteEngine::makeTableIfMissing(const QString& table)
{
    // Reading the schema first fails on a file that is not a database, before anything could be
    // written to it, and leaves a read-only database that has the table untouched.
    const QueryResult found = select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = "
                                                    "'table' AND name = ? COLLATE NOCASE"),
                                     {table});
    // IF NOT EXISTS: another window may be creating it at the same moment.
    if (found.rows.isEmpty())
        execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2 TEXT, %3 TEXT, %4 TEXT)")
                    .arg(PeopleTable::table(), PeopleTable::name(), PeopleTable::age(),
                         PeopleTable::jop()),
                {});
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

QString SqliteEngine::holdsAsRead(const QString& quotedColumn, const QVariant& value)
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
    const bool keyed = m_keys && table.compare(m_trackedTable, Qt::CaseInsensitive) == 0;
    // The keys as they are now; a later change of theirs makes another shape, and so another
    // statement, which is how the record set sees that the view reads differently.
    shape.dialect = std::make_shared<SqliteViewDialect>(
        PeopleTable::name(), keyed ? m_keys->nameEquals() : QString(), m_keys != nullptr);
    if (keyed) {
        shape.keyedColumn = PeopleTable::name();
        if (m_keys->keysAreKept() && !m_keys->isBehind()) {
            shape.keyTable = QLatin1String(SqliteTextKeys::keyTable);
            shape.keyRowColumn = m_keys->rowColumn();
            shape.keyColumn = m_keys->orderKeyColumn();
        } else {
            shape.computedKey = m_keys->computedOrderKey(PeopleTable::name());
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
        return error
            .explained(QObject::tr("%1 is locked by another program. Try again when it "
                                   "has finished.")
                           .arg(file))
            .passing();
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
        auto prepared = std::make_unique<SqliteStatement>(m_handle, statement);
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
    // Statements that change no rows (VACUUM, PRAGMA, ...) may not run inside a transaction.
    static const QRegularExpression changesRows(
        QStringLiteral("^\\s*(INSERT|UPDATE|DELETE|REPLACE|WITH)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (!changesRows.match(statement).hasMatch())
        return stepped(statement, parameters);
    return inWriteTransaction([&] { return stepped(statement, parameters); });
}

int SqliteEngine::inWriteTransaction(const std::function<int()>& work, OnFailure onFailure)
{
    // The keys are brought up to date and the statements run in one transaction, so that no
    // other program's commit can come between them and leave a statement matching rows by keys
    // that no longer hold. It commits before this returns, as a statement alone would.
    sqlite3* connection = m_handle;
    const bool ownTransaction = sqlite3_get_autocommit(connection) != 0;
    const auto rollBack = [connection, ownTransaction] {
        if (ownTransaction)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    };
    int changed = 0;
    try {
        if (ownTransaction &&
            sqlite3_exec(connection, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw failure(SqliteStatement::lastError(connection));
        changed = work();
        if (ownTransaction)
            keyOwnChanges();
        if (ownTransaction &&
            sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const DataError error = SqliteStatement::lastError(connection);
            rollBack();
            throw failure(error);
        }
    } catch (const DataError&) {
        // As on its own: what a failing statement keeps (a trigger's RAISE(FAIL) keeps the rows
        // changed before it) is committed, unless the engine rolled back the whole already.
        if (onFailure == OnFailure::RollBack)
            rollBack();
        else if (ownTransaction && sqlite3_get_autocommit(connection) == 0 &&
                 sqlite3_exec(connection, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            rollBack();
        throw;
    }
    return changed;
}

void SqliteEngine::keyOwnChanges()
{
    // The keys of the rows just changed are made in the same transaction: a transaction of
    // their own before the next statement would wait for the disk a second time. The change
    // itself stands when they cannot be made: the next statement tries again, and until then
    // names are found among the rows noted as changed, as after any failed upkeep.
    if (!m_keys || !upkeepIsDue())
        return;
    try {
        m_keys->bringUpToDate();
        m_upkeepFailure.reset();
    } catch (const DataError& error) {
        if (m_cancelled)
            throw failure(error);
        noteUpkeepFailure(error);
    }
}

int SqliteEngine::stepped(const QString& statement, const QVariantList& parameters)
{
    const std::unique_ptr<SqliteStatement> prepared = run(statement, parameters, false);
    try {
        while (prepared->step()) {
        }
    } catch (const DataError& error) {
        throw failure(error);
    }
    return sqlite3_changes(m_handle);
}

bool SqliteEngine::deletesAllAtOnce()
{
    return m_keys && !m_trackedTable.isEmpty() && schemaFactsOf(m_trackedTable).reportsEveryChange;
}

int SqliteEngine::deleteAllAtOnce()
{
    // A DELETE without a condition on a table without triggers frees the table's pages as a
    // whole: no row is read, none noted in the change log one by one, and no list of every
    // row's id is held in memory. The keys and the change log are emptied with it, in the same
    // transaction, which is what the triggers and the keys' upkeep would have come to.
    const TriggersOff triggersOff(m_handle);
    const int deleted = stepped(statementOf(Change::deleteAll()), {});
    try {
        m_keys->allRowsDeleted();
    } catch (const DataError& error) {
        throw failure(error);
    }
    return deleted;
}

QString SqliteEngine::rowidOfTable()
{
    return schemaFactsOf(m_trackedTable).rowid;
}

QString SqliteEngine::whereOf(const Change& change)
{
    switch (change.kind) {
    case Change::Kind::Update:
    case Change::Kind::Delete:
        if (!m_keys)
            return QStringLiteral(" WHERE %1 IS ?").arg(quoted(change.matchColumn));
        // Names are found through the index of their keys.
        return QStringLiteral(" WHERE ") +
               (change.matchColumn.compare(PeopleTable::name(), Qt::CaseInsensitive) == 0
                    ? m_keys->nameEquals()
                    : m_keys->equalsCondition(change.matchColumn));
    case Change::Kind::Cell: {
        // The row is found by its identity and must still hold every value it was shown with,
        // compared exactly, so that of identical rows only this one changes and a row another
        // program has changed or replaced meanwhile is left alone.
        QString where = QStringLiteral(" WHERE %1 = ?").arg(rowidOfTable());
        for (qsizetype i = 0; i < change.shownColumns.size(); ++i)
            where += QStringLiteral(" AND ") +
                     holdsAsRead(quoted(change.shownColumns.at(i)), change.shownValues.value(i));
        return where;
    }
    case Change::Kind::Insert:
    case Change::Kind::DeleteAll:
        break;
    }
    return {};
}

QString SqliteEngine::statementOf(const Change& change)
{
    const QString table = quoted(m_trackedTable);
    QStringList columns;
    for (const QString& column : change.columns)
        columns.append(quoted(column));
    switch (change.kind) {
    case Change::Kind::Insert:
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(table, columns.join(QStringLiteral(", ")),
                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    case Change::Kind::Update:
    case Change::Kind::Cell:
        return QStringLiteral("UPDATE %1 SET %2")
                   .arg(table, columns.join(QStringLiteral(" = ?, ")) + QStringLiteral(" = ?")) +
               whereOf(change);
    case Change::Kind::Delete:
        return QStringLiteral("DELETE FROM %1").arg(table) + whereOf(change);
    case Change::Kind::DeleteAll:
        return QStringLiteral("DELETE FROM %1").arg(table);
    }
    return {};
}

QVariantList SqliteEngine::valuesOf(const Change& change) const
{
    switch (change.kind) {
    case Change::Kind::Insert:
        return change.values;
    case Change::Kind::Update:
        return change.values + QVariantList{change.matchValue};
    case Change::Kind::Delete:
        return {change.matchValue};
    case Change::Kind::DeleteAll:
        return {};
    case Change::Kind::Cell:
        return change.values + QVariantList{change.rowid} + change.shownValues;
    }
    return {};
}

QString SqliteEngine::onTheKeptRows(const Change& change, int kept, qsizetype columns,
                                    const QString& rowid) const
{
    const QString where =
        QStringLiteral(" WHERE %1 IN (SELECT people_id FROM %2 WHERE people_kept = %3)")
            .arg(rowid, keptStore(columns))
            .arg(kept);
    if (change.deletes())
        return QStringLiteral("DELETE FROM %1").arg(quoted(m_trackedTable)) + where;
    QStringList set;
    for (const QString& column : change.columns)
        set.append(quoted(column) + QStringLiteral(" = ?"));
    return QStringLiteral("UPDATE %1 SET %2")
               .arg(quoted(m_trackedTable), set.join(QStringLiteral(", "))) +
           where;
}

QString SqliteEngine::keptStore(qsizetype columns)
{
    return QStringLiteral("temp.people_kept_%1").arg(columns);
}

QString SqliteEngine::keptTable(int kept) const
{
    // The rows of one change, as a table of their own for the statements that read them.
    return QStringLiteral("(SELECT * FROM %1 WHERE people_kept = %2)")
        .arg(keptStore(m_keptColumns.value(kept).size()))
        .arg(kept);
}

namespace {

// The kept copy of a column: its value before the change ("b"), or after it ("a").
QString keptColumn(const char* prefix, qsizetype column)
{
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(column);
}

QStringList keptColumns(const char* prefix, qsizetype count)
{
    QStringList names;
    for (qsizetype i = 0; i < count; ++i)
        names.append(keptColumn(prefix, i));
    return names;
}

qsizetype indexOf(const QStringList& columns, const QString& column)
{
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Two values are the same when they are of one storage class and equal byte for byte.
QString sameValue(const QString& a, const QString& b)
{
    return QStringLiteral("(typeof(%1) = typeof(%2) AND %1 IS %2 COLLATE BINARY)").arg(a, b);
}

} // namespace

Change SqliteEngine::apply(const Change& wanted, int keep)
{
    Change done = wanted;
    // A table without row identities keeps nothing: there would be no row to find again. A
    // change that keeps nothing asks nothing of the schema.
    QString rowid;
    QStringList columns;
    if (keep > 0) {
        const SchemaFacts& facts = schemaFactsOf(m_trackedTable);
        rowid = facts.rowid;
        columns = facts.columns;
    }
    const bool keeping = keep > 0 && !rowid.isEmpty();
    const qsizetype count = columns.size();
    const QString store = keptStore(count);
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns.append(quoted(column));
    const QString all = quotedColumns.join(QStringLiteral(", "));
    const QString table = quoted(m_trackedTable);
    // The rows kept before the change are the rows it changes, found again by their identity
    // rather than by comparing every row's text once more.
    const bool keptFirst =
        keeping && wanted.kind != Change::Kind::Insert && wanted.kind != Change::Kind::DeleteAll;
    // Made once a connection, and known to be there once a transaction that made it committed.
    const bool makeStore = keeping && !m_keptStores.contains(count);
    done.rows = inWriteTransaction([&] {
        int matched = 0;
        // The old values are read in the same transaction as the change, by the same condition,
        // so that they are those of exactly the rows it changes. The copy has no column types:
        // every value keeps its storage class. One table holds the rows of every change, so that
        // a change of no row adds no table.
        if (makeStore) {
            stepped(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (people_kept INTEGER, "
                                   "people_id INTEGER, %2, %3, PRIMARY KEY (people_kept, "
                                   "people_id)) WITHOUT ROWID")
                        .arg(store.mid(5), keptColumns("b", count).join(QStringLiteral(", ")),
                             keptColumns("a", count).join(QStringLiteral(", "))),
                    {});
        }
        if (keeping) {
            if (wanted.kind != Change::Kind::Insert) {
                QVariantList values = valuesOf(wanted);
                if (wanted.kind == Change::Kind::Cell || wanted.kind == Change::Kind::Update)
                    values.remove(0, wanted.values.size());
                matched =
                    stepped(QStringLiteral("INSERT INTO %1 (people_kept, people_id, %2) SELECT %3, "
                                           "%4, %5 FROM %6")
                                    .arg(store, keptColumns("b", count).join(QStringLiteral(", ")))
                                    .arg(keep)
                                    .arg(rowid, all, table) +
                                whereOf(wanted),
                            values);
            }
        }
        // No row matched: the change would change none, and costs no more than finding that out.
        if (keptFirst && matched == 0)
            return 0;
        if (wanted.kind == Change::Kind::Delete && keeping && matched <= Change::removedRowsTold)
            done.removedRowids = removedRowidsOf(store, keep);
        // Asked in the transaction, so that no other program's trigger comes in between.
        const bool atOnce = wanted.kind == Change::Kind::DeleteAll && deletesAllAtOnce();
        const int changed = keptFirst
                                ? stepped(onTheKeptRows(wanted, keep, count, rowid), wanted.values)
                            : atOnce ? deleteAllAtOnce()
                                     : stepped(statementOf(wanted), valuesOf(wanted));
        if (wanted.kind == Change::Kind::Insert) {
            done.insertedLast = changed > 0 && insertWentLast();
            if (keeping)
                stepped(QStringLiteral("INSERT INTO %1 (people_kept, people_id, %2) SELECT %3, "
                                       "%4, %5 FROM %6 WHERE %4 = ?")
                            .arg(store, keptColumns("a", count).join(QStringLiteral(", ")))
                            .arg(keep)
                            .arg(rowid, all, table),
                        {qint64(sqlite3_last_insert_rowid(m_handle))});
        } else if (keeping && !wanted.deletes()) {
            QStringList set;
            for (qsizetype i = 0; i < count; ++i)
                set.append(QStringLiteral("%1 = people_t.%2")
                               .arg(keptColumn("a", i), quotedColumns.at(i)));
            stepped(QStringLiteral("UPDATE %1 SET %2 FROM %3 AS people_t WHERE people_t.%4 = "
                                   "%1.people_id AND %1.people_kept = %5")
                        .arg(store, set.join(QStringLiteral(", ")), table, rowid)
                        .arg(keep),
                    {});
        }
        return changed;
    });
    // A change that failed keeps nothing: it cannot be undone, and the rows it kept, if any, went
    // with its transaction or stay unused under a number never given out again.
    if (makeStore)
        m_keptStores.insert(count);
    if (keeping) {
        m_keptColumns.insert(keep, columns);
        done.kept = keep;
    }
    return done;
}

QVariantList SqliteEngine::removedRowidsOf(const QString& store, int keep)
{
    QVariantList rowids;
    const QueryResult kept =
        select(QStringLiteral("SELECT people_id FROM %1 WHERE people_kept = ? ORDER BY people_id")
                   .arg(store),
               {keep});
    rowids.reserve(kept.rows.size());
    for (const QVariantList& row : kept.rows)
        rowids.append(row.first());
    return rowids;
}

bool SqliteEngine::keepInserted(qint64 rows, int keep)
{
    const SchemaFacts& facts = schemaFactsOf(m_trackedTable);
    if (rows <= 0 || facts.rowid.isEmpty())
        return false;
    const QString rowid = facts.rowid;
    const QStringList columns = facts.columns;
    const qsizetype count = columns.size();
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns.append(quoted(column));
    // The transaction writes alone, so its rows took the rowids after the largest one, one by
    // one, and the last is the last inserted; past the largest possible rowid SQLite picks them
    // at random, and then they cannot be found as a range.
    const qint64 last = sqlite3_last_insert_rowid(m_handle);
    const QueryResult largest =
        select(QStringLiteral("SELECT max(%1) FROM %2").arg(rowid, quoted(m_trackedTable)), {});
    if (largest.rows.isEmpty() || largest.rows.first().first().toLongLong() != last ||
        last == std::numeric_limits<qint64>::max() || last - rows < 0)
        return false;
    // Made in the caller's transaction, which may yet be rolled back: asked for each time.
    stepped(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS %1 (people_kept INTEGER, people_id "
                           "INTEGER, %2, %3, PRIMARY KEY (people_kept, people_id)) WITHOUT ROWID")
                .arg(keptStore(count).mid(5), keptColumns("b", count).join(QStringLiteral(", ")),
                     keptColumns("a", count).join(QStringLiteral(", "))),
            {});
    const int kept =
        stepped(QStringLiteral("INSERT INTO %1 (people_kept, people_id, %2) SELECT %3, %4, %5 "
                               "FROM %6 WHERE %4 > ? AND %4 <= ?")
                    .arg(keptStore(count), keptColumns("a", count).join(QStringLiteral(", ")))
                    .arg(keep)
                    .arg(rowid, quotedColumns.join(QStringLiteral(", ")), quoted(m_trackedTable)),
                {last - rows, last});
    if (kept != rows) {
        stepped(QStringLiteral("DELETE FROM %1 WHERE people_kept = ?").arg(keptStore(count)),
                {keep});
        return false;
    }
    m_keptColumns.insert(keep, columns);
    return true;
}

void SqliteEngine::forget(int kept)
{
    const auto found = m_keptColumns.constFind(kept);
    if (found == m_keptColumns.cend())
        return;
    const QString store = keptStore(found->size());
    m_keptColumns.erase(found);
    stepped(QStringLiteral("DELETE FROM %1 WHERE people_kept = ?").arg(store), {kept});
}

void SqliteEngine::requireKeptRows(int kept, Holding holding, const QString& refusal)
{
    // The first kept row that is not as it has to be, named by its Name.
    const QStringList& columns = m_keptColumns.value(kept);
    const QString rowid = rowidOfTable();
    const qsizetype name = std::max<qsizetype>(0, indexOf(columns, QStringLiteral("Name")));
    QString condition;
    const char* prefix = holding == Holding::Before ? "b" : "a";
    if (holding == Holding::Nothing) {
        condition = QStringLiteral("people_t.%1 IS NOT NULL").arg(rowid);
    } else {
        QStringList differs;
        for (qsizetype i = 0; i < columns.size(); ++i)
            differs.append(sameValue(QStringLiteral("people_t.") + quoted(columns.at(i)),
                                     QStringLiteral("people_k.") + keptColumn(prefix, i)));
        condition = QStringLiteral("people_t.%1 IS NULL OR NOT (%2)")
                        .arg(rowid, differs.join(QStringLiteral(" AND ")));
    }
    const QueryResult found =
        select(QStringLiteral("SELECT people_k.b%1, people_k.a%1 FROM %2 AS people_k LEFT JOIN %3 "
                              "AS people_t ON people_t.%4 = people_k.people_id WHERE %5 LIMIT 1")
                   .arg(name)
                   .arg(keptTable(kept), quoted(m_trackedTable), rowid, condition),
               {});
    if (found.rows.isEmpty())
        return;
    throw refusalOver(refusal, found.rows.first().value(0), found.rows.first().value(1));
}

void SqliteEngine::writeKeptRows(const Change& change, Holding holding)
{
    const QStringList& columns = m_keptColumns.value(change.kept);
    const char* prefix = holding == Holding::Before ? "b" : "a";
    QStringList set;
    for (const QString& column : change.columns) {
        const qsizetype i = indexOf(columns, column);
        if (i >= 0)
            set.append(
                QStringLiteral("%1 = people_k.%2").arg(quoted(column), keptColumn(prefix, i)));
    }
    stepped(QStringLiteral("UPDATE %1 SET %2 FROM %3 AS people_k WHERE %1.%4 = people_k.people_id")
                .arg(quoted(m_trackedTable), set.join(QStringLiteral(", ")), keptTable(change.kept),
                     rowidOfTable()),
            {});
}

void SqliteEngine::insertKeptRows(int kept, Holding holding)
{
    const QStringList& columns = m_keptColumns.value(kept);
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns.append(quoted(column));
    stepped(QStringLiteral("INSERT INTO %1 (%2, %3) SELECT people_id, %4 FROM %5 ORDER BY "
                           "people_id")
                .arg(quoted(m_trackedTable), rowidOfTable(),
                     quotedColumns.join(QStringLiteral(", ")),
                     keptColumns(holding == Holding::Before ? "b" : "a", columns.size())
                         .join(QStringLiteral(", ")),
                     keptTable(kept)),
            {});
}

void SqliteEngine::deleteKeptRows(int kept)
{
    stepped(QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT people_id FROM %3)")
                .arg(quoted(m_trackedTable), rowidOfTable(), keptTable(kept)),
            {});
}

void SqliteEngine::revert(const QList<Change>& changes)
{
    inWriteTransaction(
        [&] {
            for (qsizetype i = changes.size() - 1; i >= 0; --i)
                takeBack(changes.at(i));
            return 0;
        },
        OnFailure::RollBack);
}

void SqliteEngine::reapply(const QList<Change>& changes)
{
    inWriteTransaction(
        [&] {
            for (const Change& change : changes)
                doAgain(change);
            return 0;
        },
        OnFailure::RollBack);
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

template <class Work> auto SqliteEngine::withKeys(Work&& work)
{
    if (m_cancelled)
        throw failure(DataError(cancelledCode, QString()));
    try {
        checkFileIsStillThere();
        return work(*m_keys);
    } catch (const DataError& error) {
        throw failure(error);
    }
}

std::optional<qint64> SqliteEngine::trackedRowCount()
{
    if (!m_keys)
        return std::nullopt;
    return withKeys([](SqliteTextKeys& keys) { return keys.rowCount(); });
}

std::optional<RowChanges::State> SqliteEngine::rowState()
{
    if (!m_keys)
        return std::nullopt;
    return withKeys([](SqliteTextKeys& keys) { return keys.rowState(); });
}

std::optional<RowChanges> SqliteEngine::rowChangesSince(const RowChanges::State& state)
{
    if (!m_keys)
        return std::nullopt;
    return withKeys([&state](SqliteTextKeys& keys) { return keys.rowChangesSince(state); });
}

qint64 SqliteEngine::repairs() const
{
    // Keys found stale and made again may change what a view matches, as a commit would.
    return m_keys ? m_keys->repairs() : 0;
}

bool SqliteEngine::keepUp(int milliseconds, const OthersWait& othersWait)
{
    if (!m_keys || !upkeepIsDue())
        return false;
    checkFileIsStillThere();
    // Work nobody waits for takes the file only when no other program holds it.
    const BriefWait briefly(*this, 0);
    try {
        const bool more = m_keys->keepUp(milliseconds, othersWait);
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
