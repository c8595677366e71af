/*
 * Makes, fills and reads a test's SQLite file, with each operation on a connection of its own that
 * is closed before it returns, so no lock of the test's stays behind between calls. Rows travel as
 * text: append() splits each at '|' and binds the parts, query() joins the columns back the same
 * way, and nullText marks a NULL in both directions. There is no escape, so a value containing '|'
 * cannot make the round trip.
 */
#include "PeopleFile.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>

namespace {

const QString nullText = QStringLiteral("<NULL>");

void bindText(sqlite3_stmt* statement, int index, const QString& value)
{
    if (value == nullText) {
        sqlite3_bind_null(statement, index);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes: utf8 is gone by the time the caller steps the
    // statement.
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

} // namespace

QString joinRow(const QStringList& values)
{
    return values.join(u'|');
}

QStringList rowsOf(std::initializer_list<const char*> items)
{
    QStringList result;
    for (const char* item : items)
        result.append(QString::fromUtf8(item));
    return result;
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

int environmentNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

PeopleFile::PeopleFile() : m_previousFolder(QDir::currentPath())
{
    QVERIFY(m_dir.isValid());
    QDir::setCurrent(m_dir.path());
}

PeopleFile::~PeopleFile()
{
    // Steps out of the folder before m_dir, destroyed after this body, removes it: some systems
    // refuse to remove a working directory.
    QDir::setCurrent(m_previousFolder);
}

QString PeopleFile::path() const
{
    return m_dir.filePath(QStringLiteral("Simple.Mdb"));
}

bool PeopleFile::exists() const
{
    return QFile::exists(path());
}

// The caller owns the handle and has to close it. A missing file is no error here.
sqlite3* PeopleFile::connect() const
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path().toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        qFatal("cannot open %s: %s", qPrintable(path()), sqlite3_errmsg(db));
    sqlite3_busy_timeout(db, 5000);
    return db;
}

void PeopleFile::execute(const QString& statements)
{
    run(connect(), statements);
}

void PeopleFile::executeWithTriggersOff(const QString& statements)
{
    sqlite3* db = connect();
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    run(db, statements);
}

// Takes over the connection and closes it on success and failure alike. The check comes last
// because a failing QVERIFY2 leaves the function, which would skip the close.
void PeopleFile::run(sqlite3* db, const QString& statements)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(db, statements.toUtf8().constData(), nullptr, nullptr, &error);
    const QString message = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(message));
}

void PeopleFile::create(const QStringList& rows)
{
    execute(QStringLiteral("CREATE TABLE Table1 (Name TEXT COLLATE NOCASE, Age TEXT COLLATE "
                           "NOCASE, Jop TEXT COLLATE NOCASE)"));
    append(rows);
}

void PeopleFile::append(const QStringList& rows)
{
    sqlite3* db = connect();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)", -1, &insert,
                       nullptr);
    for (const QString& row : rows) {
        const QStringList values = row.split(u'|');
        // A row with fewer than three parts gets empty text, not NULL, for the rest: "Ann|30"
        // stores an empty Jop. Parts past the third are dropped.
        for (int i = 0; i < 3; ++i)
            bindText(insert, i + 1, values.value(i));
        if (sqlite3_step(insert) != SQLITE_DONE)
            qFatal("insert failed: %s", sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

QStringList generatedPeople(int count)
{
    static const char* names[] = {"Ann", "Bob", "Cid", "Dora", "Eve", "Finn", "Gus", "Hana"};
    static const char* jobs[] = {"Cook", "Baker", "Pilot", "Nurse", "Smith"};
    QStringList rows;
    rows.reserve(count);
    // The counter keeps the names apart within one call while ages run from 18 to 87 and repeat: i
    // = 70 gives names[6], 18 + 0 and jobs[0], so "Gus70|18|Cook".
    for (int i = 0; i < count; ++i)
        rows.append(QStringLiteral("%1%2|%3|%4")
                        .arg(QLatin1String(names[i % 8]))
                        .arg(i)
                        .arg(18 + i % 70)
                        .arg(QLatin1String(jobs[i % 5])));
    return rows;
}

void PeopleFile::appendGenerated(int count)
{
    append(generatedPeople(count));
}

QStringList PeopleFile::query(const QString& statement) const
{
    QStringList result;
    sqlite3* db = connect();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &select, nullptr) != SQLITE_OK)
        qFatal("cannot read: %s", sqlite3_errmsg(db));
    while (sqlite3_step(select) == SQLITE_ROW) {
        QStringList values;
        for (int i = 0; i < sqlite3_column_count(select); ++i) {
            // Asked before the text is fetched: a NULL column's text is a null pointer, which
            // would read as an empty string.
            if (sqlite3_column_type(select, i) == SQLITE_NULL)
                values.append(nullText);
            else
                values.append(QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(select, i))));
        }
        result.append(joinRow(values));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return result;
}

QStringList PeopleFile::rows() const
{
    QStringList result = query(QStringLiteral("SELECT Name, Age, Jop FROM Table1"));
    std::sort(result.begin(), result.end());
    return result;
}

QByteArray PeopleFile::bytes() const
{
    // A file that cannot be opened gives the same empty result as an empty one.
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
