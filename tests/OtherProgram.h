#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

// What another program does to the people file while the window has it open.

// Another program's connection that holds an exclusive lock on the file until it is released
// or goes out of scope.
class ExclusiveLock
{
public:
    explicit ExclusiveLock(const QString& path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool ok() const { return m_ok; }
    void release();

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

// Runs a command-line tool (chattr, mount, sqlite3, ...) to its end; true when it succeeded.
bool runTool(const QString& program, const QStringList& arguments);

// Makes the file one that the program can only read: no write permission, and, for root, whom
// permissions do not stop, immutable as well. False when neither works. makeWritable undoes it.
bool makeReadOnly(const QString& path);
void makeWritable(const QString& path);
