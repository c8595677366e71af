#pragma once

#include "DataError.h"
#include "Database.h"
#include "DatabaseThread.h"
#include "PeopleTable.h"
#include "Recordset.h"
#include "View.h"

#include <QFileSystemWatcher>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// The window's one connection to the people database: the open database, the current view, the
// record set built from it and the current record. The connection lives on a thread of its own, so
// the window keeps repainting and taking input while the database works or waits; the work that
// reads and changes the database runs one operation at a time, in the order it was asked for.
class RecordSource : public QObject
{
    Q_OBJECT

public:
    // How long a statement waits for another program's lock before it fails.
    static constexpr int busyTimeoutMs = 5000;
    // How often the file is checked for other programs' commits, besides when it is written.
    static constexpr int watchIntervalMs = 500;
    // How long a refresh nobody asked for waits for a lock before it tries again later.
    static constexpr int backgroundWaitMs = 100;
    // How long each look at the file goes on with the database's upkeep, at most.
    static constexpr int keepUpMs = 30;
    // The pause between two such pieces while some of the upkeep is left.
    static constexpr int keepUpPauseMs = 20;

    explicit RecordSource(QObject* parent = nullptr);
    ~RecordSource() override;

    // Stored settings, used when the database is opened.
    QString DatabaseName = QStringLiteral("Simple.Mdb");
    QString Connect;
    QString Caption = QStringLiteral("Data1");

    // Opens DatabaseName (relative to the working directory), creates the people table when it
    // is missing, and loads the initial view. A non-empty Connect (a server's libpq connection
    // string) opens that server instead, without touching any file. On failure the record set stays
    // empty, every later operation fails with the same error, and the error is thrown. The file is
    // never written unless it is a database that lacks the table.
    void open(int busyWaitMs = busyTimeoutMs);
    // Starts opening on the database's thread, as open() does, and returns at once: the caller
    // does something else meanwhile, such as building the window, and then calls open(), which
    // waits for it and goes on from there.
    void startOpening(int busyWaitMs = busyTimeoutMs);
    // Opens as open() does, in its turn, as one job on the database's thread, waiting as long as
    // a command does for another program's lock; cancel() ends that wait. Then done hears how
    // it went; a failure is also kept for every later operation, as after open().
    using OpenDone = std::function<void(const std::optional<DataError>& failure)>;
    void performOpen(OpenDone done, int busyWaitMs = busyTimeoutMs);
    bool isOpen() const { return m_database != nullptr; }
    // Closes the database once the work handed to its thread is done, and shows nothing. What
    // that work sends back meanwhile finds nothing to act on.
    void close();
    // Whether the database open now can only be read, as found when it was opened.
    bool isReadOnly() const { return m_database && m_readOnly; }
    // Whether the open failed only because another program held the file at that moment.
    bool openFailedOnLock() const;
    // Whether another file now stands under the name of the file open, as after a restore from
    // a backup: it is opened by its name again.
    bool fileWasReplaced() const;

    // Work that is no command, such as forgetting what can no longer be undone: run in its turn
    // as one job on the database's thread, after the one running now and those waiting before
    // it; done hears how it went, on the window's thread. A cancel does not count it. The task
    // throws DataError.
    using Task = std::function<void(const ::Database& database)>;
    using TaskDone = std::function<void(const std::optional<DataError>& failure)>;
    void performTask(Task task, TaskDone done);
    // A command's statements, run on the database's thread. They return the view to reload
    // with, or nothing when the command ends without a reload. Throws DataError.
    using Statements = std::function<std::optional<View>(const ::Database& database)>;
    // What a command did: its failure, if any (the statements run before it stay applied), and
    // whether it reloaded.
    using CommandDone = std::function<void(const std::optional<DataError>& failure, bool reloaded)>;
    // Runs a command in its turn as one job on the database's thread: its statements, which
    // prepare makes on the window's thread when the turn comes, then the rebuild of the record
    // set from the view they return, which becomes the record source's view even when the
    // rebuild fails. The window goes on meanwhile, with no event loop of its own; the rows are
    // shown and done is called once the job is over.
    void performCommand(std::function<Statements()> prepare, CommandDone done);
    bool isBusy() const { return m_performing; }
    // Whether a look at the file for others' commits is under way on the database's thread.
    bool isLookingAtTheFile() const { return m_lookingAtTheFile; }
    // Ends the wait or the statement of the operation running now, which fails as cancelled,
    // and drops the commands waiting behind it. Tells how many commands it stopped.
    int cancel();
    // What the operation running now waits for, in words.
    QString waitingFor() const;
    // How far a long command has come, in words ("Importing people.csv… 40%"), said by
    // waitingFor() while the database keeps it working rather than waiting for a lock; empty
    // when the command has nothing to tell.
    void setProgress(const QString& progress) { m_progress = progress; }
    // Makes ready the keys that searches, the name order and the commands compare texts through,
    // then reloads the view when it compares or orders names. On a large file made elsewhere this
    // takes a while, once. It runs in its turn as one job on the database's thread, as a command
    // does, and cancel() ends it: progress hears how far it has come and done how it went, both
    // on the window's thread, every report of progress before the end. Commands pressed
    // meanwhile wait behind it.
    using KeysDone = std::function<void(const std::optional<DataError>& failure)>;
    void performTextKeys(std::function<void(int percent)> progress, KeysDone done);
    // The same at once, for a caller without a window, which waits for it. Throws DataError.
    void prepareTextKeys();

    // The open database. Throws DataError when none is open.
    ::Database& Database();
    // The record set built from the current view. Throws DataError when no database is open.
    ::Recordset& Recordset();
    // The record set as a model for binding, open or not.
    ::Recordset& model() { return m_recordset; }
    const ::Recordset& model() const { return m_recordset; }

    const View& recordSource() const { return m_view; }
    // The new view takes effect at the next Refresh.
    void setRecordSource(const View& view) { m_view = view; }

    // Rebuilds the record set from the view, re-reading the database. Throws DataError and then
    // leaves the record set as it was.
    void Refresh();

    // Whether the changes made from now on keep the rows' old values, in the connection's
    // temporary tables, and are told with changesMade: the window's way back.
    void keepHistory(bool keep);

    // Whether the rows shown follow what other programs commit, by themselves.
    void setLive(bool live);
    bool isLive() const { return m_live; }

signals:
    // What one command or one in-place edit changed and kept, once it is done; those of a
    // command that failed on the way included.
    void changesMade(const QList<Change>& changes);
    // The user cancelled this many commands, counting the one running then.
    void commandsCancelled(int count);
    // An operation started, and the last one waiting ended.
    void busyChanged(bool busy);
    // The database has kept an operation waiting for a while, and no longer does.
    void longWaitStarted();
    void longWaitEnded();
    // The server's connection was lost and is being made again, or is back: words for the
    // notice area, said once each.
    void connectionNews(const QString& text);

private:
    // Work for the database's thread, and what the window's thread does once it is done.
    using Finish = std::function<void()>;
    using Work = std::function<Finish()>;
    struct Opening
    {
        std::unique_ptr<::Database> database;
        bool readOnly = false;
        ::Recordset::FirstRows firstRows;
    };
    // The database being opened, for a cancel from the window's thread while it waits.
    class OpenCancel
    {
    public:
        void cancel();
        void attach(const ::Database* database);
        void detach() { attach(nullptr); }
        bool wasCancelled();

    private:
        QMutex m_mutex;
        const ::Database* m_database = nullptr;
        bool m_cancelled = false;
    };
    static Opening openOnItsThread(const QString& path, const QString& connect, int busyWaitMs,
                                   const View& view, OpenCancel& cancel);
    static Opening openWithoutCancel(const QString& path, const QString& connect, int busyWaitMs,
                                     const View& view, OpenCancel& cancel);
    void prepareToOpen();
    void adoptOpening(Opening&& opening);
    DataError openErrorOf(const DataError& error) const;
    Work openWork(const OpenDone& done, int busyWaitMs);
    static void readRebuildOf(::Recordset::Rebuild& rebuild, const ::Database& database,
                              const View& view);
    static ViewQuery queryOf(const View& view, const ::Database& database);
    ViewQuery queryOfTheView();
    void watchTheFile();
    void checkForChanges();
    // What one look at the file found, on the database's thread.
    struct FileLook
    {
        bool upkeepLeft = false;
        std::optional<DataError> upkeepFailure;
        std::optional<qint64> committed;
        std::optional<QString> news;
        std::optional<DataError> failure;
    };
    static FileLook lookAtTheFile(const ::Database& database);
    void lookedAtTheFile(const FileLook& look);
    static DataError keysError(const DataError& error, const ::Database& database);
    void refreshInBackground();
    void refreshFailed(const DataError& error);
    void reportUpkeepFailure();
    DataError notOpenError() const;

    DatabaseThread m_thread; // outlives the database, which is closed on it
    std::unique_ptr<::Database> m_database;
    ::Recordset m_recordset;
    View m_view = View::ofTable(PeopleTable::table());
    std::optional<DatabaseThread::Started<Opening>> m_opening;
    QString m_openingPath;
    std::optional<DataError> m_openError;
    bool m_live = true;
    bool m_keepHistory = false;
    bool m_readOnly = false;
    std::optional<std::pair<quint64, quint64>> m_openedFile; // device and inode, for a file
    bool m_lookingAtTheFile = false;
    QTimer m_watchTimer;
    QTimer m_keepUpTimer;
    QFileSystemWatcher m_fileWatcher;
    QString m_lastBackgroundFailure;
    // An operation waiting its turn: a job whose work runs on the database's thread and whose
    // end runs on the window's thread again.
    struct Operation
    {
        std::function<Work()> start; // when its turn comes; nothing to skip it
        bool isCommand = false;
    };
    void enqueue(Operation operation);
    void runWaiting();
    void runJob(Work work);
    void jobEnded(const Finish& finish);
    Work commandWork(const Statements& statements, const CommandDone& done);
    Work refreshWork();
    Work taskWork(const Task& task, const TaskDone& done);
    Work textKeysWork(const std::function<void(int percent)>& progress, const KeysDone& done);

    bool m_performing = false;
    bool m_jobRunning = false;
    bool m_runningCommand = false;
    bool m_waitingForPick = false; // a command waits for the row the user moved to
    std::shared_ptr<OpenCancel> m_openCancel = std::make_shared<OpenCancel>();
    quint64 m_openings = 0; // counts opens and closes: a job's end finds whether it still fits
    QTimer m_jobNoticeTimer;
    bool m_jobLongWait = false;
    QList<Operation> m_waiting;
    QString m_progress;
};
