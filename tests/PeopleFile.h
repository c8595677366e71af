#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

struct sqlite3;

// A fresh temporary folder, made the working directory, for one test's "Simple.Mdb". It reads and
// writes the file through its own SQLite connection, as another program would, so what a test
// checks is what the file holds.
class PeopleFile
{
public:
    PeopleFile();
    ~PeopleFile();
    PeopleFile(const PeopleFile&) = delete;
    PeopleFile& operator=(const PeopleFile&) = delete;

    QString path() const;
    QString folder() const { return m_dir.path(); }
    bool exists() const;

    // Creates the file with the people table and these rows, each "Name|Age|Jop"; "<NULL>" stands
    // for a NULL value.
    void create(const QStringList& rows = {});
    // Appends the rows, each "Name|Age|Jop", to the table in one transaction.
    void append(const QStringList& rows);
    // Runs statements on the file; fails the test when one fails.
    void execute(const QString& statements);
    // The same as another program whose triggers are off, as a restore from a dump without them
    // would run them: the file's change log notes nothing.
    void executeWithTriggersOff(const QString& statements);
    // Appends n generated rows in one transaction (for large tables).
    void appendGenerated(int count);

    // Every row of the table as "Name|Age|Jop", sorted, so that equal multisets compare equal.
    QStringList rows() const;
    // The rows as the statement returns them, in order, each column joined with '|'.
    QStringList query(const QString& statement) const;
    // The file's bytes, to show it was not written.
    QByteArray bytes() const;

private:
    sqlite3* connect() const;
    static void run(sqlite3* db, const QString& statements);

    QTemporaryDir m_dir;
    QString m_previousFolder;
};

// "Ann|30|Cook" for three values; "<NULL>" for a NULL.
QString joinRow(const QStringList& values);

// A list of rows or values written as UTF-8 literals, "Name|Age|Jop" for a row.
QStringList rowsOf(std::initializer_list<const char*> items);
// Generated rows for large tables: "Ann0|18|Cook", "Bob1|19|Baker", ...
QStringList generatedPeople(int count);
// A value written as a UTF-8 literal.
QString text(const char* utf8);
// An environment variable's number, or the fallback when it is unset or not a number.
int environmentNumber(const char* name, int fallback);
