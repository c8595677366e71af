#include "Sqlite.h"

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <QStringList>
#include <QVarLengthArray>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// A blob's key: its bytes after a prefix no text key starts with, as the program makes it.
const QByteArray blobPrefix("\xFF\xFF\xFF", 3);
// Rows whose keys one statement makes during a full build, as in the program.
constexpr int buildChunk = 50000;

UCollator* openCollator(const char* locale)
{
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(locale, &status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        collator = ucol_open("", &status);
    }
    if (U_FAILURE(status) || !collator) {
        std::fprintf(stderr, "people_bench: ICU has no root collator\n");
        std::exit(2);
    }
    ucol_setStrength(collator, UCOL_SECONDARY);
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
}

// The ICU locale of the environment's collation locale: "sv_SE.UTF-8@euro" is sv_SE, and C,
// POSIX and nothing at all take the root order.
QByteArray orderLocale()
{
    for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const QString locale =
            QString::fromLocal8Bit(value).section(u'.', 0, 0).section(u'@', 0, 0).trimmed();
        if (locale.isEmpty() || locale == u"C" || locale == u"POSIX")
            return QByteArray();
        return locale.toUtf8();
    }
    return QByteArray();
}

QString versionOf(const UCollator* collator)
{
    UVersionInfo version;
    ucol_getVersion(collator, version);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version[0])
        .arg(version[1])
        .arg(version[2])
        .arg(version[3]);
}

} // namespace

// The equality collator, then the order collator, as the key functions find them.
struct Connection::Collators
{
    UCollator* byUse[2] = {openCollator(""), openCollator(orderLocale().constData())};
    const UCollator* equality() const { return byUse[0]; }
    const UCollator* order() const { return byUse[1]; }
    ~Collators()
    {
        ucol_close(byUse[1]);
        ucol_close(byUse[0]);
    }
    QString identity() const
    {
        UErrorCode status = U_ZERO_ERROR;
        const char* actual = ucol_getLocaleByType(order(), ULOC_ACTUAL_LOCALE, &status);
        return QStringLiteral("2 rowid root %1; %2 %3")
            .arg(versionOf(equality()),
                 QString::fromLatin1(U_SUCCESS(status) && actual ? actual : ""),
                 versionOf(order()));
    }
};

namespace {

void sortKey(sqlite3_context* context, const UCollator* collator, sqlite3_value* value)
{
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
        const auto* text = static_cast<const UChar*>(sqlite3_value_text16(value));
        const int length = text ? sqlite3_value_bytes16(value) / 2 : 0;
        QVarLengthArray<uint8_t, 256> key(256);
        int size = ucol_getSortKey(collator, text ? text : u"", length, key.data(), 256);
        if (size > key.size()) {
            key.resize(size);
            size = ucol_getSortKey(collator, text ? text : u"", length, key.data(), size);
        }
        // Without the zero byte ICU ends the key with, as the program stores it.
        if (size > 0 && key[size - 1] == 0)
            --size;
        sqlite3_result_blob(context, key.data(), size, SQLITE_TRANSIENT);
    }
    }
}

void equalityKey(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* collators = static_cast<const UCollator* const*>(sqlite3_user_data(context));
    sortKey(context, collators[0], arguments[0]);
}

void orderKey(sqlite3_context* context, int, sqlite3_value** arguments)
{
    const auto* collators = static_cast<const UCollator* const*>(sqlite3_user_data(context));
    sortKey(context, collators[1], arguments[0]);
}

} // namespace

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
    m_collators = std::make_unique<Collators>();
    void* collators = m_collators->byUse;
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (sqlite3_create_function_v2(m_db, "people_key", 1, flags, collators, equalityKey, nullptr,
                                   nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_db, "people_order_key", 1, flags, collators, orderKey, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        fail("create_function");
}

void Connection::checkKeysMatchTheFile(int rows) const
{
    const QList<QVariantList> differing =
        this->rows("SELECT count(*) FROM (SELECT rowid, Name FROM Table1 ORDER BY rowid LIMIT ?) "
                   "AS t LEFT JOIN People_Keys ON people_row = t.rowid WHERE people_name IS NOT "
                   "people_key(t.Name) OR people_order IS NOT people_order_key(t.Name)",
                   {rows});
    if (differing.value(0).value(0).toLongLong() != 0) {
        std::fprintf(stderr,
                     "people_bench: %lld of the first %d rows have keys other than the floor's\n",
                     differing.value(0).value(0).toLongLong(), rows);
        std::exit(2);
    }
}

void Connection::bringKeysUpToDate() const
{
    if (rows("SELECT 1 FROM People_Changed LIMIT 1").isEmpty())
        return;
    execute("BEGIN IMMEDIATE");
    execute("DELETE FROM People_Keys WHERE people_row IN (SELECT people_row FROM People_Changed)");
    execute("INSERT OR REPLACE INTO People_Keys SELECT rowid, people_key(Name), "
            "people_order_key(Name) FROM \"Table1\" WHERE rowid IN (SELECT people_row FROM "
            "People_Changed)");
    execute("DELETE FROM People_Changed");
    execute("COMMIT");
}

void Connection::buildKeys() const
{
    execute("BEGIN IMMEDIATE");
    for (const char* statement :
         {"DROP TRIGGER IF EXISTS main.People_Table1_INSERT",
          "DROP TRIGGER IF EXISTS main.People_Table1_UPDATE",
          "DROP TRIGGER IF EXISTS main.People_Table1_DELETE",
          "DROP TABLE IF EXISTS main.People_Keys",
          "CREATE TABLE People_Keys (people_row INTEGER PRIMARY KEY, people_name BLOB, "
          "people_order BLOB)"})
        execute(statement);
    rows("SELECT count(*) FROM \"Table1\"");
    const QByteArray chunk =
        QStringLiteral("INSERT OR REPLACE INTO main.People_Keys SELECT rowid, people_key(Name), "
                       "people_order_key(Name) FROM \"Table1\" WHERE rowid > ? ORDER BY rowid "
                       "LIMIT %1")
            .arg(buildChunk)
            .toUtf8();
    qint64 last = std::numeric_limits<qint64>::min();
    while (execute(chunk.constData(), {last}) == buildChunk)
        last = rows("SELECT max(people_row) FROM main.People_Keys").value(0).value(0).toLongLong();
    for (const char* statement :
         {"CREATE INDEX main.People_Keys_Name ON People_Keys (people_name)",
          "CREATE INDEX main.People_Keys_Order ON People_Keys (people_order)",
          "DROP TABLE IF EXISTS People_Changed",
          "CREATE TABLE People_Changed (people_row INTEGER PRIMARY KEY)",
          "CREATE TRIGGER People_Table1_INSERT AFTER INSERT ON \"Table1\" BEGIN INSERT OR IGNORE "
          "INTO People_Changed VALUES (new.rowid); END",
          "CREATE TRIGGER People_Table1_UPDATE AFTER UPDATE ON \"Table1\" BEGIN INSERT OR IGNORE "
          "INTO People_Changed VALUES (old.rowid); INSERT OR IGNORE INTO People_Changed VALUES "
          "(new.rowid); END",
          "CREATE TRIGGER People_Table1_DELETE AFTER DELETE ON \"Table1\" BEGIN INSERT OR IGNORE "
          "INTO People_Changed VALUES (old.rowid); END",
          "DROP TABLE IF EXISTS People_Meta",
          "CREATE TABLE People_Meta (name TEXT PRIMARY KEY, value TEXT)"})
        execute(statement);
    execute("INSERT INTO People_Meta VALUES ('identity', ?)", {m_collators->identity()});
    execute("COMMIT");
}

void Connection::fail(const char* what) const
{
    std::fprintf(stderr, "people_bench: SQLite %s failed: %s\n", what,
                 m_db ? sqlite3_errmsg(m_db) : "out of memory");
    std::exit(2);
}

sqlite3_stmt* Connection::prepare(const char* statement, const QVariantList& parameters) const
{
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(m_db, statement, -1, &prepared, nullptr) != SQLITE_OK)
        fail(statement);
    for (int i = 0; i < parameters.size(); ++i) {
        const QVariant& value = parameters.at(i);
        int rc = SQLITE_OK;
        if (!value.isValid()) {
            rc = sqlite3_bind_null(prepared, i + 1);
        } else if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            rc = sqlite3_bind_int64(prepared, i + 1, value.toLongLong());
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
            default:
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

qint64 Connection::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(m_db);
}
