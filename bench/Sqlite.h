#pragma once

#include <QString>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

// A connection through SQLite's C API, with every value bound as a parameter. Failures end the
// process with the engine's message: the benchmark cannot go on from a broken file.
class Connection
{
public:
    explicit Connection(const QString& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return m_db; }

    // Runs one statement to its end and returns how many rows it changed.
    int execute(const char* statement, const QVariantList& parameters = {}) const;
    // Runs a read statement to its end and returns its rows, NULL as an invalid QVariant.
    QList<QVariantList> rows(const char* statement, const QVariantList& parameters = {}) const;
    // Runs a read statement to its end touching the text of every column, as a grid that shows
    // the rows would, without copying them; returns the number of rows.
    int read(const char* statement, const QVariantList& parameters = {}) const;
    qint64 lastInsertRowid() const;

private:
    sqlite3_stmt* prepare(const char* statement, const QVariantList& parameters) const;
    [[noreturn]] void fail(const char* what) const;

    sqlite3* m_db = nullptr;
};
