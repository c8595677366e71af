#include "RecordSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sys/stat.h>

namespace {

const QString peopleTable = PeopleTable::table();

// Which file a path names now: its device and inode, or nothing when there is none.
std::optional<std::pair<quint64, quint64>> identityOf(const QString& path)
{
    struct stat status = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(quint64(status.st_dev), quint64(status.st_ino));
}

} // namespace

RecordSource::RecordSource(QObject* parent) : QObject(parent), m_recordset(this)
{
    connect(&m_recordset, &Recordset::currentRowChanged, this, [this] {
        if (std::exchange(m_waitingForPick, false))
            runWaiting();
    });
    m_recordset.setRunner([this](::Recordset::Start start) { enqueue({std::move(start), false}); });
    // Rebuilt from the record source's view, which is the one a command set even when its own
    // reload failed, so that the grid and the commands never work on two different views.
    connect(&m_recordset, &Recordset::reloadNeeded, this, &RecordSource::refreshInBackground);
    connect(&m_recordset, &Recordset::changesMade, this, &RecordSource::changesMade);
    m_jobNoticeTimer.setSingleShot(true);
    connect(&m_jobNoticeTimer, &QTimer::timeout, this, [this] {
        m_jobLongWait = true;
        emit longWaitStarted();
    });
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

void RecordSource::keepHistory(bool keep)
{
    m_keepHistory = keep;
    if (m_database)
        m_database->keepWhatChanges(keep);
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

void RecordSource::performTask(Task task, TaskDone done)
{
    enqueue(
        {[this, task = std::move(task), done = std::move(done)] { return taskWork(task, done); },
         false});
}

void RecordSource::performCommand(std::function<Statements()> prepare, CommandDone done)
{
    enqueue({[this, prepare = std::move(prepare), done = std::move(done)] {
                 return commandWork(prepare(), done);
             },
             true});
}

void RecordSource::enqueue(Operation operation)
{
    m_waiting.append(std::move(operation));
    if (!m_performing)
        runWaiting();
}

void RecordSource::runWaiting()
{
    if (m_jobRunning)
        return;
    if (!m_performing) {
        m_performing = true;
        emit busyChanged(true);
    }
    while (!m_waiting.isEmpty()) {
        // A command acts on the row the user moved to: it waits until that row's values are
        // there, and goes on when the record set says where the current record is.
        if (m_waiting.first().isCommand && m_recordset.pendingPick().row >= 0) {
            m_waitingForPick = true;
            return;
        }
        const Operation next = m_waiting.takeFirst();
        if (m_database)
            m_database->resumeAfterCancel();
        Work work = next.start();
        if (!work)
            continue;
        m_runningCommand = next.isCommand;
        runJob(std::move(work));
        return;
    }
    m_performing = false;
    emit busyChanged(false);
}

void RecordSource::runJob(Work work)
{
    // The job runs whole on the database's thread; its end comes back as a queued call, while
    // the window's own event loop goes on. This object outlives the thread, which is its member.
    m_jobRunning = true;
    m_jobNoticeTimer.start(DatabaseThread::noticeAfterMs);
    m_thread.post([this, work = std::move(work)] {
        Finish finish = work();
        QMetaObject::invokeMethod(
            this, [this, finish = std::move(finish)] { jobEnded(finish); }, Qt::QueuedConnection);
    });
}

void RecordSource::jobEnded(const Finish& finish)
{
    m_jobRunning = false;
    m_runningCommand = false;
    m_jobNoticeTimer.stop();
    if (std::exchange(m_jobLongWait, false))
        emit longWaitEnded();
    if (finish)
        finish();
    runWaiting();
}

RecordSource::Work RecordSource::commandWork(const Statements& statements, const CommandDone& done)
{
    // A database that could not be opened was reported by the open that tried.
    if (!m_database)
        return {};
    const ::Database* database = m_database.get();
    const quint64 opening = m_openings;
    return [this, database, statements, done, opening,
            rebuild = m_recordset.prepareRebuild()]() mutable -> Finish {
        std::optional<View> view;
        std::optional<DataError> failure;
        bool rebuilt = false;
        QList<Change> changes;
        try {
            view = statements(*database);
            changes = database->takeApplied();
            if (view) {
                // The view is the record source's from now on, even should its rows fail to read.
                rebuild.ownChanges = changes;
                readRebuildOf(rebuild, *database, *view);
                rebuilt = true;
            }
        } catch (const DataError& error) {
            failure = error;
            // What was changed before the failure stays, and can be undone.
            changes += database->takeApplied();
        }
        return [this, view, failure, rebuilt, done, opening, changes,
                rebuild = std::move(rebuild)]() mutable {
            // A database closed meanwhile left nothing to show.
            if (opening != m_openings)
                return;
            if (!changes.isEmpty())
                emit changesMade(changes);
            if (view)
                m_view = *view;
            if (rebuilt)
                m_recordset.finishRebuild(std::move(rebuild));
            done(failure, rebuilt);
        };
    };
}

RecordSource::Work RecordSource::taskWork(const Task& task, const TaskDone& done)
{
    if (!m_database)
        return {};
    const ::Database* database = m_database.get();
    const quint64 opening = m_openings;
    return [this, database, task, done, opening]() -> Finish {
        std::optional<DataError> failure;
        try {
            task(*database);
        } catch (const DataError& error) {
            failure = error;
        }
        return [this, done, failure, opening] {
            if (opening == m_openings)
                done(failure);
        };
    };
}

void RecordSource::readRebuildOf(::Recordset::Rebuild& rebuild, const ::Database& database,
                                 const View& view)
{
    ::Recordset::readRebuild(rebuild, database, queryOf(view, database));
}

int RecordSource::cancel()
{
    if (!m_performing)
        return 0;
    // The commands pressed after the one running now go too: the user asked to stop.
    const int dropped =
        int(m_waiting.removeIf([](const Operation& operation) { return operation.isCommand; }));
    const int cancelled = dropped + (m_runningCommand ? 1 : 0);
    if (m_database)
        m_database->cancel();
    m_openCancel->cancel();
    if (cancelled > 0)
        emit commandsCancelled(cancelled);
    // What waits for a row the user moved to was a command, and is gone.
    if (std::exchange(m_waitingForPick, false))
        QTimer::singleShot(0, this, &RecordSource::runWaiting);
    return cancelled;
}

QString RecordSource::waitingFor() const
{
    if (!Connect.isEmpty())
        return m_progress.isEmpty() ? tr("Waiting for the database server\u2026") : m_progress;
    // Opening takes long only when another program holds the file.
    const QString file = QFileInfo(DatabaseName).fileName();
    if (!m_database || m_database->isWaitingForLock())
        return tr("Waiting for another program to release %1\u2026").arg(file);
    if (!m_progress.isEmpty())
        return m_progress;
    return tr("Working on %1\u2026").arg(file);
}

bool RecordSource::fileWasReplaced() const
{
    if (!m_database || !m_openedFile)
        return false;
    const std::optional<std::pair<quint64, quint64>> now = identityOf(m_openingPath);
    return now && *now != *m_openedFile;
}

bool RecordSource::openFailedOnLock() const
{
    return m_openError && m_openError->passes();
}

void RecordSource::checkForChanges()
{
    // Costs one look at a counter in the file while nothing changes; no rows are read and no
    // lock is kept.
    if (!m_live || !isOpen() || m_performing || m_recordset.editorOpen() || m_lookingAtTheFile)
        return;
    // Another file under the name is opened at the next command, not read in the background.
    if (fileWasReplaced())
        return;
    // The look runs on the database's thread, behind the pages being read there, and its
    // findings come back queued: the window never waits for it. Upkeep that is left goes on
    // soon, in pieces, with the window's events and the grid's reads in between. One look at a
    // time.
    m_lookingAtTheFile = true;
    const ::Database* database = m_database.get();
    const quint64 opening = m_openings;
    m_thread.post([this, database, opening] {
        const FileLook look = lookAtTheFile(*database);
        QMetaObject::invokeMethod(
            this,
            [this, look, opening] {
                m_lookingAtTheFile = false;
                if (opening == m_openings)
                    lookedAtTheFile(look);
            },
            Qt::QueuedConnection);
    });
}

RecordSource::FileLook RecordSource::lookAtTheFile(const ::Database& database)
{
    FileLook look;
    try {
        look.upkeepLeft = database.keepUp(keepUpMs);
        look.upkeepFailure = database.takeUpkeepFailure();
        look.committed = database.othersCommitsNow();
        // A server's connection lost while the window is idle is made again by this look.
        look.news = database.takeConnectionNews();
    } catch (const DataError& error) {
        look.failure = error;
    }
    return look;
}

void RecordSource::lookedAtTheFile(const FileLook& look)
{
    if (look.upkeepLeft)
        m_keepUpTimer.start();
    if (look.upkeepFailure)
        emit m_recordset.failed(*look.upkeepFailure);
    if (look.news)
        emit connectionNews(*look.news);
    if (look.failure) {
        refreshFailed(*look.failure);
        return;
    }
    if (!look.committed || *look.committed == m_recordset.shownVersion())
        return;
    refreshInBackground();
}

void RecordSource::refreshInBackground()
{
    if (!isOpen())
        return;
    enqueue({[this] { return refreshWork(); }, false});
}

RecordSource::Work RecordSource::refreshWork()
{
    if (!isOpen())
        return {};
    // Read whole on the database's thread, as a command's rebuild is: what the user does
    // meanwhile is handled by the window's own loop, and the rows read are shown at the end.
    const ::Database* database = m_database.get();
    const quint64 opening = m_openings;
    return [this, database, opening, view = m_view,
            rebuild = m_recordset.prepareRebuild()]() mutable -> Finish {
        std::optional<DataError> failure;
        std::optional<DataError> upkeepFailure;
        try {
            const ::Database::ShortWait wait(*database, backgroundWaitMs);
            readRebuildOf(rebuild, *database, view);
            upkeepFailure = database->takeUpkeepFailure();
        } catch (const DataError& error) {
            failure = error;
        }
        return [this, failure, upkeepFailure, opening, rebuild = std::move(rebuild)]() mutable {
            // A database closed meanwhile left nothing to show.
            if (opening != m_openings)
                return;
            if (failure) {
                refreshFailed(*failure);
                return;
            }
            m_recordset.finishRebuild(std::move(rebuild));
            m_lastBackgroundFailure.clear();
            if (upkeepFailure)
                emit m_recordset.failed(*upkeepFailure);
        };
    };
}

void RecordSource::refreshFailed(const DataError& error)
{
    // A file locked for a moment is tried again at the next turn, without a word. A lasting
    // fault is reported once, not at every turn.
    if (error.passes())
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
    ++m_openings;
    m_watchTimer.stop();
    m_keepUpTimer.stop();
    m_recordset.detach();
    // The connection is closed on its thread after the work handed over before: what runs or
    // waits there now is stopped, so that the close does not wait for it.
    if (m_database)
        m_database->cancel();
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

void RecordSource::OpenCancel::cancel()
{
    const QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    if (m_database)
        m_database->cancel();
}

void RecordSource::OpenCancel::attach(const ::Database* database)
{
    const QMutexLocker lock(&m_mutex);
    m_database = database;
    if (m_database && m_cancelled)
        m_database->cancel();
}

bool RecordSource::OpenCancel::wasCancelled()
{
    const QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

RecordSource::Opening RecordSource::openOnItsThread(const QString& path, const QString& connect,
                                                    int busyWaitMs, const View& view,
                                                    OpenCancel& cancel)
{
    try {
        return openWithoutCancel(path, connect, busyWaitMs, view, cancel);
    } catch (const DataError&) {
        // Whichever step the cancel stopped, the open failed because the user asked.
        if (cancel.wasCancelled())
            throw DatabaseEngine::cancelledError();
        throw;
    }
}

RecordSource::Opening RecordSource::openWithoutCancel(const QString& path, const QString& connect,
                                                      int busyWaitMs, const View& view,
                                                      OpenCancel& cancel)
{
    // A server connection touches no local file. The open waits for another program's lock as
    // long as it was told to, or until it is cancelled.
    Opening opening;
    opening.database = connect.isEmpty() ? std::make_unique<::Database>(path, busyWaitMs)
                                         : ::Database::openServer(connect);
    ::Database& database = *opening.database;
    cancel.attach(&database);
    const auto detach = qScopeGuard([&cancel] { cancel.detach(); });
    database.trackChangesTo(peopleTable);
    opening.readOnly = database.isReadOnly();
    database.makeTrackedTableIfMissing();
    opening.firstRows = Recordset::readFirstRows(database, queryOf(view, database));
    return opening;
}

void RecordSource::prepareToOpen()
{
    // What was open is closed first; the new open has a cancel of its own.
    close();
    m_openingPath = Connect.isEmpty() ? QDir::current().absoluteFilePath(DatabaseName) : QString();
    m_openCancel = std::make_shared<OpenCancel>();
}

void RecordSource::startOpening(int busyWaitMs)
{
    prepareToOpen();
    m_opening = m_thread.start([path = m_openingPath, connect = Connect, busyWaitMs, view = m_view,
                                cancel = m_openCancel] {
        return openOnItsThread(path, connect, busyWaitMs, view, *cancel);
    });
}

void RecordSource::open(int busyWaitMs)
{
    if (!m_opening)
        startOpening(busyWaitMs);
    DatabaseThread::Started<Opening> started = std::move(*m_opening);
    m_opening.reset();
    try {
        adoptOpening(m_thread.finish(std::move(started)));
    } catch (const DataError& error) {
        m_database.reset();
        m_recordset.detach();
        m_openError = openErrorOf(error);
        throw *m_openError;
    }
}

void RecordSource::performOpen(OpenDone done, int busyWaitMs)
{
    enqueue(
        {[this, done = std::move(done), busyWaitMs] { return openWork(done, busyWaitMs); }, false});
}

RecordSource::Work RecordSource::openWork(const OpenDone& done, int busyWaitMs)
{
    prepareToOpen();
    const quint64 opening = m_openings;
    return [this, path = m_openingPath, connect = Connect, busyWaitMs, view = m_view,
            cancel = m_openCancel, done, opening]() -> Finish {
        // Held by a shared pointer, since what is handed back is copied.
        auto opened = std::make_shared<std::optional<Opening>>();
        std::optional<DataError> failure;
        try {
            opened->emplace(openOnItsThread(path, connect, busyWaitMs, view, *cancel));
        } catch (const DataError& error) {
            failure = error;
        }
        return [this, opened, failure, done, opening] {
            if (*opened)
                (*opened)->database->setThread(&m_thread);
            // Closed meanwhile: what was opened is closed again, on its thread.
            if (opening != m_openings)
                return;
            if (failure) {
                m_openError = openErrorOf(*failure);
                done(m_openError);
                return;
            }
            adoptOpening(std::move(**opened));
            done(std::nullopt);
        };
    };
}

void RecordSource::adoptOpening(Opening&& opening)
{
    opening.database->setThread(&m_thread);
    m_readOnly = opening.readOnly;
    m_database = std::move(opening.database);
    m_database->keepWhatChanges(m_keepHistory);
    m_openedFile = identityOf(m_openingPath);
    m_recordset.showFirstRows(*m_database, std::move(opening.firstRows));
    // What follows the open waits the usual time.
    m_database->setBusyTimeout(busyTimeoutMs);
    m_openError.reset();
    if (Connect.isEmpty())
        watchTheFile();
    else
        setLive(m_live);
}

DataError RecordSource::openErrorOf(const DataError& error) const
{
    // A cancelled open says so, and nothing more.
    if (error.number() == ::Database::cancelledCode)
        return error;
    if (Connect.isEmpty())
        return ::Database::explained(
            DataError(error.number(),
                      QStringLiteral("The database \"%1\" could not be opened: %2")
                          .arg(QDir::toNativeSeparators(m_openingPath), error.description())),
            m_openingPath);
    // The connection string may hold a password: the message does not repeat it.
    return error.withDescription(
        QStringLiteral("The database server could not be opened: %1").arg(error.description()));
}

void RecordSource::performTextKeys(std::function<void(int percent)> progress, KeysDone done)
{
    enqueue({[this, progress = std::move(progress), done = std::move(done)] {
                 return textKeysWork(progress, done);
             },
             false});
}

RecordSource::Work RecordSource::textKeysWork(const std::function<void(int percent)>& progress,
                                              const KeysDone& done)
{
    // A database that could not be opened was reported by the open that tried: there are no
    // keys to make.
    if (!m_database) {
        done(std::nullopt);
        return {};
    }
    const ::Database* database = m_database.get();
    const quint64 opening = m_openings;
    // Told on the window's thread, queued like the job's end and so before it.
    SqliteTextKeys::Progress reported;
    if (progress)
        reported = [this, progress, opening](int percent) {
            QMetaObject::invokeMethod(
                this,
                [this, progress, percent, opening] {
                    if (opening == m_openings)
                        progress(percent);
                },
                Qt::QueuedConnection);
        };
    return [this, database, opening, reported, done, view = m_view,
            rebuild = m_recordset.prepareRebuild()]() mutable -> Finish {
        std::optional<DataError> failure;
        std::optional<DataError> upkeepFailure;
        bool rebuilt = false;
        try {
            std::optional<ViewQuery> query;
            try {
                database->prepareTextKeys(reported);
                query = queryOf(view, *database);
            } catch (const DataError& error) {
                throw keysError(error, *database);
            }
            // Views that compare or order names read through the keys from now on; a view that
            // does neither, such as the whole table at start, is shown as it is.
            if (!::Recordset::wasBuiltFrom(rebuild, *query)) {
                ::Recordset::readRebuild(rebuild, *database, *query);
                rebuilt = true;
                upkeepFailure = database->takeUpkeepFailure();
            }
        } catch (const DataError& error) {
            failure = error;
        }
        return [this, failure, upkeepFailure, rebuilt, done, opening,
                rebuild = std::move(rebuild)]() mutable {
            // A database closed meanwhile left nothing to show.
            if (opening != m_openings)
                return;
            if (rebuilt)
                m_recordset.finishRebuild(std::move(rebuild));
            if (upkeepFailure)
                emit m_recordset.failed(*upkeepFailure);
            done(failure);
        };
    };
}

void RecordSource::prepareTextKeys()
{
    try {
        Database().prepareTextKeys();
        if (m_recordset.isBuiltFrom(queryOfTheView()))
            return;
    } catch (const DataError& error) {
        throw keysError(error, Database());
    }
    Refresh();
}

DataError RecordSource::keysError(const DataError& error, const ::Database& database)
{
    return DataError(error.number(),
                     QStringLiteral("The names in \"%1\" could not be prepared for sorting "
                                    "and searching: %2")
                         .arg(QDir::toNativeSeparators(database.filePath()), error.description()))
        .explained(error.explanation());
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
    return ViewQuery::of(view, database);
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
