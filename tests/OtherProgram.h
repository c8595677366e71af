#pragma once

#include <QString>
#include <QStringList>

#include <memory>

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

// Another program that takes an exclusive lock on the file the moment the window, having
// committed a change, starts its next statement, as a program that writes often may get in
// between two of a command's changes; it holds the lock until released or gone. It watches the
// connections opened while it lives: make it before the window.
class ExclusiveLockAfterCommit
{
public:
    explicit ExclusiveLockAfterCommit(const QString& path);
    ~ExclusiveLockAfterCommit();
    ExclusiveLockAfterCommit(const ExclusiveLockAfterCommit&) = delete;
    ExclusiveLockAfterCommit& operator=(const ExclusiveLockAfterCommit&) = delete;

    // Watches for the window's next commit from now on.
    void arm();
    // Whether the lock was taken, and why not when taking it failed.
    bool taken() const;
    QString failure() const;
    void release();

    // What the hooks on the window's connection see and do.
    struct Watch;

private:
    std::unique_ptr<Watch> m_watch;
};

// Runs a command-line tool (chattr, mount, sqlite3, ...) to its end; true when it succeeded.
bool runTool(const QString& program, const QStringList& arguments);

// Makes the file one that the program can only read: no write permission, and, for root, whom
// permissions do not stop, immutable as well. False when neither works. makeWritable undoes it.
bool makeReadOnly(const QString& path);
void makeWritable(const QString& path);
