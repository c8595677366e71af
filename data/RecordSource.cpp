#include "RecordSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace {

const QString peopleTable = QStringLiteral("Table1");

// The engine's codes for a file that another connection holds at the moment.
constexpr int busyCode = 5;
constexpr int lockedCode = 6;

} // namespace

RecordSource::RecordSource(QObject* parent) : QObject(parent), m_recordset(this)
{
    connect(&m_thread, &DatabaseThread::longWaitStarted, this, &RecordSource::longWaitStarted);
    connect(&m_thread, &DatabaseThread::longWaitEnded, this, &RecordSource::longWaitEnded);
    m_recordset.setRunner(
        [this](std::function<void()> operation) { perform(std::move(operation)); });
    // Rebuilt from the record source's view, which is the one a command set even when its own
    // reload failed, so that the grid and the commands never work on two different views.
    connect(&m_recordset, &Recordset::reloadNeeded, this, &RecordSource::refreshInBackground);
    m_watchTimer.setInterval(watchIntervalMs);
    m_keepUpTimer.setSingleShot(true);
    m_keepUpTimer.setInterval(keepUpPauseMs);
    connect(&m_keepUpTimer, &QTimer::timeout, this, &RecordSource::checkForChanges);
    connect(&m_watchTimer, &QTimer::timeout, this, &RecordSource::checkForChanges);
    connect(&m_fileWatcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        // A file replaced by another keeps no watch: watch the name again.
        if (!m_fileWatcher.files().contains(path) && QFileInfo::exists(path))
            m_fileWatcher.addPath(path);
        checkForChanges();
    });
}

void RecordSource::setLive(bool live)
{
    m_live = live;
    if (live && isOpen())
        m_watchTimer.start();
    else
        m_watchTimer.stop();
}

void RecordSource::watchTheFile()
{
    if (!m_fileWatcher.files().isEmpty())
        m_fileWatcher.removePaths(m_fileWatcher.files());
    m_fileWatcher.addPath(m_database->filePath());
    setLive(m_live);
}

void RecordSource::perform(std::function<void()> operation)
{
    m_waiting.append(std::move(operation));
    if (m_performing)
        return;
    m_performing = true;
    emit busyChanged(true);
    while (!m_waiting.isEmpty()) {
        const std::function<void()> next = m_waiting.takeFirst();
        if (m_database)
            m_database->resumeAfterCancel();
        // What the grid highlights is what the operation acts on.
        m_recordset.settleCurrentRow();
        next();
    }
    m_performing = false;
    emit busyChanged(false);
}

void RecordSource::cancel()
{
    if (m_performing && m_database)
        m_database->cancel();
}

QString RecordSource::waitingFor() const
{
    if (!Connect.isEmpty())
        return tr("Waiting for the database server\u2026");
    // Opening takes long only when another program holds the file.
    const QString file = QFileInfo(DatabaseName).fileName();
    if (!m_database || m_database->isWaitingForLock())
        return tr("Waiting for another program to release %1\u2026").arg(file);
    return tr("Working on %1\u2026").arg(file);
}

bool RecordSource::openFailedOnLock() const
{
    if (!m_openError)
        return false;
    const int primary = m_openError->number() & 0xff;
    return primary == busyCode || primary == lockedCode;
}

void RecordSource::checkForChanges()
{
    // Costs one look at a counter in the file while nothing changes; no rows are read and no
    // lock is kept.
    if (!m_live || !isOpen() || m_working || m_performing || m_recordset.editorOpen() ||
        m_lookingAtTheFile)
        return;
    try {
        // Upkeep that is left goes on soon, in pieces, with the window's events and the grid's
        // reads in between. Its own writes, which the file's watch reports meanwhile, start no
        // look of their own.
        m_lookingAtTheFile = true;
        const auto looked = qScopeGuard([this] { m_lookingAtTheFile = false; });
        const bool upkeepLeft = m_database->keepUp(keepUpMs);
        if (!isOpen())
            return;
        if (upkeepLeft)
            m_keepUpTimer.start();
        reportUpkeepFailure();
        const std::optional<qint64> committed = m_database->othersCommitsNow();
        if (!committed || *committed == m_recordset.shownVersion())
            return;
    } catch (const DataError& error) {
        refreshFailed(error);
        return;
    }
    refreshInBackground();
}

void RecordSource::refreshInBackground()
{
    if (!isOpen() || m_working)
        return;
    perform([this] {
        if (!isOpen())
            return;
        try {
            const ::Database::ShortWait wait(*m_database, backgroundWaitMs);
            Refresh();
            m_lastBackgroundFailure.clear();
        } catch (const DataError& error) {
            refreshFailed(error);
        }
    });
}

void RecordSource::refreshFailed(const DataError& error)
{
    // A file locked for a moment is tried again at the next turn, without a word. A lasting
    // fault is reported once, not at every turn.
    const int primary = error.number() & 0xff;
    if (primary == busyCode || primary == lockedCode)
        return;
    if (error.message() == m_lastBackgroundFailure)
        return;
    m_lastBackgroundFailure = error.message();
    emit m_recordset.failed(error);
}

RecordSource::~RecordSource()
{
    close();
}

void RecordSource::close()
{
    m_watchTimer.stop();
    m_keepUpTimer.stop();
    m_recordset.detach();
    m_database.reset();
    // An open still under way is waited for, and what it opened is closed on its thread. Nobody
    // is to hear how it went.
    if (m_opening) {
        DatabaseThread::Started<Opening> started = std::move(*m_opening);
        m_opening.reset();
        try {
            const Opening opening = m_thread.finish(std::move(started));
            opening.database->setThread(&m_thread);
        } catch (const DataError&) {
            // Nothing was opened.
        }
    }
}

RecordSource::Opening RecordSource::openOnItsThread(const QString& path, const QString& connect,
                                                    int busyWaitMs, const View& view)
{
    // A server connection touches no local file. The open waits for another program's lock as
    // long as it was told to.
    Opening opening;
    opening.database = connect.isEmpty() ? std::make_unique<::Database>(path, busyWaitMs)
                                         : ::Database::openServer(connect);
    ::Database& database = *opening.database;
    database.trackChangesTo(peopleTable);
    opening.readOnly = database.isReadOnly();
    if (connect.isEmpty())
        ensurePeopleTable(database);
    opening.firstRows = Recordset::readFirstRows(database, queryOf(view, database));
    return opening;
}

void RecordSource::startOpening(int busyWaitMs)
{
    close();
    m_openingPath = Connect.isEmpty() ? QDir::current().absoluteFilePath(DatabaseName) : QString();
    m_opening =
        m_thread.start([path = m_openingPath, connect = Connect, busyWaitMs, view = m_view] {
            return openOnItsThread(path, connect, busyWaitMs, view);
        });
}

void RecordSource::open(int busyWaitMs)
{
    if (!m_opening)
        startOpening(busyWaitMs);
    DatabaseThread::Started<Opening> started = std::move(*m_opening);
    m_opening.reset();
    try {
        Opening opening = m_thread.finish(std::move(started));
        opening.database->setThread(&m_thread);
        m_readOnly = opening.readOnly;
        m_database = std::move(opening.database);
        m_recordset.showFirstRows(*m_database, std::move(opening.firstRows));
        // What follows the open waits the usual time.
        m_database->setBusyTimeout(busyTimeoutMs);
        m_openError.reset();
        if (Connect.isEmpty())
            watchTheFile();
        else
            setLive(m_live);
    } catch (const DataError& error) {
        m_database.reset();
        m_recordset.detach();
        if (Connect.isEmpty()) {
            m_openError = ::Database::explained(
                DataError(error.number(),
                          QStringLiteral("The database \"%1\" could not be opened: %2")
                              .arg(QDir::toNativeSeparators(m_openingPath), error.description())),
                m_openingPath);
        } else {
            // The connection string may hold a password: the message does not repeat it.
            m_openError =
                error.withDescription(QStringLiteral("The database server could not be opened: %1")
                                          .arg(error.description()));
        }
        throw *m_openError;
    }
}

void RecordSource::ensurePeopleTable(const ::Database& database)
{
    // Reading the schema first fails on a file that is not a database, before anything could be
    // written to it, and leaves a read-only database that has the table untouched.
    const bool hasTable =
        database
            .selectValue(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                        "name = ? COLLATE NOCASE"),
                         {peopleTable})
            .isValid();
    // IF NOT EXISTS: another window may be creating it at the same moment.
    if (!hasTable)
        database.Execute(
            QStringLiteral("CREATE TABLE IF NOT EXISTS Table1 (Name TEXT, Age TEXT, Jop TEXT)"));
}

void RecordSource::prepareTextKeys(const SqliteTextKeys::Progress& progress)
{
    // The progress report lets the window repaint: no refresh may start in the middle.
    m_working = true;
    const auto done = qScopeGuard([this] {
        // Every report of progress is heard before this returns, while its receiver is there.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        m_working = false;
    });
    // The keys are made on the database's thread; the window hears how far they have come on
    // its own.
    const SqliteTextKeys::Progress reported = [this, progress](int percent) {
        if (progress)
            QMetaObject::invokeMethod(
                this, [progress, percent] { progress(percent); }, Qt::QueuedConnection);
    };
    try {
        Database().prepareTextKeys(progress ? reported : SqliteTextKeys::Progress{});
        // Views that compare or order names read through the keys from now on; a view that does
        // neither, such as the whole table at start, is shown as it is.
        if (m_recordset.isBuiltFrom(queryOfTheView()))
            return;
    } catch (const DataError& error) {
        throw DataError(
            error.number(),
            QStringLiteral("The names in \"%1\" could not be prepared for sorting "
                           "and searching: %2")
                .arg(QDir::toNativeSeparators(Database().filePath()), error.description()))
            .explained(error.explanation());
    }
    Refresh();
}

DataError RecordSource::notOpenError() const
{
    if (m_openError)
        return *m_openError;
    return DataError(0, QStringLiteral("The database \"%1\" is not open.").arg(DatabaseName));
}

::Database& RecordSource::Database()
{
    if (!m_database)
        throw notOpenError();
    return *m_database;
}

::Recordset& RecordSource::Recordset()
{
    if (!m_database)
        throw notOpenError();
    return m_recordset;
}

ViewQuery RecordSource::queryOf(const View& view, const ::Database& database)
{
    ViewQuery query(view);
    if (query.identifiesRows())
        query.adapt(database.shapeOf(query.table()));
    return query;
}

ViewQuery RecordSource::queryOfTheView()
{
    return queryOf(m_view, Database());
}

void RecordSource::Refresh()
{
    m_recordset.rebuild(Database(), queryOfTheView());
    reportUpkeepFailure();
}

void RecordSource::reportUpkeepFailure()
{
    if (const std::optional<DataError> failure = m_database->takeUpkeepFailure())
        emit m_recordset.failed(*failure);
}
