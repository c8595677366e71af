#pragma once

#include "DataError.h"

#include <QStringList>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

// One statement prepared on an SQLite connection, finalised on every way out. Values are bound
// and read as SQLite holds them: text as text (a null QString as an empty one, since it is
// typed), bytes as a blob (an empty one too), whole numbers as integers, other numbers as reals,
// an invalid QVariant as NULL; text is read as UTF-16, as SQLite converts it.
class SqliteStatement
{
public:
    // Prepares one statement. Throws DataError, also for text after the first statement.
    SqliteStatement(sqlite3* connection, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // The engine's error for what the connection last reported.
    static DataError lastError(sqlite3* connection);

    // Binds the value of the 1-based position. Throws DataError.
    void bind(int position, const QVariant& value);
    // Binds every position, in order. Throws DataError when the numbers differ.
    void bindAll(const QVariantList& values);
    // How many values the statement takes.
    int placeholders() const;
    // Makes the statement ready to be stepped again, with new values bound.
    void reset();
    // Steps once: true while there is a row. Throws DataError.
    bool step();

    // The columns' names, without quotes or a table's name in front, as a record's fields are.
    QStringList columns() const;
    // The row stepped to.
    QVariantList row() const;
    QVariant value(int column) const;
    qint64 integer(int column) const;
    // A column's text, or a null QString for NULL.
    QString text(int column) const;

private:
    sqlite3* m_connection;
    sqlite3_stmt* m_statement = nullptr; // none for a statement of no text, such as a comment
};
