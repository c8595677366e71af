/*
 * Wraps one SQLite statement from preparation to finalising, turning failed calls into DataError.
 * Control runs from the constructor through bind() or bindAll() to step(), and the column readers
 * apply to the row that the last step() reached. reset() comes before new values are bound to a
 * statement that was stepped. SQL holding just a comment leaves m_statement null, which bindAll(),
 * step(), reset() and columns() treat as nothing to do.
 */
#include "SqliteStatement.h"

#include <sqlite3.h>

SqliteStatement::SqliteStatement(sqlite3* connection, const QString& sql) : m_connection(connection)
{
    const void* tail = nullptr;
    // The size is in bytes and counts the terminating zero: "SELECT 1" has 8 characters and passes
    // 18.
    if (sqlite3_prepare16_v2(connection, sql.constData(), int((sql.size() + 1) * sizeof(QChar)),
                             &m_statement, &tail) != SQLITE_OK)
        throw lastError(connection);
    // White space after the first semicolon is accepted, but even a comment there counts as
    // further text and throws.
    if (tail && !QString(static_cast<const QChar*>(tail)).trimmed().isEmpty())
        throw DataError(SQLITE_MISUSE,
                        QStringLiteral("Unable to execute multiple statements at a time"));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

DataError SqliteStatement::lastError(sqlite3* connection)
{
    return DataError(sqlite3_extended_errcode(connection),
                     QString::fromUtf8(sqlite3_errmsg(connection)));
}

void SqliteStatement::bindAll(const QVariantList& values)
{
    if (!m_statement)
        return;
    // Checked before the first bind, so a mismatch changes no binding. SQLite counts a repeated ?1
    // once, so it takes one value.
    if (sqlite3_bind_parameter_count(m_statement) != values.size())
        throw DataError(SQLITE_RANGE, QStringLiteral("Parameter count mismatch"));
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
}

int SqliteStatement::placeholders() const
{
    return m_statement ? sqlite3_bind_parameter_count(m_statement) : 0;
}

void SqliteStatement::bind(int position, const QVariant& value)
{
    int result = SQLITE_OK;
    // The variant's type decides, not isNull(): a null QString still has a string type and reaches
    // the default case.
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        result = sqlite3_bind_null(m_statement, position);
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Never a null pointer, which would bind NULL instead of an empty blob.
        result = sqlite3_bind_blob(m_statement, position, bytes.isNull() ? "" : bytes.constData(),
                                   int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        result = sqlite3_bind_int64(m_statement, position, value.toLongLong());
        break;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        result = sqlite3_bind_int64(m_statement, position, qint64(value.toULongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        result = sqlite3_bind_double(m_statement, position, value.toDouble());
        break;
    default: {
        // A null text binds as an empty one: it was typed, and is not NULL.
        static const char16_t empty[] = u"";
        const QString text = value.toString();
        const void* units = text.isNull() ? static_cast<const void*>(empty)
                                          : static_cast<const void*>(text.utf16());
        // The length is in bytes without a terminator, 6 for "abc". SQLITE_TRANSIENT makes SQLite
        // copy the text, which is destroyed when this block ends.
        result = sqlite3_bind_text16(m_statement, position, units, int(text.size() * sizeof(QChar)),
                                     SQLITE_TRANSIENT);
        break;
    }
    }
    if (result != SQLITE_OK)
        throw lastError(m_connection);
}

void SqliteStatement::reset()
{
    // The result is ignored because sqlite3_reset() repeats the error of the last step, which
    // step() has already thrown. Bound values stay until they are replaced.
    if (m_statement)
        sqlite3_reset(m_statement);
}

bool SqliteStatement::step()
{
    if (!m_statement)
        return false;
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        throw lastError(m_connection);
    return false;
}

QStringList SqliteStatement::columns() const
{
    QStringList names;
    const int count = m_statement ? sqlite3_column_count(m_statement) : 0;
    for (int i = 0; i < count; ++i) {
        QString name = QString(static_cast<const QChar*>(sqlite3_column_name16(m_statement, i)));
        // Quotes go first, then everything up to the last dot: "people"."Name" becomes
        // people.Name, then Name. Without a dot, lastIndexOf() gives -1 and mid(0) keeps the whole
        // name.
        name.remove(u'"');
        names.append(name.mid(name.lastIndexOf(u'.') + 1));
    }
    return names;
}

QVariantList SqliteStatement::row() const
{
    const int count = sqlite3_column_count(m_statement);
    QVariantList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values.append(value(i));
    return values;
}

QVariant SqliteStatement::value(int column) const
{
    // The type is asked before the value is read, since a converting read leaves the reported type
    // undefined.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(m_statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_statement, column);
    case SQLITE_BLOB: {
        // SQLite returns a null pointer for an empty blob; the result is still a QByteArray, so
        // bind() would store it as an empty blob again.
        const void* bytes = sqlite3_column_blob(m_statement, column);
        return QByteArray(static_cast<const char*>(bytes),
                          sqlite3_column_bytes(m_statement, column));
    }
    case SQLITE_NULL:
        return {}; // NULL stays NULL
    default:
        return text(column);
    }
}

qint64 SqliteStatement::integer(int column) const
{
    // SQLite converts other types here, so NULL reads as 0.
    return sqlite3_column_int64(m_statement, column);
}

QString SqliteStatement::text(int column) const
{
    // This call comes before sqlite3_column_bytes16(), as it may convert the value to UTF-16 and
    // move it. The bytes are then halved: 6 give 3 characters.
    const auto* data = static_cast<const QChar*>(sqlite3_column_text16(m_statement, column));
    return data ? QString(data, sqlite3_column_bytes16(m_statement, column) / int(sizeof(QChar)))
                : QString();
}
