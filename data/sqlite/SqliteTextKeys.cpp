#include "SqliteTextKeys.h"

#include "DataError.h"
#include "PeopleTable.h"
#include "SqliteStatement.h"

#include <sqlite3.h>

#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Bumped whenever the kept keys' layout or meaning changes, so that older keys are made again.
const QString keysFormat = QStringLiteral("7");
// A blob's key is its bytes after a zero byte, which no text's key holds: a blob is never equal
// to a text, and sorts before every text.
const QByteArray blobPrefix(1, '\0');

void run(sqlite3* connection, const QString& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(connection, sql.toUtf8().constData(), nullptr, nullptr, &message) !=
        SQLITE_OK) {
        const DataError error(sqlite3_extended_errcode(connection),
                              QString::fromUtf8(message ? message : sqlite3_errmsg(connection)));
        sqlite3_free(message);
        throw error;
    }
}

// A write transaction that is rolled back unless it was committed.
class WriteTransaction
{
public:
    // Inside a transaction that is already open (a statement's own, with its keys), it is part
    // of that one, which commits or rolls back for both. One that writes only temporary tables
    // takes no lock on the file.
    enum class Writes { File, TemporaryOnly };
    explicit WriteTransaction(sqlite3* connection, Writes writes = Writes::File)
        : m_connection(connection), m_own(sqlite3_get_autocommit(connection) != 0)
    {
        if (m_own)
            run(connection, writes == Writes::File ? QStringLiteral("BEGIN IMMEDIATE")
                                                   : QStringLiteral("BEGIN"));
    }
    ~WriteTransaction()
    {
        if (m_own && !m_committed)
            sqlite3_exec(m_connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit()
    {
        if (m_own)
            run(m_connection, QStringLiteral("COMMIT"));
        m_committed = true;
    }

private:
    sqlite3* m_connection;
    bool m_own;
    bool m_committed = false;
};

// A page cache large enough for one chunk of the keys' upkeep while it lives: a chunk's rows
// land all over the name index, and pages written out before the commit for want of room would
// be read and written again, with the file locked against every reader from then on.
class ChunkPageCache
{
public:
    explicit ChunkPageCache(sqlite3* connection) : m_connection(connection)
    {
        SqliteStatement size(connection, QStringLiteral("PRAGMA cache_size"));
        m_previous = size.step() ? size.integer(0) : 0;
        run(connection, QStringLiteral("PRAGMA cache_size = -%1").arg(chunkCacheKb));
    }
    // On the way out of a chunk that failed, whose error is already on its way to the user.
    ~ChunkPageCache()
    {
        if (!m_restored) {
            const QByteArray restore = "PRAGMA cache_size = " + QByteArray::number(m_previous);
            sqlite3_exec(m_connection, restore.constData(), nullptr, nullptr, nullptr);
        }
    }
    ChunkPageCache(const ChunkPageCache&) = delete;
    ChunkPageCache& operator=(const ChunkPageCache&) = delete;
    // Back to the connection's own cache, which keeps memory flat on a large file.
    void restore()
    {
        m_restored = true;
        run(m_connection, QStringLiteral("PRAGMA cache_size = %1").arg(m_previous));
    }

private:
    static constexpr int chunkCacheKb = 16384;
    sqlite3* m_connection;
    qint64 m_previous = 0;
    bool m_restored = false;
};

QString quoted(const QString& name)
{
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

template <QByteArray (TextCollator::*makeKey)(const char16_t*, qsizetype) const>
void keyOf(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* collator = static_cast<const TextCollator*>(sqlite3_user_data(context));
    sqlite3_value* value = arguments[0];
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        sqlite3_result_null(context);
        return;
    case SQLITE_BLOB: {
        const QByteArray key =
            blobPrefix + QByteArray(static_cast<const char*>(sqlite3_value_blob(value)),
                                    sqlite3_value_bytes(value));
        sqlite3_result_blob(context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        // Numbers are compared by their text, as the window shows them.
        const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(value));
        const qsizetype length = sqlite3_value_bytes16(value) / 2;
        const QByteArray key = (collator->*makeKey)(text ? text : u"", text ? length : 0);
        sqlite3_result_blob(context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    }
    }
}

// The text of a value as the window shows it; numbers by their text too.
const char16_t* textOf(sqlite3_value* value, qsizetype* length)
{
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(value));
    *length = text ? sqlite3_value_bytes16(value) / 2 : 0;
    return text ? text : u"";
}

// people_equal(a, b): whether a IS b under the comparison rule, without making keys.
void equalOf(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* collator = static_cast<const TextCollator*>(sqlite3_user_data(context));
    const int aType = sqlite3_value_type(arguments[0]);
    const int bType = sqlite3_value_type(arguments[1]);
    if (aType == SQLITE_NULL || bType == SQLITE_NULL) {
        sqlite3_result_int(context, aType == bType ? 1 : 0);
        return;
    }
    if (aType == SQLITE_BLOB || bType == SQLITE_BLOB) {
        const int size = sqlite3_value_bytes(arguments[0]);
        sqlite3_result_int(
            context,
            aType == bType && size == sqlite3_value_bytes(arguments[1]) &&
                    (size == 0 || std::memcmp(sqlite3_value_blob(arguments[0]),
                                              sqlite3_value_blob(arguments[1]), size_t(size)) == 0)
                ? 1
                : 0);
        return;
    }
    qsizetype aLength = 0;
    qsizetype bLength = 0;
    const char16_t* a = textOf(arguments[0], &aLength);
    const char16_t* b = textOf(arguments[1], &bLength);
    sqlite3_result_int(context, collator->equal(a, aLength, b, bLength) ? 1 : 0);
}

// people_check(rowid, x): FNV-1a over the row id, the value's type and its bytes as stored,
// mixed once more so that the sums of many rows spread evenly.
void checkOf(sqlite3_context* context, int, sqlite3_value** arguments)
{
    quint32 hash = 2166136261U;
    const auto mix = [&hash](const void* data, int size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (int i = 0; i < size; ++i) {
            hash ^= bytes[i];
            hash *= 16777619U;
        }
    };
    const sqlite3_int64 rowid = sqlite3_value_int64(arguments[0]);
    mix(&rowid, int(sizeof rowid));
    sqlite3_value* value = arguments[1];
    const auto type = static_cast<unsigned char>(sqlite3_value_type(value));
    mix(&type, 1);
    if (type == SQLITE_BLOB)
        mix(sqlite3_value_blob(value), sqlite3_value_bytes(value));
    else if (type != SQLITE_NULL)
        mix(sqlite3_value_text(value), sqlite3_value_bytes(value));
    hash ^= hash >> 16;
    hash *= 0x85ebca6bU;
    hash ^= hash >> 13;
    sqlite3_result_int64(context, sqlite3_int64(hash));
}

void textOfValue(sqlite3_context* context, int, sqlite3_value** arguments)
{
    if (sqlite3_value_type(arguments[0]) != SQLITE_TEXT) {
        sqlite3_result_value(context, arguments[0]);
        return;
    }
    qsizetype length = 0;
    const char16_t* text = textOf(arguments[0], &length);
    sqlite3_result_text16(context, text, int(length * 2), SQLITE_TRANSIENT);
}

} // namespace

SqliteTextKeys::SqliteTextKeys(sqlite3* connection, QString table)
    : m_connection(connection), m_table(std::move(table))
{
    registerFunctions();
    // Keys made inside a transaction of the program's own are known to hold once it ended
    // without being rolled back.
    sqlite3_rollback_hook(
        m_connection,
        [](void* keys) {
            auto* self = static_cast<SqliteTextKeys*>(keys);
            if (self->m_pendingChunks > 0)
                self->m_pendingRolledBack = true;
        },
        this);
}

SqliteTextKeys::~SqliteTextKeys()
{
    sqlite3_rollback_hook(m_connection, nullptr, nullptr);
}

void SqliteTextKeys::registerFunctions()
{
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (sqlite3_create_function_v2(m_connection, keyFunction, 1, flags, &m_collator,
                                   &keyOf<&TextCollator::equalityKey>, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_connection, orderKeyFunction, 1, flags, &m_collator,
                                   &keyOf<&TextCollator::orderKey>, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_connection, equalFunction, 2, flags, &m_collator, &equalOf,
                                   nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_connection, textFunction, 1, flags, nullptr, &textOfValue,
                                   nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_connection, checkFunction, 2,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   &checkOf, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw SqliteStatement::lastError(m_connection);
}

QString SqliteTextKeys::rowidName() const
{
    // A table may have a real column called rowid; its rows are still reachable by another name.
    // A table without rowids has none of them.
    SqliteStatement table(m_connection,
                          QStringLiteral("SELECT type = 'table' AND NOT wr FROM "
                                         "pragma_table_list WHERE schema = 'main' AND "
                                         "name = ? COLLATE NOCASE"));
    table.bind(1, m_table);
    if (!table.step() || !table.integer(0))
        return QString();
    QStringList columns;
    SqliteStatement info(m_connection, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    info.bind(1, m_table);
    while (info.step())
        columns.append(info.text(0).toLower());
    for (const QString& name :
         {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
        if (!columns.contains(name))
            return name;
    }
    return QString();
}

qint64 SqliteTextKeys::dataVersion() const
{
    SqliteStatement version(m_connection, QStringLiteral("PRAGMA data_version"));
    return version.step() ? version.integer(0) : -1;
}

void SqliteTextKeys::prepare(const Progress& progress)
{
    const auto keyed = qScopeGuard([this] { noteOwnChangesKeyed(); });
    loseTrack();
    m_prepared = true;
    m_mode = Mode::Computed;
    m_schemaVersion = schemaVersion();
    m_rowid = rowidName();
    // Without the people table there is nothing to keep keys of; they are made when it is back.
    if (m_rowid.isEmpty())
        return;
    SqliteStatement unique(m_connection,
                           QStringLiteral("SELECT 1 FROM pragma_index_list(?) WHERE \"unique\""));
    unique.bind(1, m_table);
    m_rowsMayVanishUnseen = unique.step();
    m_checkFrom.reset();
    if (sqlite3_db_readonly(m_connection, "main") == 1) {
        m_seenVersion = dataVersion();
        build(QStringLiteral("temp"), false, progress);
        m_mode = Mode::Temporary;
        return;
    }
    m_seenVersion = dataVersion();
    if (keptKeysAreCurrent()) {
        // Kept keys made before this open may have been left behind by a program that wrote the
        // people table with the triggers off.
        m_checkFrom = std::numeric_limits<qint64>::min();
    } else {
        WriteTransaction transaction(m_connection);
        // Another window may have made them while this one waited for the file.
        if (!keptKeysAreCurrent())
            build(QStringLiteral("main"), true, progress);
        else
            m_checkFrom = std::numeric_limits<qint64>::min();
        transaction.commit();
    }
    m_mode = Mode::Kept;
    m_schemaVersion = schemaVersion();
    bringUpToDate();
}

std::optional<qint64> SqliteTextKeys::rowCount()
{
    // A people table remade or dropped by another program is looked at again before the next
    // statement; until then its rows are counted.
    if (!m_prepared || m_mode != Mode::Kept || m_rowsMayVanishUnseen ||
        schemaVersion() != m_schemaVersion)
        return std::nullopt;
    // The data version first: a commit that comes after it is taken for one not seen yet.
    const qint64 version = dataVersion();
    SqliteStatement kept(m_connection, keptCountStatement());
    if (!kept.step())
        return std::nullopt;
    const qint64 rows = kept.integer(0);
    const qint64 changes = kept.integer(1);
    const bool unsure = kept.integer(2) != 0;
    kept.reset();
    if (!unsure) {
        // At the first look the count is taken as the keys are: as kept by the triggers.
        if (!m_countLook)
            m_countLook = CountLook{version, m_schemaVersion, changes, m_repairs, 0};
        CountLook& look = *m_countLook;
        const bool holds = look.schemaVersion == m_schemaVersion && look.repairs == m_repairs &&
                           (version == look.dataVersion || changes != look.changes);
        if (holds) {
            look.dataVersion = version;
            look.changes = changes;
            return rows + look.offset;
        }
    }
    // Counted, with the kept count of the same moment, in one statement.
    SqliteStatement counted(
        m_connection,
        QStringLiteral("SELECT (SELECT count(*) FROM %1), rows, changes FROM People_Count")
            .arg(quoted(m_table)));
    if (!counted.step())
        return std::nullopt;
    const qint64 all = counted.integer(0);
    if (unsure)
        m_countLook.reset();
    else
        m_countLook = CountLook{version, m_schemaVersion, counted.integer(2), m_repairs,
                                all - counted.integer(1)};
    return all;
}

QString SqliteTextKeys::keptCountStatement()
{
    return QStringLiteral("SELECT rows, changes, unsure FROM People_Count");
}

qint64 SqliteTextKeys::schemaVersion() const
{
    SqliteStatement version(m_connection, QStringLiteral("PRAGMA schema_version"));
    return version.step() ? version.integer(0) : -1;
}

QString SqliteTextKeys::triggerSql(const QString& event) const
{
    if (event == QLatin1String(insertingEvent))
        return insertingTriggerSql();
    const QString log = QStringLiteral("INSERT OR IGNORE INTO People_Changed VALUES (%1.%2);");
    QString body;
    // The row count goes up and down with every row added and removed, and a changed name moves
    // it on too: a commit that renamed people is then known to have left the count as it was,
    // rather than to have been made with the triggers off. A row an INSERT OR
    // REPLACE put in place of one with the same rowid replaced that row, which fires no DELETE
    // trigger: the INSERTING trigger noted it. A rowid changed onto another row's may have
    // replaced that one likewise: a rowid changed at all makes the kept count unsure, so that
    // the rows are counted instead, which is rare enough to cost nothing.
    if (event == u"INSERT")
        body = log.arg(QStringLiteral("new"), m_rowid) +
               QStringLiteral(" UPDATE People_Count SET rows = rows + 1 - replacing, replacing = "
                              "0, changes = changes + 1;");
    else if (event == u"UPDATE")
        body = log.arg(QStringLiteral("old"), m_rowid) + u' ' +
               log.arg(QStringLiteral("new"), m_rowid) +
               QStringLiteral(" UPDATE People_Count SET changes = changes + 1, unsure = unsure OR "
                              "old.%1 IS NOT new.%1;")
                   .arg(m_rowid);
    else
        body = log.arg(QStringLiteral("old"), m_rowid) +
               QStringLiteral(" UPDATE People_Count SET rows = rows - 1, changes = changes + 1;");
    // Only a changed name or row id changes a key: updates of Age and Jop alone note nothing.
    // The names are compared byte for byte, whatever collation the column declares.
    const QString when = event == u"UPDATE"
                             ? QStringLiteral(" WHEN old.%1 IS NOT new.%1 OR old.Name IS NOT "
                                              "new.Name COLLATE BINARY OR typeof(old.Name) IS "
                                              "NOT typeof(new.Name)")
                                   .arg(m_rowid)
                             : QString();
    return QStringLiteral("CREATE TRIGGER People_%1_%2 AFTER %2 ON %3%4 BEGIN %5 END")
        .arg(m_table, event, quoted(m_table), when, body);
}

QString SqliteTextKeys::insertingTriggerSql() const
{
    // Before a row is added: whether it takes the rowid of a row that is there, which it then
    // replaces. A row added without a rowid of its own shows -1 here, which may be a real row's:
    // the kept count is then no longer known to hold.
    return QStringLiteral("CREATE TRIGGER People_%1_%2 BEFORE INSERT ON %3 BEGIN UPDATE "
                          "People_Count SET replacing = EXISTS (SELECT 1 FROM %3 WHERE %4 = "
                          "new.%4), unsure = unsure OR (new.%4 = -1 AND EXISTS (SELECT 1 FROM %3 "
                          "WHERE %4 = -1)); END")
        .arg(m_table, QLatin1String(insertingEvent), quoted(m_table), m_rowid);
}

bool SqliteTextKeys::isOwnTrigger(const QString& name, const QString& sql) const
{
    for (const QString& event : {QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                 QStringLiteral("DELETE"), QString::fromLatin1(insertingEvent)}) {
        if (name.compare(QStringLiteral("People_%1_%2").arg(m_table, event), Qt::CaseInsensitive) ==
                0 &&
            sql == triggerSql(event))
            return true;
    }
    return false;
}

SqliteTextKeys::CheckStatements SqliteTextKeys::checkStatements() const
{
    return {QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                           "('People_Keys', 'People_Changed', 'People_Meta', 'People_Count')"),
            QStringLiteral("SELECT value FROM People_Meta WHERE name = 'identity'"),
            QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                           "tbl_name = ? COLLATE NOCASE")};
}

QString SqliteTextKeys::identity() const
{
    return keysFormat + u' ' + m_rowid + u' ' + m_collator.identity();
}

bool SqliteTextKeys::keptKeysAreCurrent()
{
    return keptKeys() == KeptKeys::Current;
}

SqliteTextKeys::KeptKeys SqliteTextKeys::keptKeys()
{
    const CheckStatements check = checkStatements();
    SqliteStatement tables(m_connection, check.tables);
    if (!tables.step() || tables.integer(0) != 4)
        return KeptKeys::Missing;
    int ownTriggers = 0;
    SqliteStatement triggers(m_connection, check.triggers);
    triggers.bind(1, m_table);
    while (triggers.step())
        ownTriggers += isOwnTrigger(triggers.text(0), triggers.text(1)) ? 1 : 0;
    if (ownTriggers != 4)
        return KeptKeys::Missing;
    SqliteStatement stamp(m_connection,
                          QStringLiteral("SELECT value FROM People_Meta WHERE name = 'schema'"));
    if (!stamp.step() || stamp.text(0) != QString::number(schemaVersion()))
        return KeptKeys::Missing;
    SqliteStatement identity(m_connection, check.identity);
    const QString kept = identity.step() ? identity.text(0) : QString();
    const QString own = this->identity();
    if (kept == own)
        return KeptKeys::Current;
    // The same equality keys, ordered for another alphabet: another window's, open under
    // another locale.
    if (kept.section(u';', 0, 0) == own.section(u';', 0, 0))
        return KeptKeys::OrderedForAnotherLocale;
    return KeptKeys::Missing;
}

SqliteTextKeys::BuildStatements SqliteTextKeys::buildStatements(const QString& schema,
                                                                bool withTriggers) const
{
    const QString table = quoted(m_table);
    const bool temporary = schema == u"temp";
    const QString create = temporary ? QStringLiteral("CREATE TEMP") : QStringLiteral("CREATE");
    BuildStatements statements;
    if (withTriggers) {
        for (const QString& event : {QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                     QStringLiteral("DELETE"), QString::fromLatin1(insertingEvent)})
            statements.start
                << QStringLiteral("DROP TRIGGER IF EXISTS main.People_%1_%2").arg(m_table, event);
    }
    statements.start << QStringLiteral("DROP TABLE IF EXISTS %1.People_Keys").arg(schema)
                     << QStringLiteral("%1 TABLE People_Keys (people_row INTEGER PRIMARY KEY, "
                                       "people_name BLOB, people_order BLOB, people_check "
                                       "INTEGER)")
                            .arg(create);
    statements.count = QStringLiteral("SELECT count(*) FROM %1").arg(table);
    statements.chunk =
        QStringLiteral("INSERT OR REPLACE INTO %1.People_Keys SELECT %2 FROM %3 WHERE %4 >= ? "
                       "ORDER BY %4 LIMIT %5")
            .arg(schema, keyColumns(), table, m_rowid)
            .arg(buildChunk);
    statements.lastKeyed = QStringLiteral("SELECT max(people_row) FROM %1.People_Keys").arg(schema);
    statements.finish << QStringLiteral(
                             "CREATE INDEX %1.People_Keys_Name ON People_Keys (people_name)")
                             .arg(schema);
    // Under the root order the name keys are the order keys, and need no second index.
    if (!m_collator.orderIsRootOrder())
        statements.finish << QStringLiteral("CREATE INDEX %1.People_Keys_Order ON People_Keys "
                                            "(people_order)")
                                 .arg(schema);
    if (withTriggers) {
        statements.finish
            << QStringLiteral("DROP TABLE IF EXISTS People_Changed")
            << QStringLiteral("CREATE TABLE People_Changed (people_row INTEGER PRIMARY KEY)")
            << QStringLiteral("DROP TABLE IF EXISTS People_Count")
            << QStringLiteral("CREATE TABLE People_Count (rows INTEGER NOT NULL, changes INTEGER "
                              "NOT NULL, replacing INTEGER NOT NULL, unsure INTEGER NOT NULL)")
            << QStringLiteral("INSERT INTO People_Count SELECT count(*), 0, 0, 0 FROM %1")
                   .arg(table)
            << triggerSql(QStringLiteral("INSERT")) << triggerSql(QStringLiteral("UPDATE"))
            << triggerSql(QStringLiteral("DELETE"))
            << triggerSql(QString::fromLatin1(insertingEvent))
            << QStringLiteral("DROP TABLE IF EXISTS People_Meta")
            << QStringLiteral("CREATE TABLE People_Meta (name TEXT PRIMARY KEY, value TEXT)");
        statements.storeIdentity = QStringLiteral("INSERT INTO People_Meta VALUES ('identity', ?)");
        statements.storeSchema = QStringLiteral("INSERT INTO People_Meta VALUES ('schema', ?)");
    }
    return statements;
}

void SqliteTextKeys::build(const QString& schema, bool withTriggers, const Progress& progress)
{
    const BuildStatements statements = buildStatements(schema, withTriggers);
    run(m_connection, statements.start.join(u';'));

    // The keys are made in rowid order, a chunk at a time, and indexed afterwards: both much
    // faster than keeping the indexes up to date row by row.
    qint64 total = 0;
    {
        SqliteStatement count(m_connection, statements.count);
        total = count.step() ? count.integer(0) : 0;
    }
    qint64 done = 0;
    qint64 last = std::numeric_limits<qint64>::min();
    if (progress)
        progress(0);
    for (;;) {
        SqliteStatement insert(m_connection, statements.chunk);
        insert.bind(1, last);
        insert.step();
        const int added = sqlite3_changes(m_connection);
        done += added;
        if (progress && total > 0)
            progress(int(std::min<qint64>(100, done * 100 / total)));
        if (added < buildChunk)
            break;
        SqliteStatement next(m_connection, statements.lastKeyed);
        next.step();
        if (next.integer(0) == std::numeric_limits<qint64>::max())
            break;
        last = next.integer(0) + 1;
    }

    run(m_connection, statements.finish.join(u';'));
    if (withTriggers) {
        SqliteStatement identity(m_connection, statements.storeIdentity);
        identity.bind(1, this->identity());
        identity.step();
        // The keys match the rows by rowid only for as long as nothing renumbers the rows, as
        // VACUUM does for a table without an INTEGER PRIMARY KEY; any such change also changes
        // the schema's version, which is kept here to tell.
        SqliteStatement stamp(m_connection, statements.storeSchema);
        stamp.bind(1, QString::number(schemaVersion()));
        stamp.step();
    }
}

SqliteTextKeys::UpdateStatements SqliteTextKeys::updateStatements() const
{
    return {QStringLiteral("SELECT 1 FROM People_Changed LIMIT 1"),
            QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM People_Changed LIMIT %1)")
                .arg(manyChanges),
            QStringLiteral("SELECT (SELECT count(*) FROM People_Changed), (SELECT count(*) FROM "
                           "People_Keys)"),
            {QStringLiteral("DELETE FROM People_Keys WHERE people_row IN (SELECT people_row FROM "
                            "People_Changed)"),
             QStringLiteral("INSERT OR REPLACE INTO People_Keys SELECT %1 FROM %2 WHERE %3 IN "
                            "(SELECT people_row FROM People_Changed)")
                 .arg(keyColumns(), quoted(m_table), m_rowid),
             QStringLiteral("DELETE FROM People_Changed")}};
}

QStringList SqliteTextKeys::allRowsDeletedStatements() const
{
    if (m_mode == Mode::Computed)
        return {};
    QStringList statements{QStringLiteral("DELETE FROM %1.People_Keys").arg(schemaOfKeys())};
    // The triggers that keep the count are off for the delete: the count is set here, in the
    // same transaction, and counts as a change for other windows' looks.
    if (m_mode == Mode::Kept)
        statements << QStringLiteral("DELETE FROM People_Changed")
                   << QStringLiteral("UPDATE People_Count SET rows = 0, replacing = 0, unsure = 0, "
                                     "changes = changes + 1");
    return statements;
}

void SqliteTextKeys::allRowsDeleted()
{
    for (const QString& statement : allRowsDeletedStatements())
        run(m_connection, statement);
    // A difference carried from the last count no longer holds for an empty table.
    m_countLook.reset();
    loseTrack();
}

SqliteTextKeys::CheckRangeStatements
SqliteTextKeys::checkRangeStatements(const QString& schema) const
{
    const QString table = quoted(m_table);
    return {QStringLiteral("SELECT %1 FROM %2 WHERE %1 >= ? ORDER BY %1 LIMIT 1 OFFSET ?")
                .arg(m_rowid, table),
            QStringLiteral("SELECT rows.n IS keys.n AND rows.total IS keys.total FROM (SELECT "
                           "count(*) AS n, sum(%1(%2, Name)) AS total FROM %3 WHERE %2 BETWEEN "
                           "?1 AND ?2) AS rows, (SELECT count(*) AS n, sum(people_check) AS total "
                           "FROM %4.People_Keys WHERE people_row BETWEEN ?1 AND ?2) AS keys")
                .arg(QLatin1String(checkFunction), m_rowid, table, schema),
            {QStringLiteral("DELETE FROM %1.People_Keys WHERE people_row BETWEEN ?1 AND ?2")
                 .arg(schema),
             QStringLiteral("INSERT INTO %1.People_Keys SELECT %2 FROM %3 WHERE %4 BETWEEN ?1 AND "
                            "?2")
                 .arg(schema, keyColumns(), table, m_rowid)}};
}

QString SqliteTextKeys::keyColumns() const
{
    return QStringLiteral("%1, %2(Name), %3, %4(%1, Name)")
        .arg(m_rowid, QLatin1String(keyFunction), orderKeyExpression(),
             QLatin1String(checkFunction));
}

void SqliteTextKeys::bringUpToDate(Pace pace)
{
    if (!m_prepared)
        return;
    // Until this gets to its end, the keys may be behind the table (another program holds the
    // file, say): the name order then does without them.
    m_behind = true;
    // This connection's own statements since the keys were last brought up to date: a large
    // change of the program's own (Delete All, an Edit over many rows) is keyed at once, as the
    // user waits for the command anyway and no other program's commit made the backlog.
    const bool ownLargeChange =
        sqlite3_total_changes64(m_connection) - m_ownChangesKeyed > m_chunkRows;
    const auto keyed = qScopeGuard([this] { noteOwnChangesKeyed(); });
    m_behind = !bringUpToDateNow(pace, ownLargeChange);
}

void SqliteTextKeys::noteOwnChangesKeyed()
{
    // The rows the keys' own upkeep writes count among the connection's changes too; they are
    // no change of the program's to key.
    m_ownChangesKeyed = sqlite3_total_changes64(m_connection);
}

bool SqliteTextKeys::bringUpToDateNow(Pace pace, bool ownLargeChange)
{
    // Another program may have dropped or remade the people table, and its triggers with it.
    const qint64 schema = schemaVersion();
    if (schema != m_schemaVersion && m_mode != Mode::Temporary) {
        m_schemaVersion = schema;
        loseTrack();
        switch (keptKeys()) {
        case KeptKeys::Current:
            m_mode = Mode::Kept;
            break;
        case KeptKeys::OrderedForAnotherLocale:
            // Another window under another locale has just made the keys its way. Making them
            // again here would make that window make them again, and so on: this one computes
            // its keys in each statement instead, until it is next opened.
            m_mode = Mode::Computed;
            return true;
        case KeptKeys::Missing:
            prepare({});
            return !m_behind;
        }
    }
    if (m_mode == Mode::Computed)
        return true;
    settlePendingChunks();
    const qint64 version = dataVersion();
    const bool othersCommitted = version != m_seenVersion;
    m_seenVersion = version;
    if (m_mode == Mode::Temporary) {
        // Nothing notes what another program changed in a file this one may not write: the
        // ranges of rows whose keys no longer fit are found and made again, before the statement
        // that would match them.
        if (othersCommitted)
            m_checkFrom = std::numeric_limits<qint64>::min();
        while (m_checkFrom)
            checkOneRange();
        return true;
    }
    if (!hasNotedRows()) {
        // A commit of another program's that noted no row may have changed names with the
        // triggers off: the keys are compared with their rows, in the background.
        if (othersCommitted) {
            m_checkFrom = std::numeric_limits<qint64>::min();
            loseTrack();
        }
        return true;
    }
    // Before a statement only a backlog that one short transaction takes is worked off. A larger
    // one, as another program's commit of many rows leaves, is left to keepUp(): meanwhile the
    // statement finds and orders the rows noted as changed by their stored names.
    if (ownLargeChange && notedRowsExceed(m_chunkRows)) {
        bringAllUpToDateAtOnce();
        return true;
    }
    if (pace == Pace::BeforeStatement && notedRowsExceed(m_chunkRows))
        return false;
    return updateOneChunk();
}

void SqliteTextKeys::bringAllUpToDateAtOnce()
{
    loseTrack();
    if (manyRowsChanged()) {
        // Making every key again is far quicker than deleting most of them one by one through
        // their indexes, as after deleting the whole table.
        WriteTransaction transaction(m_connection);
        build(QStringLiteral("main"), true, {});
        transaction.commit();
        m_schemaVersion = schemaVersion();
        return;
    }
    // In one transaction: a row's key lands anywhere in the name index, so that a transaction of
    // its own for each part of the rows would write most of the index's pages again each time.
    const UpdateStatements statements = updateStatements();
    WriteTransaction transaction(m_connection);
    run(m_connection, statements.update.join(u';'));
    // A row another program's INSERT OR REPLACE removed for a unique value fires no trigger:
    // where the people table has unique values, keys without their row are looked for too.
    if (m_rowsMayVanishUnseen)
        run(m_connection, QStringLiteral("DELETE FROM People_Keys WHERE people_row NOT IN "
                                         "(SELECT %1 FROM %2)")
                              .arg(m_rowid, quoted(m_table)));
    transaction.commit();
}

bool SqliteTextKeys::manyRowsChanged()
{
    const UpdateStatements statements = updateStatements();
    SqliteStatement changed(m_connection, statements.manyChanged);
    if (!changed.step() || changed.integer(0) < manyChanges)
        return false;
    SqliteStatement counts(m_connection, statements.counts);
    return counts.step() && counts.integer(0) * 4 > counts.integer(1);
}

bool SqliteTextKeys::notedRowsExceed(int rows)
{
    SqliteStatement noted(m_connection, chunkStatements().notedRowsAfter);
    noted.bind(1, rows);
    return noted.step();
}

SqliteTextKeys::ChunkStatements SqliteTextKeys::chunkStatements() const
{
    // A chunk is the noted rows from the first one on up to the one the bound number of rows
    // further, which is the first of the next chunk.
    return {QStringLiteral("SELECT 1 FROM People_Changed ORDER BY people_row LIMIT 1 OFFSET ?"),
            QStringLiteral("SELECT min(people_row), (SELECT people_row FROM People_Changed ORDER "
                           "BY people_row LIMIT 1 OFFSET ?) FROM People_Changed"),
            {QStringLiteral("DELETE FROM People_Keys WHERE people_row IN (SELECT people_row FROM "
                            "People_Changed WHERE people_row BETWEEN ?1 AND ?2)"),
             QStringLiteral("INSERT OR REPLACE INTO People_Keys SELECT %1 FROM %2 WHERE %3 IN "
                            "(SELECT people_row FROM People_Changed WHERE people_row BETWEEN ?1 "
                            "AND ?2)")
                 .arg(keyColumns(), quoted(m_table), m_rowid),
             QStringLiteral("DELETE FROM People_Changed WHERE people_row BETWEEN ?1 AND ?2")}};
}

bool SqliteTextKeys::updateOneChunk()
{
    // Each chunk is a transaction of its own that makes the keys of its rows and takes them off
    // the change log together: whatever comes between two chunks (a crash, another program's
    // commit noting rows again), the rows still noted are exactly those whose keys are to be made.
    // A row's key lands anywhere in the name index, so that a chunk costs about as many pages
    // written as it has rows; its size follows how long the last one took, so that no other
    // program waits long for the file.
    QElapsedTimer spent;
    spent.start();
    const ChunkStatements statements = chunkStatements();
    // A chunk inside a transaction that is not its own may yet be rolled back with it: what it
    // made keys for is known to have happened only once that transaction has ended otherwise.
    const bool ownTransaction = sqlite3_get_autocommit(m_connection) != 0;
    ChunkPageCache cache(m_connection);
    WriteTransaction transaction(m_connection);
    qint64 first = 0;
    std::optional<qint64> next;
    {
        SqliteStatement range(m_connection, statements.range);
        range.bind(1, m_chunkRows);
        if (!range.step() || !range.value(0).isValid()) {
            transaction.commit();
            cache.restore();
            return true;
        }
        first = range.integer(0);
        if (range.value(1).isValid())
            next = range.integer(1);
    }
    const qint64 last = next ? *next - 1 : std::numeric_limits<qint64>::max();
    // The keys of a chunk that takes every noted row, as they were and as they are, tell which
    // rows moved where since the keys were last all made.
    bool tracking = !next && m_trackedUpTo && !m_rowsMayVanishUnseen;
    QList<RowChanges::Row> before;
    if (tracking) {
        before = notedRowsKeys(true);
        tracking = before.size() <= trackedRows;
    }
    QList<RowChanges::Row> after;
    for (qsizetype i = 0; i < statements.update.size(); ++i) {
        // The last statement takes the rows off the log, which tells which rows they were.
        if (tracking && i == statements.update.size() - 1)
            after = notedRowsKeys(false);
        SqliteStatement update(m_connection, statements.update.at(i));
        update.bind(1, first);
        update.bind(2, last);
        update.step();
    }
    // A row another program's INSERT OR REPLACE removed for a unique value fires no trigger:
    // where the people table has unique values, keys without their row are looked for too, once
    // the noted rows are all done.
    if (!next && m_rowsMayVanishUnseen)
        run(m_connection, QStringLiteral("DELETE FROM People_Keys WHERE people_row NOT IN "
                                         "(SELECT %1 FROM %2)")
                              .arg(m_rowid, quoted(m_table)));
    const std::optional<qint64> changes = next ? std::nullopt : keptChanges();
    transaction.commit();
    cache.restore();
    if (next)
        fitChunkTo(spent.elapsed());
    if (!changes || (!tracking && !ownTransaction))
        loseTrack();
    else if (tracking) {
        const bool tracked = track(*changes, std::move(before), after);
        // A new era starts only where the keys are known to be all made.
        if (!ownTransaction && tracked)
            ++m_pendingChunks;
        else if (!ownTransaction)
            loseTrack();
    } else {
        // Every key is made now: a new era starts here.
        loseTrack();
        m_trackedUpTo = changes;
    }
    return !next;
}

QList<RowChanges::Row> SqliteTextKeys::notedRowsKeys(bool before)
{
    // At most one row more than are tracked, which tells that there are too many.
    SqliteStatement keys(
        m_connection,
        QStringLiteral("SELECT people_c.people_row, people_k.people_row IS NOT NULL, "
                       "people_k.%1 FROM People_Changed AS people_c LEFT JOIN People_Keys AS "
                       "people_k ON people_k.people_row = people_c.people_row ORDER BY "
                       "people_c.people_row LIMIT %2")
            .arg(orderKeyColumn())
            .arg(trackedRows + 1));
    QList<RowChanges::Row> rows;
    while (keys.step()) {
        RowChanges::Row row;
        row.rowid = keys.integer(0);
        if (before) {
            row.before = keys.integer(1) != 0;
            row.keyBefore = keys.value(2);
        } else {
            row.after = keys.integer(1) != 0;
            row.keyAfter = keys.value(2);
        }
        rows.append(row);
    }
    return rows;
}

std::optional<qint64> SqliteTextKeys::keptChanges()
{
    SqliteStatement kept(m_connection, keptCountStatement());
    if (!kept.step())
        return std::nullopt;
    return kept.integer(1);
}

bool SqliteTextKeys::track(qint64 changes, QList<RowChanges::Row>&& before,
                           const QList<RowChanges::Row>& after)
{
    // The triggers count one change for each row they note: a row noted twice (added, then
    // renamed) or a change the log does not show (a rowid moved, noting two rows) leaves more
    // changes than rows, and what happened in between is not known.
    if (before.size() != after.size() || changes - *m_trackedUpTo != before.size()) {
        loseTrack();
        m_trackedUpTo = changes;
        return false;
    }
    for (qsizetype i = 0; i < before.size(); ++i) {
        before[i].after = after.at(i).after;
        before[i].keyAfter = after.at(i).keyAfter;
    }
    m_tracked.append({*m_trackedUpTo, changes, std::move(before)});
    m_trackedRowCount += m_tracked.last().rows.size();
    m_trackedUpTo = changes;
    // The oldest chunks go first; a view read before them is placed anew the long way.
    while (m_trackedRowCount > trackedRows) {
        m_trackedRowCount -= m_tracked.first().rows.size();
        m_tracked.removeFirst();
    }
    return true;
}

void SqliteTextKeys::settlePendingChunks()
{
    // Out of every transaction now: the one the chunks ran in committed, unless it was rolled
    // back.
    if (m_pendingChunks == 0 || sqlite3_get_autocommit(m_connection) == 0)
        return;
    if (m_pendingRolledBack)
        loseTrack();
    m_pendingChunks = 0;
}

void SqliteTextKeys::loseTrack()
{
    ++m_era;
    m_pendingChunks = 0;
    m_pendingRolledBack = false;
    m_trackedUpTo.reset();
    m_tracked.clear();
    m_trackedRowCount = 0;
}

std::optional<RowChanges::State> SqliteTextKeys::rowState()
{
    settlePendingChunks();
    if (m_pendingChunks > 0 || !m_prepared || m_mode != Mode::Kept || m_behind ||
        m_rowsMayVanishUnseen || schemaVersion() != m_schemaVersion || hasNotedRows())
        return std::nullopt;
    const std::optional<qint64> changes = keptChanges();
    if (!changes)
        return std::nullopt;
    // Every key is made, and the kept count's changes moved on without the upkeep seeing the
    // rows (Delete All with the triggers off, another window's upkeep): a new era starts here.
    if (m_trackedUpTo != changes) {
        loseTrack();
        m_trackedUpTo = changes;
    }
    return RowChanges::State{m_era, *changes};
}

std::optional<RowChanges> SqliteTextKeys::rowChangesSince(const RowChanges::State& state)
{
    const std::optional<RowChanges::State> now = rowState();
    if (!now || now->era != state.era)
        return std::nullopt;
    RowChanges changes;
    changes.now = *now;
    if (state.changes == now->changes)
        return changes;
    const auto from =
        std::find_if(m_tracked.cbegin(), m_tracked.cend(),
                     [&state](const TrackedChunk& chunk) { return chunk.from == state.changes; });
    if (from == m_tracked.cend())
        return std::nullopt;
    // A row the chunks took more than once was as the first found it, and is as the last left it.
    QHash<qint64, qsizetype> seen;
    for (auto chunk = from; chunk != m_tracked.cend(); ++chunk) {
        for (const RowChanges::Row& row : chunk->rows) {
            const auto at = seen.constFind(row.rowid);
            if (at == seen.cend()) {
                seen.insert(row.rowid, changes.rows.size());
                changes.rows.append(row);
                continue;
            }
            RowChanges::Row& known = changes.rows[*at];
            known.after = row.after;
            known.keyAfter = row.keyAfter;
        }
    }
    return changes;
}

void SqliteTextKeys::fitChunkTo(qint64 milliseconds)
{
    if (milliseconds > chunkTargetMs)
        m_chunkRows =
            std::max<int>(minimumChunk, int(qint64(m_chunkRows) * chunkTargetMs / milliseconds));
    else if (milliseconds * 2 < chunkTargetMs)
        m_chunkRows = std::min(maximumChunk, m_chunkRows * 2);
}

bool SqliteTextKeys::keepUp(int milliseconds, const std::function<bool()>& othersWait)
{
    if (!m_prepared || m_mode == Mode::Computed)
        return false;
    const auto keyed = qScopeGuard([this] { noteOwnChangesKeyed(); });
    QElapsedTimer spent;
    spent.start();
    do {
        bringUpToDate(Pace::OneChunk);
        if (!m_behind)
            return checkSomeRanges(milliseconds - int(spent.elapsed()), othersWait);
    } while (spent.elapsed() < milliseconds && !othersWait());
    return true;
}

bool SqliteTextKeys::checkSomeRanges(int milliseconds, const std::function<bool()>& othersWait)
{
    // The comparison of the keys with their rows reads the whole table, which takes seconds of
    // a core on a large one. It spends from a budget that fills up by a small share of the time
    // that passes, up to a limit: on a small table it ends at once, on a large one it soon goes
    // on a range now and then, so that an idle window costs next to nothing. A stale key found
    // meanwhile costs a miss, never a wrong match.
    if (!m_checkFrom)
        return false;
    if (m_checkClock.isValid())
        m_checkBudgetMs =
            std::min(checkBudgetMs, m_checkBudgetMs + double(m_checkClock.restart()) * checkShare);
    else
        m_checkClock.start();
    if (m_checkBudgetMs <= 0)
        return false;
    const double pieceMs =
        std::min({std::max(1.0, double(milliseconds)), checkPieceMs, m_checkBudgetMs});
    QElapsedTimer spent;
    spent.start();
    do
        checkOneRange();
    while (m_checkFrom && double(spent.nsecsElapsed()) / 1e6 < pieceMs && !othersWait());
    m_checkBudgetMs -= double(spent.nsecsElapsed()) / 1e6;
    return m_checkFrom && m_checkBudgetMs > 0;
}

bool SqliteTextKeys::hasNotedRows()
{
    SqliteStatement changed(m_connection, updateStatements().anyChanged);
    return changed.step();
}

void SqliteTextKeys::checkOneRange()
{
    const qint64 first = *m_checkFrom;
    const CheckRangeStatements statements = checkRangeStatements(schemaOfKeys());
    std::optional<qint64> next;
    {
        SqliteStatement range(m_connection, statements.nextRange);
        range.bind(1, first);
        range.bind(2, checkChunk);
        if (range.step())
            next = range.integer(0);
    }
    const qint64 last = next ? *next - 1 : std::numeric_limits<qint64>::max();
    bool fits = false;
    {
        SqliteStatement check(m_connection, statements.fits);
        check.bind(1, first);
        check.bind(2, last);
        fits = check.step() && check.integer(0) == 1;
    }
    if (!fits) {
        WriteTransaction transaction(m_connection, m_mode == Mode::Temporary
                                                       ? WriteTransaction::Writes::TemporaryOnly
                                                       : WriteTransaction::Writes::File);
        for (const QString& sql : statements.remake) {
            SqliteStatement remake(m_connection, sql);
            remake.bind(1, first);
            remake.bind(2, last);
            remake.step();
        }
        transaction.commit();
        ++m_repairs;
        loseTrack();
    }
    m_checkFrom = next;
}

QString SqliteTextKeys::schemaOfKeys() const
{
    return m_mode == Mode::Temporary ? QStringLiteral("temp") : QStringLiteral("main");
}

QString SqliteTextKeys::equalsCondition(const QString& column) const
{
    // Compared on the rows in question: after a name's few rows in a search, or on the walk over
    // the table that an update of every matching Age or Jop makes anyway, where most texts
    // differ at their first letter. Names are looked up through their keys (nameEquals()).
    return QStringLiteral("%1(%2, ?)").arg(QLatin1String(equalFunction), quoted(column));
}

QString SqliteTextKeys::nameEquals() const
{
    if (m_mode == Mode::Computed)
        return equalsCondition(PeopleTable::name());
    return candidates();
}

QString SqliteTextKeys::candidates() const
{
    // The keys narrow the rows to those whose key matches, and those noted as changed whose keys
    // are still to be made; the stored Name itself decides. The value is bound once, as
    // equalsCondition() binds it, so that either can stand in a statement.
    const QString table = quoted(m_table);
    const QString matched = QStringLiteral("%1(people_t.\"Name\", people_p.people_value)")
                                .arg(QLatin1String(equalFunction));
    QString rows =
        QStringLiteral("SELECT people_k.people_row FROM people_p CROSS JOIN %1.People_Keys AS "
                       "people_k CROSS JOIN %2 AS people_t ON people_t.%3 = people_k.people_row "
                       "WHERE people_k.people_name IS %4(people_p.people_value) AND %5")
            .arg(schemaOfKeys(), table, m_rowid, QLatin1String(keyFunction), matched);
    if (m_mode == Mode::Kept)
        rows += QStringLiteral(" UNION SELECT people_c.people_row FROM people_p CROSS JOIN "
                               "People_Changed AS people_c CROSS JOIN %1 AS people_t ON "
                               "people_t.%2 = people_c.people_row WHERE %3")
                    .arg(table, m_rowid, matched);
    return QStringLiteral("%1 IN (WITH people_p(people_value) AS (SELECT ?) %2)")
        .arg(m_rowid, rows);
}

QString SqliteTextKeys::orderKeyColumn() const
{
    if (m_mode == Mode::Computed)
        return QString();
    return m_collator.orderIsRootOrder() ? QStringLiteral("people_name")
                                         : QStringLiteral("people_order");
}

QString SqliteTextKeys::orderKeyExpression() const
{
    return m_collator.orderIsRootOrder()
               ? QStringLiteral("NULL")
               : QStringLiteral("%1(Name)").arg(QLatin1String(orderKeyFunction));
}

QString SqliteTextKeys::rowColumn() const
{
    return QStringLiteral("people_row");
}

QString SqliteTextKeys::computedOrderKey(const QString& column) const
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(orderKeyFunction), quoted(column));
}
