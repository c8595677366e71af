/*
 * Runs SQL directly through SQLite, and ends the process when a statement fails. prepare()
 * compiles and binds; execute(), rows() and read() step the statement to its end and finalize it,
 * differing in what they return: the change count, the values, or the number of rows. The key
 * operations stand on these and run the program's own statements in one write transaction.
 * Functions and settings belong to one connection, so addKeyFunctions() must come before
 * statements that call the key functions.
 */
#include "Sqlite.h"

#include "ProgramStatements.h"

#include "DataError.h"
#include "SqliteEngine.h"
#include "SqliteTextKeys.h"

#include <sqlite3.h>

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// A missing file is created empty, so a wrong path shows up only at a statement that needs a
// table. The timeout lets a statement wait up to five seconds for another connection's lock.
Connection::Connection(const QString& path)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail("open");
    sqlite3_busy_timeout(m_db, 5000);
}

Connection::~Connection()
{
    sqlite3_close(m_db);
}

void Connection::addKeyFunctions()
{
    // The program's own functions, registered on this connection: the floor computes exactly what
    // the program computes.
    try {
        m_keys = std::make_unique<SqliteTextKeys>(m_db, QStringLiteral("Table1"));
    } catch (const DataError&) {
        fail("create_function");
    }
}

bool Connection::orderIsRootOrder() const
{
    return m_keys && m_keys->collator().orderIsRootOrder();
}

// Exits with code 2 at the first disagreement, in three stages: which order is in use, the stored
// keys of the first rows against freshly computed ones, and people_equal on sample values. Needs
// addKeyFunctions() and a file with People_Keys.
void Connection::checkKeysMatchTheFile(int rows, const ProgramStatements& program) const
{
    if (orderIsRootOrder() != program.orderIsRootOrder) {
        std::fprintf(stderr,
                     "people_bench: the floor takes %s for the name order, the program %s\n",
                     orderIsRootOrder() ? "the root order" : "a tailored order",
                     program.orderIsRootOrder ? "the root order" : "a tailored order");
        std::exit(2);
    }
    // Under the root order the program orders by the name keys and keeps no order keys.
    const char* const orderDiffers =
        orderIsRootOrder()
            ? "people_order IS NOT NULL OR people_name IS NOT people_order_key(t.Name)"
            : "people_order IS NOT people_order_key(t.Name)";
    // people_equal of a row's values, each with another row's and with itself in other letter
    // case, agrees with their keys.
    const QString statement =
        QStringLiteral(
            "SELECT count(*) FROM (SELECT rowid, Name, Age, Jop, lead(Name) OVER (ORDER BY rowid) "
            "AS Next FROM Table1 ORDER BY rowid LIMIT ?) AS t LEFT JOIN People_Keys ON people_row "
            "= t.rowid WHERE people_name IS NOT people_key(t.Name) OR %1 OR "
            "people_equal(t.Name, upper(t.Name)) IS NOT 1 OR people_equal(t.Jop, lower(t.Jop)) "
            "IS NOT 1 OR people_equal(t.Name, t.Next) IS NOT (people_key(t.Name) IS "
            "people_key(t.Next)) OR people_equal(t.Age, t.Name) IS NOT 0")
            .arg(QLatin1String(orderDiffers));
    // The left join keeps a row that has no stored keys, and IS NOT compares null as a value, so
    // such a row counts as differing when its computed key is not null. A table shorter than the
    // limit is checked whole. The parameter hides the method rows(), hence this->.
    const qlonglong differing = this->rows(statement, {rows}).value(0).value(0).toLongLong();
    if (differing != 0) {
        std::fprintf(stderr,
                     "people_bench: %lld of the first %d rows have keys other than the floor's\n",
                     differing, rows);
        std::exit(2);
    }
    // Values of every kind, against the program's own people_equal.
    const QString composed = QStringLiteral("\u00C5sa \u00D6berg");
    const QString decomposed = QStringLiteral("A\u030Asa O\u0308berg");
    const QList<QVariantList> pairs{
        {QStringLiteral("Dana Whitfield"), QStringLiteral("DANA WHITFIELD")},
        {composed, decomposed},
        {composed, QStringLiteral("asa oberg")},
        {QStringLiteral("\u03A3\u03BF\u03C6\u03AF\u03B1"),
         QStringLiteral("\u03C3\u03BF\u03C6\u03AF\u03B1")},
        {QStringLiteral("41"), qlonglong(41)},
        {qlonglong(41), QStringLiteral("41.0")},
        {QVariant(), QVariant()},
        {QVariant(), QStringLiteral("")},
        {QByteArray("ab"), QByteArray("ab")},
        {QByteArray("ab"), QStringLiteral("ab")},
        {QByteArray("ab"), QByteArray("AB")}};
    // No expected answers are listed: programEquals() gives them. A null from people_equal reads
    // as 0 here, so it counts as not equal.
    for (const QVariantList& pair : pairs) {
        const bool floorEquals =
            this->rows("SELECT people_equal(?, ?)", pair).value(0).value(0).toInt() == 1;
        if (floorEquals != program.programEquals(pair.at(0), pair.at(1))) {
            std::fprintf(stderr, "people_bench: people_equal(%s, %s) differs from the program's\n",
                         pair.at(0).toString().toUtf8().constData(),
                         pair.at(1).toString().toUtf8().constData());
            std::exit(2);
        }
    }
}

// A negative cache_size is in KiB, a positive one in pages. SQLite does not store this setting in
// the file, so each new connection needs the call.
void Connection::useTheProgramsPageCache() const
{
    execute(QStringLiteral("PRAGMA cache_size = -%1").arg(SqliteEngine::pageCacheKb));
}

void Connection::bringKeysUpToDate(const ProgramStatements& program) const
{
    const SqliteTextKeys::UpdateStatements& update = program.keysUpdate;
    if (rows(update.anyChanged).isEmpty())
        return;
    // A full rebuild needs both tests: the manyChanges threshold, and a first count above a
    // quarter of the second. Counts of 300 and 1000 rebuild, as 1200 is more than 1000; 250 and
    // 1000 do not, as 1000 is not.
    bool many =
        rows(update.manyChanged).value(0).value(0).toLongLong() >= SqliteTextKeys::manyChanges;
    if (many) {
        const QVariantList counts = rows(update.counts).value(0);
        many = counts.value(0).toLongLong() * 4 > counts.value(1).toLongLong();
    }
    // Takes the write lock before the first change. A failing statement exits before COMMIT, so a
    // partial update does not take hold.
    execute("BEGIN IMMEDIATE");
    if (many) {
        runBuild(program);
    } else {
        for (const QString& statement : update.update)
            execute(statement);
    }
    execute("COMMIT");
}

void Connection::deleteAll(const ProgramStatements& program) const
{
    execute("BEGIN IMMEDIATE");
    // Off, so that no trigger runs for each deleted row; keysAllRowsDeleted then does the keys'
    // part for the whole table. The switch belongs to the connection and COMMIT does not reset it,
    // so it is turned on again below.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    execute(program.deleteAll);
    for (const QString& statement : program.keysAllRowsDeleted)
        execute(statement);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, nullptr);
    execute("COMMIT");
}

void Connection::buildKeys(const ProgramStatements& program) const
{
    execute("BEGIN IMMEDIATE");
    runBuild(program);
    execute("COMMIT");
}

// Opens no transaction itself, because SQLite does not nest BEGIN: the caller holds one, as
// buildKeys() and bringKeysUpToDate() do.
void Connection::runBuild(const ProgramStatements& program) const
{
    const SqliteTextKeys::BuildStatements& build = program.keysBuild;
    for (const QString& statement : build.start)
        execute(statement);
    rows(build.count);
    qint64 last = std::numeric_limits<qint64>::min();
    // A chunk that changes fewer rows than buildChunk is the last. If the chunk were 1000, 2500
    // rows would take 1000, 1000 and 500; exactly 2000 would take a third chunk that changes none.
    while (execute(build.chunk, {last}) == SqliteTextKeys::buildChunk)
        last = rows(build.lastKeyed).value(0).value(0).toLongLong();
    for (const QString& statement : build.finish)
        execute(statement);
    execute(build.storeIdentity, {program.keysIdentity});
}

// Never returns, so callers go on without handling failure. SQLite's message describes the latest
// call on the connection, so make no other call before this one.
void Connection::fail(const char* what) const
{
    std::fprintf(stderr, "people_bench: SQLite %s failed: %s\n", what,
                 m_db ? sqlite3_errmsg(m_db) : "out of memory");
    std::exit(2);
}

// The caller owns the result and must finalize it. Only the first statement in the text is
// compiled. Placeholders without a parameter stay null; a parameter too many fails as a bind.
sqlite3_stmt* Connection::prepare(const char* statement, const QVariantList& parameters) const
{
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(m_db, statement, -1, &prepared, nullptr) != SQLITE_OK)
        fail(statement);
    for (int i = 0; i < parameters.size(); ++i) {
        // Only Int and LongLong bind as integers; a bool or a double reaches the last branch and
        // is bound as text.
        const QVariant& value = parameters.at(i);
        int rc = SQLITE_OK;
        if (!value.isValid()) {
            rc = sqlite3_bind_null(prepared, i + 1);
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            rc = sqlite3_bind_int64(prepared, i + 1, value.toLongLong());
        } else if (value.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since this array is gone before the
            // statement runs.
            rc = sqlite3_bind_blob(prepared, i + 1, bytes.constData(), int(bytes.size()),
                                   SQLITE_TRANSIENT);
        } else {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text(prepared, i + 1, text.constData(), int(text.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail("bind");
    }
    return prepared;
}

int Connection::execute(const char* statement, const QVariantList& parameters) const
{
    sqlite3_stmt* prepared = prepare(statement, parameters);
    int rc;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
    }
    sqlite3_finalize(prepared);
    if (rc != SQLITE_DONE)
        fail(statement);
    return sqlite3_changes(m_db);
}

QList<QVariantList> Connection::rows(const char* statement, const QVariantList& parameters) const
{
    sqlite3_stmt* prepared = prepare(statement, parameters);
    QList<QVariantList> result;
    int rc;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        QVariantList row;
        for (int i = 0; i < sqlite3_column_count(prepared); ++i) {
            switch (sqlite3_column_type(prepared, i)) {
            case SQLITE_NULL:
                row.append(QVariant());
                break;
            case SQLITE_INTEGER:
                row.append(QVariant(qlonglong(sqlite3_column_int64(prepared, i))));
                break;
            case SQLITE_BLOB:
                // Bound again as it was read: a key as text would sort before every key.
                row.append(
                    QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(prepared, i)),
                                        sqlite3_column_bytes(prepared, i))));
                break;
            default:
                // Reals come here too and are returned as text: 41.5 becomes "41.5".
                row.append(QVariant(QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(prepared, i)),
                    sqlite3_column_bytes(prepared, i))));
            }
        }
        result.append(std::move(row));
    }
    sqlite3_finalize(prepared);
    if (rc != SQLITE_DONE)
        fail(statement);
    return result;
}

// Fetches each value as text with its length but keeps none, so the time is that of reading,
// without building lists.
int Connection::read(const char* statement, const QVariantList& parameters) const
{
    sqlite3_stmt* prepared = prepare(statement, parameters);
    int count = 0;
    int rc;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(prepared); ++i) {
            if (sqlite3_column_text(prepared, i))
                static_cast<void>(sqlite3_column_bytes(prepared, i));
        }
        ++count;
    }
    sqlite3_finalize(prepared);
    if (rc != SQLITE_DONE)
        fail(statement);
    return count;
}

int Connection::execute(const QString& statement, const QVariantList& parameters) const
{
    return execute(statement.toUtf8().constData(), parameters);
}

QList<QVariantList> Connection::rows(const QString& statement, const QVariantList& parameters) const
{
    return rows(statement.toUtf8().constData(), parameters);
}

int Connection::read(const QString& statement, const QVariantList& parameters) const
{
    return read(statement.toUtf8().constData(), parameters);
}

qint64 Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}
