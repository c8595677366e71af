#pragma once

#include <QString>
#include <QVariantList>

#include <memory>

class SqliteTextKeys;
struct ProgramStatements;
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
    int execute(const QString& statement, const QVariantList& parameters = {}) const;
    // Runs a read statement to its end and returns its rows, NULL as an invalid QVariant and a
    // blob as a QByteArray.
    QList<QVariantList> rows(const char* statement, const QVariantList& parameters = {}) const;
    QList<QVariantList> rows(const QString& statement, const QVariantList& parameters = {}) const;
    // Runs a read statement to its end touching the text of every column, as a grid that shows
    // the rows would, without copying them; returns the number of rows.
    int read(const char* statement, const QVariantList& parameters = {}) const;
    int read(const QString& statement, const QVariantList& parameters = {}) const;
    qint64 lastInsertRowid() const;
    // The program's page cache size on this connection, as its file engine sets it.
    void useTheProgramsPageCache() const;

    // Registers the program's people_key, people_order_key, people_equal and people_text on this
    // connection (the environment's locale for the order), so that it runs the program's own
    // statements.
    void addKeyFunctions();
    // Whether this connection's order collator is the root order, as for C, en_US or de_DE.
    bool orderIsRootOrder() const;
    // Fails unless the keys this connection computes are the ones stored in the file for the
    // first rows in rowid order (under the root order: name keys that are the order keys, and no
    // order keys kept), and unless people_equal agrees with the program's own on those rows and
    // on values of every kind.
    void checkKeysMatchTheFile(int rows, const ProgramStatements& program) const;
    // The program's statements that bring the kept keys up to date after rows changed: a look at
    // People_Changed, and only when it has rows, their keys made again in one transaction, or
    // after a change of most rows every key.
    void bringKeysUpToDate(const ProgramStatements& program) const;
    // The program's Delete All of a file of its own: the people table emptied with the triggers
    // off, and the keys and the change log with it, in one transaction.
    void deleteAll(const ProgramStatements& program) const;
    // The program's statements that make every key: the key table filled in rowid order a chunk
    // at a time, its indexes, the change log and its triggers.
    void buildKeys(const ProgramStatements& program) const;

private:
    sqlite3_stmt* prepare(const char* statement, const QVariantList& parameters) const;
    [[noreturn]] void fail(const char* what) const;
    void runBuild(const ProgramStatements& program) const;

    sqlite3* m_db = nullptr;
    std::unique_ptr<SqliteTextKeys> m_keys;
};
