#include "OtherProgram.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <mutex>
#include <utility>

#include <sqlite3.h>

ExclusiveLock::ExclusiveLock(const QString& path)
{
    sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    // Another program waits its turn: the window may be reading in the background (its marks,
    // its look at the file) at the moment the lock is taken.
    sqlite3_busy_timeout(m_db, 10000);
    m_ok = sqlite3_exec(m_db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr,
                        nullptr) == SQLITE_OK;
}

ExclusiveLock::~ExclusiveLock()
{
    release();
}

void ExclusiveLock::release()
{
    if (!m_db)
        return;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
}

struct ExclusiveLockAfterCommit::Watch
{
    QString path;
    sqlite3* db = nullptr;
    bool armed = false;
    bool committed = false;
    bool taken = false;
    QString failure;

    bool isTheWindows(sqlite3* connection) const
    {
        if (connection == db)
            return false;
        const char* file = sqlite3_db_filename(connection, "main");
        return file && QFileInfo(QString::fromUtf8(file)).canonicalFilePath() == path;
    }

    void take()
    {
        armed = false;
        committed = false;
        if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK)
            taken = true;
        else
            failure = QString::fromUtf8(sqlite3_errmsg(db));
    }
};

namespace {

// The watch the hooks report to, under its mutex: the window's connection runs on a thread of
// its own. The hooks stay on the connections they were set on, and do nothing once it is gone.
std::mutex watchMutex;
ExclusiveLockAfterCommit::Watch* activeWatch = nullptr;

int noteCommit(void* connection)
{
    const std::lock_guard<std::mutex> locked(watchMutex);
    if (activeWatch && activeWatch->armed &&
        activeWatch->isTheWindows(static_cast<sqlite3*>(connection)))
        activeWatch->committed = true;
    // Zero lets the commit go on.
    return 0;
}

int noteStatement(unsigned, void* connection, void*, void*)
{
    const std::lock_guard<std::mutex> locked(watchMutex);
    // A statement the committing connection starts after its commit: it holds no lock now, and
    // has not asked for one yet.
    if (activeWatch && activeWatch->committed && !activeWatch->taken &&
        activeWatch->isTheWindows(static_cast<sqlite3*>(connection)))
        activeWatch->take();
    return 0;
}

int watchConnection(sqlite3* connection, const char**, const sqlite3_api_routines*)
{
    sqlite3_commit_hook(connection, &noteCommit, connection);
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, &noteStatement, connection);
    return SQLITE_OK;
}

} // namespace

ExclusiveLockAfterCommit::ExclusiveLockAfterCommit(const QString& path)
    : m_watch(std::make_unique<Watch>())
{
    m_watch->path = QFileInfo(path).canonicalFilePath();
    if (sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watchConnection)) != SQLITE_OK)
        m_watch->failure = QStringLiteral("the connections could not be watched");
    sqlite3_open_v2(path.toUtf8().constData(), &m_watch->db, SQLITE_OPEN_READWRITE, nullptr);
    // Its own statements are not watched: they run under the watch's mutex.
    sqlite3_commit_hook(m_watch->db, nullptr, nullptr);
    sqlite3_trace_v2(m_watch->db, 0, nullptr, nullptr);
    const std::lock_guard<std::mutex> locked(watchMutex);
    activeWatch = m_watch.get();
}

ExclusiveLockAfterCommit::~ExclusiveLockAfterCommit()
{
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watchConnection));
    release();
    const std::lock_guard<std::mutex> locked(watchMutex);
    activeWatch = nullptr;
    sqlite3_close(m_watch->db);
}

void ExclusiveLockAfterCommit::arm()
{
    const std::lock_guard<std::mutex> locked(watchMutex);
    m_watch->armed = true;
}

bool ExclusiveLockAfterCommit::taken() const
{
    const std::lock_guard<std::mutex> locked(watchMutex);
    return m_watch->taken;
}

QString ExclusiveLockAfterCommit::failure() const
{
    const std::lock_guard<std::mutex> locked(watchMutex);
    return m_watch->failure;
}

void ExclusiveLockAfterCommit::release()
{
    const std::lock_guard<std::mutex> locked(watchMutex);
    if (std::exchange(m_watch->taken, false))
        sqlite3_exec(m_watch->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool makeReadOnly(const QString& path)
{
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther))
        return false;
    QFile probe(path);
    if (!probe.open(QIODevice::ReadWrite))
        return true;
    probe.close();
    return runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) &&
           !probe.open(QIODevice::ReadWrite);
}

void makeWritable(const QString& path)
{
    runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}
