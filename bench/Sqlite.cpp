#include "Sqlite.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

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
