// The window on a PostgreSQL server: a throwaway cluster on a temporary folder, reached by its
// Unix socket only, a fresh database for every test. The buttons, the views and the rule for
// equal names are checked against what the server's table holds (read with the real
// psql), and against the same clicks on a local file. Faults: the server's own errors, roles that
// may only read or only change rows, a server restarted or out of reach, and another session's
// lock. The in-place edits run on both engines in tst_inplaceedit, as the maintenance and view
// cases do in tst_maintenance and tst_views.
#include "CommandLine.h"
#include "DBGrid.h"
#include "Database.h"
#include "DatabaseThread.h"
#include "Form1.h"
#include "PasswordPrompt.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "PostgresServer.h"
#include "RecordSource.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP port on the loopback address that takes connections (the system completes them) and never
// says a word: a server that hangs.
class SilentPort
{
public:
    // The port number stays 0 from the value-initialised address, so the system picks a free one
    // at bind and getsockname tells which. When a step fails the constructor returns early with
    // m_port still 0, which is why the test checks number() > 0 before it uses the port.
    SilentPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first failure, and its order matters: a port can be asked for
        // only after bind. The same length variable goes by value to bind and by pointer to
        // getsockname, which needs the buffer's size in it on entry. No accept follows, so a
        // connection waits in the backlog of 8 and nothing is ever sent on it.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 8) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after the system had given it to something else.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    int number() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// What the user does before the rows are looked at: pick a row (or none), type into the fields
// that are given, and click a button.
struct Clicks
{
    // -1 picks no row; perform selects one from 0 upwards.
    int row = -1;
    // Taken in order for Text1, Text2 and Text3. A shorter list leaves the remaining fields alone,
    // while an empty string in the list is still typed: {"", "", ""} types three empty texts, and
    // {} types nothing.
    QStringList fields;
    QStringList searchWords;
    // Not owned, and null means no click. Tests that get the name from a data row keep a
    // QByteArray alive beside the Clicks, since constData() points into it.
    const char* button = nullptr;
};

// The row is picked before anything is typed and the button comes last, so whatever picking a row
// does to the fields, the typed texts are what they hold at the click.
void perform(PeopleWindow& window, const Clicks& clicks)
{
    if (clicks.row >= 0)
        window.selectRow(clicks.row);
    // Index 0 goes to Text1, 1 to Text2 and any later one to Text3, so a list longer than three
    // would type over Text3 again.
    for (int i = 0; i < clicks.fields.size(); ++i)
        window.type(i == 0 ? "Text1" : i == 1 ? "Text2" : "Text3", clicks.fields.at(i));
    for (int i = 0; i < clicks.searchWords.size(); ++i)
        window.type(i == 0 ? "Text4" : "Text5", clicks.searchWords.at(i));
    if (clicks.button)
        window.click(clicks.button);
}

// The same clicks on a local file with the same rows: what the grid shows and what the file holds
// in row order.
struct FileOutcome
{
    QStringList grid;
    QStringList rows;
};

// Runs the clicks on a window made without settings, after the file has been created with the
// rows. The window is declared after the file and is therefore destroyed before it; both lists are
// read while the two still exist. Ordering by rowid makes the result comparable with serverRows(),
// which orders by people_id.
FileOutcome onAFile(const QStringList& rows, const Clicks& clicks)
{
    PeopleFile file;
    file.create(rows);
    PeopleWindow window;
    perform(window, clicks);
    return {window.gridRows(),
            file.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 ORDER BY rowid"))};
}

// Joins the codes with commas, so one comparison checks both the number of errors and their codes:
// no error gives an empty string, and two failures give "08001,08001", which differs from "08001".
QString codes(const QList<DataError>& errors)
{
    QStringList list;
    for (const DataError& error : errors)
        list.append(error.code());
    return list.join(u',');
}

// A proxy on a Unix socket between the window and the server, standing for a network that
// fails: armed, it breaks the connection at a chosen COMMIT the client sends, either before
// passing it on or after the server has answered it and before the answer reaches the client.
// It runs on a thread of its own, as a network does: the window's open at start waits for the
// server without handling the window's events.
class CommitBreaker
{
public:
    // Which side of the commit the break falls on. With BeforeCommit the server does not get the
    // COMMIT and rolls the transaction back when the connection ends; with AfterCommit the server
    // has committed, but the client cannot know it.
    enum class Break {
        BeforeCommit,
        AfterCommit,
    };

    // m_context is moved before the thread starts, so calls invoked on it run on m_thread from the
    // first one. The file name is the one PostgreSQL and libpq derive from port 5432; the proxy
    // listens under the same name in its own folder, and a client is led through it by changing
    // the host folder alone.
    explicit CommitBreaker(const QString& serverFolder)
        : m_serverSocket(serverFolder + QStringLiteral("/.s.PGSQL.5432"))
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }
    // The listener and its sockets belong to m_thread, so they are deleted there while its event
    // loop still runs; the sockets go along as the listener's children. The blocking call makes
    // sure this is over before quit and wait end the thread, and only then are the members
    // destroyed. If listen was not called the pointer is null and the delete does nothing.
    ~CommitBreaker()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_listener; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    CommitBreaker(const CommitBreaker&) = delete;
    CommitBreaker& operator=(const CommitBreaker&) = delete;

    // Creates the listener on m_thread and waits for the outcome, which keeps the captured local
    // and the error pointer valid while the lambda uses them. A call from m_thread itself would
    // wait for itself for good. On failure it returns false and fills *error; on success *error is
    // left alone.
    bool listen(QString* error)
    {
        bool listening = false;
        QMetaObject::invokeMethod(
            &m_context,
            [this, error, &listening] {
                m_listener = new QLocalServer;
                // With the listener as the context object, takeConnections runs on m_thread, where
                // the sockets it creates then live. Connecting before listen() starts means that
                // no early connection goes unnoticed.
                QObject::connect(m_listener, &QLocalServer::newConnection, m_listener,
                                 [this] { takeConnections(); });
                listening = m_listener->listen(m_folder.filePath(QStringLiteral(".s.PGSQL.5432")));
                if (!listening)
                    *error = m_listener->errorString();
            },
            Qt::BlockingQueuedConnection);
        return listening;
    }
    const QString folder() const { return m_folder.path(); }
    // Breaks the connection at the count-th COMMIT from now on, once.
    void arm(Break how, int count)
    {
        // The kind of break is stored before the count. The proxy's thread reads m_how only after
        // the count has reached zero, so in this order it finds the kind that belongs to this
        // call.
        m_how = how;
        // With a count of 2, the first COMMIT lowers it to 1 and passes, and the second lowers it
        // to 0 and breaks. From then on it stays at 0, so later connections, such as the window's
        // next one, pass through untouched.
        m_commitsLeft = count;
    }
    // Set as soon as the armed COMMIT is seen, which for AfterCommit is before the answer is cut
    // off. Tests check it so that a case cannot pass without its fault having happened.
    bool hasBroken() const { return m_broken; }

private:
    void takeConnections()
    {
        // One newConnection signal may stand for several waiting clients, so they are taken until
        // none is left.
        while (QLocalSocket* client = m_listener->nextPendingConnection()) {
            // The server's socket is a child of the client's, so deleting the client disposes of
            // the pair.
            auto* server = new QLocalSocket(client);
            server->connectToServer(m_serverSocket);
            // This wait of up to 10 s blocks only the proxy's own thread. If the real server
            // cannot be reached, the client is dropped at once, as a dead network would do, and
            // the next one is taken.
            if (!server->waitForConnected(10000)) {
                client->abort();
                client->deleteLater();
                continue;
            }
            // abort() closes at once and throws away what is still unsent, which is what a broken
            // line looks like to both ends. The deletion is deferred because this runs inside a
            // signal handler of one of the two sockets, and the sender must outlive its own
            // signal.
            const auto breakBoth = [client, server] {
                server->abort();
                client->abort();
                client->deleteLater();
            };
            // Shared by the two handlers of this one connection, which run long after this
            // function has returned; other connections have a flag of their own. It is set once
            // the armed COMMIT is about to be passed on, and makes the server's next bytes the
            // ones that are lost.
            auto answerBreaks = std::make_shared<bool>(false);
            QObject::connect(client, &QLocalSocket::readyRead, client,
                             [this, client, server, breakBoth, answerBreaks] {
                                 const QByteArray data = client->readAll();
                                 if (isTheCommit(data)) {
                                     m_broken = true;
                                     // The chunk holding the COMMIT is not written to the server
                                     // in this case. In the other case it is, with the flag set
                                     // first, so the answer cannot arrive before the flag is up.
                                     if (m_how == Break::BeforeCommit) {
                                         breakBoth();
                                         return;
                                     }
                                     *answerBreaks = true;
                                 }
                                 server->write(data);
                             });
            QObject::connect(server, &QLocalSocket::readyRead, client,
                             [client, server, breakBoth, answerBreaks] {
                                 const QByteArray data = server->readAll();
                                 // The server answers a COMMIT after carrying it out, so by now
                                 // the change is durable. Its answer has been read here and is
                                 // dropped together with the connection.
                                 if (*answerBreaks) {
                                     breakBoth();
                                     return;
                                 }
                                 client->write(data);
                             });
            // An ordinary end on one side is passed on to the other. disconnectFromServer, unlike
            // abort, first writes out what is pending, so a server's last message, such as the
            // reason it ended a session, still reaches the client.
            QObject::connect(client, &QLocalSocket::disconnected, client,
                             [server] { server->disconnectFromServer(); });
            QObject::connect(server, &QLocalSocket::disconnected, client,
                             [client] { client->disconnectFromServer(); });
        }
    }
    // A COMMIT in the simple query protocol, as the client sends it, and the armed one.
    bool isTheCommit(const QByteArray& data)
    {
        // A type byte, a four-byte length of 11 that counts itself and the seven bytes of "COMMIT"
        // with its closing zero: 12 bytes together. The size is given because the text contains
        // zeros, at which the length would otherwise be cut. The literal is split because \x0b
        // followed directly by C would be read as one longer hexadecimal escape.
        static const QByteArray commit("Q\0\0\0\x0b"
                                       "COMMIT\0",
                                       12);
        // The count goes down only for a chunk that holds a COMMIT while a break is armed;
        // everything else leaves it as it was. Testing for zero first also keeps it from running
        // below zero after the break.
        if (m_commitsLeft <= 0 || !data.contains(commit))
            return false;
        return --m_commitsLeft == 0;
    }

    QTemporaryDir m_folder;
    QString m_serverSocket;
    QThread m_thread;
    QObject m_context; // lives on m_thread, as the listener and its sockets do
    // Created, used and deleted on m_thread only; null until listen() has run.
    QLocalServer* m_listener = nullptr;
    // The test's thread writes m_how and m_commitsLeft while the proxy's thread reads them, and
    // m_broken goes the other way, hence the atomics.
    std::atomic<Break> m_how = Break::AfterCommit;
    std::atomic<int> m_commitsLeft = 0;
    std::atomic<bool> m_broken = false;
};

} // namespace

// One cluster serves the whole run, while Qt Test calls init and cleanup around each test function
// and each of its data rows, so the tables are new every time. Roles belong to the cluster and
// outlive the databases: a test that runs for several rows either puts the database's name into
// its role's name or creates the role only if it is missing. A test that stops the shared server
// must start it again on every way out.
class ServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensAnEmptyDatabaseAndCreatesThePeopleTable();
    void usesAPeopleTableMadeElsewhereWithItsRows();
    void aLargeTableMadeElsewhereIsPreparedWhileTheWindowShows_data();
    void aLargeTableMadeElsewhereIsPreparedWhileTheWindowShows();

    void commandsChangeTheServersTableAsTheFile_data();
    void commandsChangeTheServersTableAsTheFile();
    void viewsShowTheRowsTheFileShows_data();
    void viewsShowTheRowsTheFileShows();
    void nameOrderFollowsTheUsersAlphabet();
    void aLargeTableIsReadPageByPageFromEitherEnd();
    void farPagesAreTheRowsInViewOrder_data();
    void farPagesAreTheRowsInViewOrder();

    void followsWhatOtherSessionsCommit();
    void writesBesideAnotherWriterLoseNothing();

    void theServersErrorsShowItsCodeAndTheWindowGoesOn();
    void aChangeTheServerEndsForADeadlockIsRunAgainAFewTimes_data();
    void aChangeTheServerEndsForADeadlockIsRunAgainAFewTimes();
    void aRoleThatMayOnlyReadSeesARedOnlyList();
    void aRoleWithOnlyRowRightsUsesTheListAsMadeByItsOwner();
    void aRoleThatMayNotCreateTheTableIsToldSo();
    void aRoleWithoutTheOwnersRightsSortsByWhatTheOwnerMade_data();
    void aRoleWithoutTheOwnersRightsSortsByWhatTheOwnerMade();
    void aPasswordNoOtherMeansSuppliesIsAskedFor();
    void connectionStringsInEitherFormReachTheServer_data();
    void everyKeywordReachesLibpqAsWritten_data();
    void everyKeywordReachesLibpqAsWritten();
    void connectionStringsInEitherFormReachTheServer();
    void aServerOutOfReachAtStartIsReportedAndNothingIsMadeLocally_data();
    void aServerOutOfReachAtStartIsReportedAndNothingIsMadeLocally();
    void theCommandAfterALostConnectionConnectsAgain_data();
    void theCommandAfterALostConnectionConnectsAgain();
    void aStoppedServerIsReportedUntilItIsBack();
    void aChangedCollationVersionIsFollowedByTheOwnerAndToldToOthers_data();
    void aChangedCollationVersionIsFollowedByTheOwnerAndToldToOthers();
    void aChangeWhoseAnswerIsLostIsToldAsTheServerKnowsIt_data();
    void anIdleWindowFollowsAStandbyPromotedToPrimary();
    void anIdleWindowFollowsAgainOnceTheServerIsBack_data();
    void anIdleWindowFollowsAgainOnceTheServerIsBack();
    void aChangeWhoseAnswerIsLostIsToldAsTheServerKnowsIt();
    void anotherSessionsLockFailsTheCommandInBoundedTime();
    void aWaitForAnotherSessionsLockCanBeCancelled();
    void aStatementThatRunsTooLongIsStoppedAndReported();

private:
    void holdAnExclusiveLockElsewhere(QProcess& locker);
    void endTheSessionHoldingTheLock(QProcess& locker);
    StartupSettings settings(const QString& user = {}) const;
    QStringList serverRows();
    void psql(const QString& sql, const QString& user = {});
    void append(const QStringList& rows);

    PostgresServer m_server;
    QString m_database;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_previousFolder;
};

// When this fails, Qt Test runs none of the test functions, so a machine without a working server
// gives one clear failure and not one for each test.
void ServerTest::initTestCase()
{
    QString error;
    QVERIFY2(
        m_server.start(&error),
        qPrintable(QStringLiteral("the PostgreSQL test server could not be started: ") + error));
}

void ServerTest::init()
{
    QString error;
    m_database = m_server.createDatabase(&error);
    QVERIFY2(!m_database.isEmpty(), qPrintable(error));
    // The window runs in an empty folder, which must stay empty: a server makes no local file.
    m_folder = std::make_unique<QTemporaryDir>();
    // Kept before the change of folder, so that cleanup can go back to it.
    m_previousFolder = QDir::currentPath();
    QDir::setCurrent(m_folder->path());
}

// Runs after failed tests too. The process leaves the folder before it is removed, and the entries
// are listed before that removal. The check comes last because a failing QVERIFY2 returns at once,
// which would otherwise leave the folder and the current path behind for the next test.
void ServerTest::cleanup()
{
    QDir::setCurrent(m_previousFolder);
    const QStringList made =
        QDir(m_folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    m_folder.reset();
    QVERIFY2(made.isEmpty(), qPrintable(QStringLiteral("files made locally: ") + made.join(u' ')));
}

// An empty user leaves the choice to PostgresServer; the tests use that session as the table's
// owner. The place is the database's name, which the window then shows in its title.
StartupSettings ServerTest::settings(const QString& user) const
{
    StartupSettings settings;
    settings.connect = m_server.connectionString(m_database, user);
    settings.place = m_database;
    return settings;
}

// Reads the rows in the order in which they got their people_id. A plain table of three columns
// gains that column when its owner's window opens it, so this is called after such a window has
// been there. A failing query is logged as a warning and the comparison in the test then fails on
// the rows.
QStringList ServerTest::serverRows()
{
    QStringList rows;
    QString error;
    if (!m_server.psql(m_database,
                       QStringLiteral("SELECT name, age, jop FROM table1 ORDER BY people_id"),
                       &rows, &error))
        qWarning("%s", qPrintable(error));
    return rows;
}

// A failed check returns from this helper only: the test is marked as failed but goes on with its
// next line. The same holds for append() and the two lock helpers. A caller that must not go on
// asks QTest::currentTestFailed().
void ServerTest::psql(const QString& sql, const QString& user)
{
    QString error;
    QVERIFY2(m_server.psql(m_database, sql, nullptr, &error, user), qPrintable(error));
}

void ServerTest::append(const QStringList& rows)
{
    QString error;
    QVERIFY2(m_server.appendPeople(m_database, rows, &error), qPrintable(error));
}

void ServerTest::opensAnEmptyDatabaseAndCreatesThePeopleTable()
{
    PeopleWindow window(settings());
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), rowsOf({"Name", "Age", "Jop"}));
    QCOMPARE(window.form().windowTitle(), m_database + QStringLiteral(" \u2014 People"));
    window.click("Command9");
    QCOMPARE(window.gridColumns(), rowsOf({"Name", "Age", "Jop"}));

    // psql still reads and writes the three columns as plain SQL, and the window follows.
    QStringList rows;
    QString error;
    // The INSERT without a column list works only while name, age and jop are the first three
    // columns, with whatever the window added behind them or filled in by itself. Just the final
    // SELECT returns a row, and Ann's new age shows that the UPDATE reached her.
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("INSERT INTO table1 VALUES ('Ann', '30', 'Cook');"
                                          "INSERT INTO table1 (name, age, jop) VALUES ('Bob', "
                                          "'41', 'Baker');"
                                          "UPDATE table1 SET age = '31' WHERE name = 'Ann';"
                                          "DELETE FROM table1 WHERE name = 'Bob';"
                                          "SELECT name, age, jop FROM table1;"),
                           &rows, &error),
             qPrintable(error));
    QCOMPARE(rows, rowsOf({"Ann|31|Cook"}));
    // The rows came from another session, so the window needs time to notice them. The macro goes
    // on handling events and comparing for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Ann|31|Cook"}), 10000);
    VERIFY_NO_ERRORS(window);
}

void ServerTest::usesAPeopleTableMadeElsewhereWithItsRows()
{
    // "<NULL>" stands for a missing value and an empty part for an empty text: "|32|" has an empty
    // Name and an empty Jop, "<NULL>|31|Pilot" has no Name at all. The comparisons below require
    // the window to keep the two apart and to rewrite neither.
    const QStringList rows = rowsOf({"Ann|30|Cook", "<NULL>|31|Pilot", "|32|", "Bob|<NULL>|Baker"});
    append(rows);
    PeopleWindow window(settings());
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rows);
    window.click("Command9");
    QCOMPARE(window.gridColumns(), rowsOf({"Name", "Age", "Jop"}));
    QCOMPARE(window.gridRows(), rows);
    QCOMPARE(serverRows(), rows);
}

void ServerTest::aLargeTableMadeElsewhereIsPreparedWhileTheWindowShows_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("left to finish") << false;
    QTest::newRow("cancelled") << true;
}

void ServerTest::aLargeTableMadeElsewhereIsPreparedWhileTheWindowShows()
{
    // Large enough that its identity column and indexes take a while to add.
    QFETCH(bool, cancel);
    constexpr int rows = 300000;
    // QString::arg puts the row count in and leaves %% as it is; the replace after it turns that
    // into SQL's modulo sign. Row 95 becomes "Name 95", age 5, "Jop 95". The ages run from 0 to
    // 89, which the search for '99' further down relies on.
    psql(QStringLiteral("CREATE TABLE table1 (name text, age text, jop text); INSERT INTO table1 "
                        "SELECT 'Name ' || i, (i %% 90)::text, 'Jop ' || (i %% 100) FROM "
                        "generate_series(1, %1) AS i")
             .arg(rows)
             .replace(QStringLiteral("%%"), QStringLiteral("%")));
    // What the progress dialog and its window show while the additions run, looked at from the
    // event loop; Cancel is clicked as soon as it is there.
    bool dialogShown = false;
    bool windowShown = false;
    bool rowsShown = false;
    bool hasCancel = false;
    QTimer look;
    look.setInterval(5);
    // The window's constructor handles events while the additions run, so this fires inside it.
    // Only the first visible dialog is looked at: dialogShown then blocks later ticks, which keeps
    // the recorded answers from being overwritten and Cancel from being clicked twice.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(widget);
            if (!dialog || !dialog->isVisible() || dialogShown)
                continue;
            dialogShown = true;
            // The dialog's parent is the window under test, so this shows whether the user already
            // sees the list behind the progress, with its first row filled in.
            if (auto* form = qobject_cast<Form1*>(dialog->parentWidget())) {
                windowShown = form->isVisible();
                const QAbstractItemModel* model = form->DBGrid1().model();
                rowsShown = model->rowCount() > 0 &&
                            model->index(0, 0).data(Qt::EditRole) == QStringLiteral("Name 1");
            }
            auto* button = dialog->findChild<QPushButton*>();
            hasCancel = button && button->isVisible() && button->text() == QStringLiteral("Cancel");
            if (cancel && button)
                QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    // Started before the window is built and stopped after it, because the dialog appears and goes
    // within the constructor.
    look.start();
    auto window = std::make_unique<PeopleWindow>(settings());
    look.stop();
    VERIFY_NO_ERRORS(*window);
    QVERIFY2(dialogShown, "no progress was shown");
    QVERIFY2(windowShown, "the progress was shown before the window");
    QVERIFY2(rowsShown, "the window showed no rows while the additions ran");
    QVERIFY2(hasCancel, "the progress had no Cancel button");

    QStringList added;
    QString error;
    // Lists the table's own columns (system columns have a number below 1, and dropped ones remain
    // in the catalog with a mark) together with its indexes, sorted as one list. One comparison
    // thus tells whether the additions were made in full or not at all.
    const QString whatWasAdded = QStringLiteral(
        "SELECT attname FROM pg_attribute WHERE attrelid = 'table1'::regclass AND attnum > 0 "
        "AND NOT attisdropped UNION ALL SELECT indexname FROM pg_indexes WHERE tablename = "
        "'table1' ORDER BY 1");
    QVERIFY2(m_server.psql(m_database, whatWasAdded, &added, &error), qPrintable(error));
    if (cancel) {
        // Only the three original columns and no index: cancelling leaves nothing half added.
        QCOMPARE(added, rowsOf({"age", "jop", "name"}));
        QVERIFY2(waitingNoticeOf(window->form()).contains(QStringLiteral("left as it was")),
                 qPrintable(waitingNoticeOf(window->form())));
        // The rows are there as they are, and psql goes on using the table.
        QCOMPARE(window->grid().model()->index(0, 0).data(Qt::EditRole).toString(),
                 QStringLiteral("Name 1"));
        psql(QStringLiteral("INSERT INTO table1 VALUES ('Psql', '1', 'x')"));
        // The next open adds them.
        window.reset();
        window = std::make_unique<PeopleWindow>(settings());
        VERIFY_NO_ERRORS(*window);
        QVERIFY2(m_server.psql(m_database, whatWasAdded, &added, &error), qPrintable(error));
    }
    // In both cases the additions are complete by now: made by the first window when left alone,
    // or by the second one after a cancel.
    QCOMPARE(added,
             rowsOf({"age", "jop", "name", "people_id", "people_table1_id", "people_table1_name"}));
    // Rows known by their identity once it is there: a cell's edit reaches its row alone.
    window->editCell(0, 1, QStringLiteral("99"), Qt::Key_Return);
    VERIFY_NO_ERRORS(*window);
    // No age was 99 before the edit, since the generated ones end at 89 and the row added by psql
    // has 1. One row in the answer therefore proves that the edit reached that row and no other.
    QStringList changed;
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT name, age FROM table1 WHERE age = '99'"),
                           &changed, &error),
             qPrintable(error));
    QCOMPARE(changed, rowsOf({"Name 1|99"}));
    QStringList count;
    QVERIFY2(
        m_server.psql(m_database, QStringLiteral("SELECT count(*) FROM table1"), &count, &error),
        qPrintable(error));
    // The cancelled case has one more row, the one inserted with psql between the two windows.
    QCOMPARE(count, QStringList{QString::number(cancel ? rows + 1 : rows)});
    // Written anew, the table was vacuumed, so that its indexes alone answer.
    QStringList vacuumed;
    // last_vacuum records a VACUUM that was asked for; the server's automatic ones are kept in
    // another column and would not satisfy this.
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT last_vacuum IS NOT NULL FROM pg_stat_user_tables "
                                          "WHERE relname = 'table1'"),
                           &vacuumed, &error),
             qPrintable(error));
    QCOMPARE(vacuumed, QStringList{QStringLiteral("t")});
}

void ServerTest::commandsChangeTheServersTableAsTheFile_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expected");

    const QStringList people =
        rowsOf({"Ann|30|Cook", "ann|40|Pilot", "Bob|30|Cook", "Cid|50|Cook"});
    QTest::newRow("Add") << people << -1 << rowsOf({"Dan", "41", "Baker"}) << "Command1"
                         << people + rowsOf({"Dan|41|Baker"});
    // Empty fields are stored as empty texts, shown as "||", and not as missing values.
    QTest::newRow("Add with empty fields")
        << QStringList() << -1 << rowsOf({"", "", ""}) << "Command1" << rowsOf({"||"});
    // Edit treats each column on its own, by the picked row's old value. With Ann, 30 and Cook
    // picked, the Names equal to Ann change in rows 1 and 2, the Ages equal to 30 in rows 1 and 3,
    // and the Jops equal to Cook in rows 1, 3 and 4. That is why Cid becomes a Baker but keeps his
    // Age.
    QTest::newRow("Edit") << people << 0 << rowsOf({"Bea", "31", "Baker"}) << "Command2"
                          << rowsOf(
                                 {"Bea|31|Baker", "Bea|40|Pilot", "Bob|31|Baker", "Cid|50|Baker"});
    // Edit More chooses rows by the Name alone and writes all three fields into them: Ann and ann
    // become the same row, while Bob, who shares Ann's Age and Jop, stays.
    QTest::newRow("Edit More") << people << 0 << rowsOf({"Bea", "31", "Baker"}) << "Command3"
                               << rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|30|Cook",
                                          "Cid|50|Cook"});
    // The picked name takes its other letter cases with it, in rows 1, 2 and 4. Emile without the
    // accent is another name, and the Cyrillic pair shows that the remaining rows are left alone.
    QTest::newRow("Delete, letter case ignored, accents counted")
        << rowsOf({"ÉMILE|1|a", "émile|2|b", "Emile|3|c", "Émile|4|d", "ЁЛКА|5|e", "ёлка|6|f"}) << 0
        << QStringList() << "Command4" << rowsOf({"Emile|3|c", "ЁЛКА|5|e", "ёлка|6|f"});
    // The first name has its accented letter as one code point, the second as a plain e followed
    // by a combining accent. Both go, though their bytes differ; the name without an accent stays.
    QTest::newRow("Delete, a composed letter is its decomposed form")
        << rowsOf({"\xc3\xa9mile|1|a", "e\xcc\x81mile|2|b", "emile|3|c"}) << 0 << QStringList()
        << "Command4" << rowsOf({"emile|3|c"});
    // A missing name equals other missing names here, which a plain SQL comparison with NULL would
    // not give, and it does not equal the empty name.
    QTest::newRow("Delete a missing name")
        << rowsOf({"<NULL>|1|a", "|2|b", "Ann|3|c", "<NULL>|4|d"}) << 0 << QStringList()
        << "Command4" << rowsOf({"|2|b", "Ann|3|c"});
    // The picked row is the second one, and both spellings with the apostrophe change. The
    // apostrophe counts as part of the name, so ONeil stays, and it must not end a quoted text in
    // the SQL.
    QTest::newRow("Edit More on an apostrophe")
        << rowsOf({"O'Neil|1|a", "o'neil|2|b", "ONeil|3|c"}) << 1 << rowsOf({"Ann", "9", "x"})
        << "Command3" << rowsOf({"Ann|9|x", "Ann|9|x", "ONeil|3|c"});
    QTest::newRow("Delete All") << people << -1 << QStringList() << "Command5" << QStringList();
}

void ServerTest::commandsChangeTheServersTableAsTheFile()
{
    QFETCH(QStringList, rows);
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QString, button);
    QFETCH(QStringList, expected);
    // A local that lives to the end of the test, since the Clicks keep only a pointer into it.
    const QByteArray buttonName = button.toLatin1();
    const Clicks clicks{row, fields, {}, buttonName.constData()};

    append(rows);
    {
        PeopleWindow window(settings());
        perform(window, clicks);
        VERIFY_NO_ERRORS(window);
        QCOMPARE(serverRows(), expected);
        QCOMPARE(window.gridRows(), expected);
    }
    // The same expectation is then held against the local file, so that a rule changed for one
    // engine only fails here. The server's window has been closed by the end of its block.
    const FileOutcome file = onAFile(rows, clicks);
    QCOMPARE(file.rows, expected);
}

void ServerTest::viewsShowTheRowsTheFileShows_data()
{
    QTest::addColumn<QStringList>("searchWords");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expected");

    // Missing names come first, then the empty one. Names that differ in letter case alone keep
    // the order in which they were added, A|4 before a|5 and Émile|6 before ÉMILE|9, and the names
    // without the accent come before those with it.
    QTest::newRow("Sort by name") << QStringList() << "Command6"
                                  << rowsOf({"<NULL>|2|y", "|3|z", "A|4|w", "a|5|v", "b|1|x",
                                             "emile|7|t", "Emile|8|s", "Émile|6|u", "ÉMILE|9|r"});
    QTest::newRow("Show all") << QStringList() << "Command9"
                              << rowsOf({"b|1|x", "<NULL>|2|y", "|3|z", "A|4|w", "a|5|v",
                                         "Émile|6|u", "emile|7|t", "Emile|8|s", "ÉMILE|9|r"});
    QTest::newRow("Search, accents counted")
        << rowsOf({"ÉMILE"}) << "Command8" << rowsOf({"Émile|6|u", "ÉMILE|9|r"});
    QTest::newRow("Search, case ignored")
        << rowsOf({"EMILE"}) << "Command8" << rowsOf({"emile|7|t", "Emile|8|s"});
    QTest::newRow("Search for the empty name") << rowsOf({""}) << "Command8" << rowsOf({"|3|z"});
    // Both words must match: A|4 and a|5 have the name, but only the second has the age.
    QTest::newRow("Search More") << rowsOf({"a", "5"}) << "Command7" << rowsOf({"a|5|v"});
    // An empty word is compared like any other and is not a wildcard. No row has an empty age, so
    // nothing is found.
    QTest::newRow("Search More, empty age") << rowsOf({"a", ""}) << "Command7" << QStringList();
}

void ServerTest::viewsShowTheRowsTheFileShows()
{
    QFETCH(QStringList, searchWords);
    QFETCH(QString, button);
    QFETCH(QStringList, expected);
    const QStringList rows = rowsOf({"b|1|x", "<NULL>|2|y", "|3|z", "A|4|w", "a|5|v", "Émile|6|u",
                                     "emile|7|t", "Emile|8|s", "ÉMILE|9|r"});
    const QByteArray buttonName = button.toLatin1();
    const Clicks clicks{-1, {}, searchWords, buttonName.constData()};

    append(rows);
    // Outlives the window, and is filled before Zed is added, because that addition may change
    // what the view holds.
    QStringList shown;
    {
        PeopleWindow window(settings());
        perform(window, clicks);
        VERIFY_NO_ERRORS(window);
        QCOMPARE(window.gridColumns(), rowsOf({"Name", "Age", "Jop"}));
        shown = window.gridRows();
        // A command reloads within the view, and rows the view holds are found again.
        window.type("Text1", QStringLiteral("Zed"));
        window.click("Command1");
        VERIFY_NO_ERRORS(window);
    }
    QCOMPARE(shown, expected);
    QCOMPARE(onAFile(rows, clicks).grid, expected);
    QCOMPARE(serverRows().size(), rows.size() + 1);
}

void ServerTest::nameOrderFollowsTheUsersAlphabet()
{
    // In Swedish Å, Ä and Ö come after Z; the window makes that order's collation and index.
    const QByteArray previous = qgetenv("LC_ALL");
    // Set before the window is built, so that it opens under this locale. The guard below puts the
    // old value back even when a check returns early; otherwise later tests would sort by the
    // Swedish order.
    qputenv("LC_ALL", "sv_SE.UTF-8");
    const auto restore = qScopeGuard([&previous] { qputenv("LC_ALL", previous); });
    append(rowsOf({"Örjan|1|a", "Zoe|2|b", "Åsa|3|c", "Adam|4|d", "Ärla|5|e", "åsa|6|f"}));
    PeopleWindow window(settings());
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    // Åsa and åsa differ only in letter case and keep the order of their addition, 3 before 6.
    // Under the root order, Ärla and Åsa would come before Zoe.
    QCOMPARE(window.gridNames(), rowsOf({"Adam", "Zoe", "Åsa", "åsa", "Ärla", "Örjan"}));
    QStringList indexes;
    QString error;
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = "
                                          "'table1' ORDER BY indexname"),
                           &indexes, &error),
             qPrintable(error));
    QVERIFY2(indexes.contains(QStringLiteral("people_table1_people_order_sv_se")),
             qPrintable(indexes.join(u' ')));
}

void ServerTest::farPagesAreTheRowsInViewOrder_data()
{
    // Each order is the SQL that gives the same sequence as the button's view. NULLS FIRST is
    // needed because PostgreSQL puts NULL last in an ascending order, and people_id settles equal
    // names.
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("order");
    QTest::newRow("whole table") << QByteArray("Command9") << QStringLiteral("people_id");
    QTest::newRow("by name") << QByteArray("Command6")
                             << QStringLiteral("name COLLATE people_equal NULLS FIRST, people_id");
    QTest::newRow("search") << QByteArray("Command8") << QStringLiteral("people_id");
}

void ServerTest::farPagesAreTheRowsInViewOrder()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, order);
    // Enough rows for several position marks; a third of them are found by the search.
    QStringList rows;
    // 7919 is prime and does not divide 6000, so n takes each value from 0 to 5999 once, in a
    // scattered order: i = 1 gives 1919 and "Name 1919". The 2000 multiples of 3 are called Ann.
    // Of the twelve values that leave 7 when divided by 500, four are multiples of 3 and already
    // Ann, which leaves eight missing names.
    for (int i = 0; i < 6000; ++i) {
        const int n = (i * 7919) % 6000;
        const QString name = n % 3 == 0 ? QStringLiteral("Ann")
                             : n % 500 == 7
                                 ? QStringLiteral("<NULL>")
                                 : QStringLiteral("Name %1").arg(n, 4, 10, QLatin1Char('0'));
        // The loop's counter as the Age makes each row unique, so a misplaced row shows even among
        // the 2000 with the same Name.
        rows.append(QStringLiteral("%1|%2|x").arg(name).arg(i));
    }
    append(rows);
    PeopleWindow window(settings());
    window.type("Text4", QStringLiteral("ann"));
    window.click(button.constData());
    VERIFY_NO_ERRORS(window);
    // Only the search view leaves rows out. The same collation as in the order makes 'ann' find
    // Ann, and a missing name does not satisfy the comparison.
    const QString where = button == "Command8"
                              ? QStringLiteral(" WHERE name COLLATE people_equal = 'ann'")
                              : QString();
    QStringList expected;
    QString error;
    QVERIFY2(
        m_server.psql(
            m_database,
            QStringLiteral("SELECT name, age, jop FROM table1%1 ORDER BY %2").arg(where, order),
            &expected, &error),
        qPrintable(error));
    const Recordset& model = window.form().Data1().model();
    QCOMPARE(model.rowCount(), expected.size());
    // Far pages are read from the marks once they are there.
    QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), 60000);
    DBGrid& grid = window.grid();
    const int last = model.rowCount() - 1;
    // The positions jump between the end, the start and the middle, so one page does not simply
    // follow from the page before it. The search finds 2000 rows, with 1999 as the last; for
    // position 2049 the index is then invalid and the inner loop has nothing to compare.
    for (const int position : {last - 3, 100, last / 2, 1500, last, 0, 1024, 1023, 2049, 700}) {
        grid.scrollTo(model.index(position, 0), QAbstractItemView::PositionAtTop);
        // Up to four rows are compared from each position, cut off at the last row.
        for (int row = position; row <= std::min(last, position + 3); ++row) {
            // A row not read yet is empty until its page arrives.
            if (!model.index(row, 0).data(Qt::EditRole).isValid())
                window.waitUntilIdle();
            // An invalid value is written as "<NULL>", the mark the rows from psql carry, so that
            // a missing name is not taken for an empty one.
            QStringList values;
            for (int column = 0; column < 3; ++column) {
                const QVariant value = model.index(row, column).data();
                values.append(value.isValid() ? value.toString() : QStringLiteral("<NULL>"));
            }
            QCOMPARE(values.join(u'|'), expected.at(row));
        }
    }
    VERIFY_NO_ERRORS(window);
}

void ServerTest::aLargeTableIsReadPageByPageFromEitherEnd()
{
    // Many pages, in an order of their own; a few missing and empty names among them.
    QStringList rows;
    // 7919 and 1000 share no factor, so n takes each value from 0 to 999 once; i = 1 gives 919 and
    // "Name 0919". Four values leave 7 when divided by 250 and four leave 9, which makes four
    // missing and four empty names.
    for (int i = 0; i < 1000; ++i) {
        const int n = (i * 7919) % 1000;
        const QString name = n % 250 == 7 ? QStringLiteral("<NULL>")
                             : n % 250 == 9
                                 ? QString()
                                 : QStringLiteral("Name %1").arg(n, 4, 10, QLatin1Char('0'));
        rows.append(QStringLiteral("%1|%2|x").arg(name).arg(i));
    }
    append(rows);
    PeopleWindow window(settings());
    QCOMPARE(window.gridRows(), rows);
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QStringList expected;
    QString error;
    // The server's own sort is the measure for the window's pages. NULLS FIRST puts the missing
    // names where the local file has them, and people_id orders the four of each kind among
    // themselves.
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT name, age, jop FROM table1 ORDER BY name "
                                          "COLLATE people_equal NULLS FIRST, people_id"),
                           &expected, &error),
             qPrintable(error));
    // Read from the last row back to the first, so that the pages near the end are read from it.
    QStringList shown;
    const QAbstractItemModel* model = window.grid().model();
    QCOMPARE(model->rowCount(), 1000);
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        // A row not read yet is empty until its page arrives.
        if (!model->index(row, 0).data(Qt::EditRole).isValid())
            window.waitUntilIdle();
        QStringList values;
        for (int column = 0; column < 3; ++column) {
            const QVariant value = model->index(row, column).data();
            values.append(value.isValid() ? value.toString() : QStringLiteral("<NULL>"));
        }
        // The rows are read from the last to the first, so each is put in front to bring the list
        // back into view order.
        shown.prepend(values.join(u'|'));
    }
    QCOMPARE(shown, expected);
    VERIFY_NO_ERRORS(window);
    // The local file, sorted by the same button, must give the same 1000 rows in the same order.
    QCOMPARE(onAFile(rows, {-1, {}, {}, "Command6"}).grid, shown);
}

// The window shows the view sorted by name while another session adds one row and deletes another.
// Nothing is clicked afterwards, so the new content can only come from the window's own watching.
void ServerTest::followsWhatOtherSessionsCommit()
{
    append(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(settings());
    window.click("Command6");
    psql(QStringLiteral("INSERT INTO table1 VALUES ('Abe', '20', 'Vet'); DELETE FROM table1 "
                        "WHERE name = 'Ann'"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Abe|20|Vet"}), 10000);
    VERIFY_NO_ERRORS(window);
}

void ServerTest::writesBesideAnotherWriterLoseNothing()
{
    PeopleWindow window(settings());
    // Another client adds 300 rows, each in a transaction of its own, while the window adds 20.
    QString statements;
    for (int i = 0; i < 300; ++i)
        statements += QStringLiteral("INSERT INTO table1 VALUES ('Other', '%1', 'x');\n").arg(i);
    QProcess other;
    // -X keeps a user's psql settings out, and -f - reads the statements from standard input, each
    // of them committed by itself. With ON_ERROR_STOP the first failing statement ends psql with a
    // nonzero exit code, so the later check of that code covers all 300 inserts.
    other.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                 QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                 m_server.connectionString(m_database), QStringLiteral("-f"), QStringLiteral("-")});
    QVERIFY(other.waitForStarted(10000));
    other.write(statements.toUtf8());
    // Tells psql that its input has ended; without this it would wait for more and not finish.
    other.closeWriteChannel();
    window.type("Text1", QStringLiteral("Mine"));
    for (int i = 0; i < 20; ++i) {
        window.type("Text2", QString::number(i));
        window.click("Command1");
    }
    // The window handles its events while it waits for the server, so the other client may
    // have been seen to finish already.
    QVERIFY(other.state() == QProcess::NotRunning || other.waitForFinished(60000));
    QCOMPARE(other.exitCode(), 0);
    VERIFY_NO_ERRORS(window);
    QStringList counts;
    QString error;
    // Both writers number their ages, so a lost row lowers the count of different ages. A row
    // written twice would not change that count; the total of 320 in the grid below shows it.
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT name, count(DISTINCT age) FROM table1 GROUP BY "
                                          "name ORDER BY name"),
                           &counts, &error),
             qPrintable(error));
    QCOMPARE(counts, rowsOf({"Mine|20", "Other|300"}));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows().size(), 320, 10000);
}

void ServerTest::theServersErrorsShowItsCodeAndTheWindowGoesOn()
{
    append(rowsOf({"Ann|30|Cook"}));
    // An Age may have at most three characters: "12345" is refused with SQLSTATE 23514, a check
    // violation, and "41" passes.
    psql(QStringLiteral("ALTER TABLE table1 ADD CONSTRAINT short_age CHECK (length(age) < 4)"));
    PeopleWindow window(settings());
    perform(window, {-1, rowsOf({"Bob", "12345", "Baker"}), {}, "Command1"});
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(codes(errors), QStringLiteral("23514"));
    // The message has to lead with the code and name the constraint, which the user can look up on
    // the server.
    QVERIFY2(errors.first().message().startsWith(QStringLiteral("Error 23514: ")) &&
                 errors.first().message().contains(QStringLiteral("short_age")),
             qPrintable(errors.first().message()));
    QVERIFY(!errors.first().explanation().isEmpty());
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook"}));
    // The same window is used again: the refused insert must leave neither a failed transaction
    // nor a stuck state behind.
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    VERIFY_NO_ERRORS(window);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

void ServerTest::aChangeTheServerEndsForADeadlockIsRunAgainAFewTimes_data()
{
    // The server ends the first insertions with this SQLSTATE, as it ends a transaction it
    // found in a deadlock or could not serialize; the tries counted where no rollback undoes
    // them, in a sequence.
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("tries");
    // One refusal costs one more try: the first insertion fails and the second is kept.
    QTest::newRow("a deadlock once") << "40P01" << 1 << true << 2;
    // Five refusals are the most that still end well, with the change kept at the sixth try; the
    // next row shows that six failures end it.
    QTest::newRow("serialization failures five times") << "40001" << 5 << true << 6;
    QTest::newRow("deadlocks that persist") << "40P01" << 1000 << false << 6;
    // An error that would come back however often the change is run is told after one try.
    QTest::newRow("another error is said at once") << "23514" << 1 << false << 1;
}

void ServerTest::aChangeTheServerEndsForADeadlockIsRunAgainAFewTimes()
{
    QFETCH(QString, code);
    QFETCH(int, failures);
    QFETCH(bool, saved);
    QFETCH(int, tries);
    append(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(settings());
    // The trigger takes a number from the sequence for each inserted row and raises the chosen
    // SQLSTATE while that number is at most the number of failures. With 5 failures the tries
    // numbered 1 to 5 end in an error and the sixth goes through. A sequence does not go back on
    // rollback, so last_value afterwards is the number of tries.
    psql(QStringLiteral("CREATE SEQUENCE tries; CREATE FUNCTION refuse() RETURNS trigger LANGUAGE "
                        "plpgsql AS $$BEGIN IF nextval('tries') <= %1 THEN RAISE EXCEPTION "
                        "'ended by the server' USING ERRCODE = '%2'; END IF; RETURN NEW; END$$; "
                        "CREATE TRIGGER refuse BEFORE INSERT ON table1 FOR EACH ROW EXECUTE "
                        "FUNCTION refuse()")
             .arg(failures)
             .arg(code));
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    const QList<DataError> errors = window.takeErrors();
    QStringList triesMade;
    QString error;
    QVERIFY2(m_server.psql(m_database, QStringLiteral("SELECT last_value FROM tries"), &triesMade,
                           &error),
             qPrintable(error));
    QCOMPARE(triesMade, QStringList{QString::number(tries)});
    // A change that was saved after several tries must look like one that went through at once: no
    // error is shown, and the row is there once.
    if (saved) {
        QVERIFY2(errors.isEmpty(), qPrintable(describe(errors)));
        QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
        QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
        return;
    }
    QCOMPARE(codes(errors), code);
    QVERIFY2(errors.first().message().startsWith(QStringLiteral("Error %1: ").arg(code)),
             qPrintable(errors.first().message()));
    // After repeated tries the user has to learn that none of them left anything behind. An error
    // told at the first try needs no such words.
    if (tries > 1)
        QVERIFY2(errors.first().explanation().contains(QStringLiteral("nothing of it was saved")),
                 qPrintable(errors.first().explanation()));
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
}

void ServerTest::aRoleThatMayOnlyReadSeesARedOnlyList()
{
    append(rowsOf({"Ann|30|Cook"}));
    {
        PeopleWindow owner(settings());
    } // the owner's window adds what the program keeps
    // Made after the owner's window has closed, so the reader finds the list with everything
    // already added. SELECT is its only right, from which the window has to conclude that it is
    // read-only.
    psql(QStringLiteral("CREATE ROLE reader LOGIN; GRANT SELECT ON table1 TO reader"));
    PeopleWindow window(settings(QStringLiteral("reader")));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.form().windowTitle(),
             m_database + QStringLiteral(" (read-only) \u2014 People"));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    // The changing buttons are off, and say why; pressing one changes nothing.
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
        QVERIFY(!window.button(name).isEnabled());
        QCOMPARE(window.button(name).toolTip(),
                 QStringLiteral("The server lets you only read %1.").arg(m_database));
    }
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    VERIFY_NO_ERRORS(window);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook"}));
}

void ServerTest::aRoleWithOnlyRowRightsUsesTheListAsMadeByItsOwner()
{
    append(rowsOf({"Ann|30|Cook", "Bob|40|Baker"}));
    {
        PeopleWindow owner(settings());
    }
    // The rights are on the rows and not on the structure, so this role could add neither column
    // nor index. It uses what the owner's window left behind.
    psql(QStringLiteral("CREATE ROLE clerk LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON table1 "
                        "TO clerk"));
    PeopleWindow window(settings(QStringLiteral("clerk")));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.form().windowTitle(), m_database + QStringLiteral(" \u2014 People"));
    // Cid is added, and Edit More turns Ann into 31 and Chef. Sorted by name the rows are Ann,
    // Bob, Cid, so row 1 is Bob, and Delete takes him. The search for ANN then shows Ann alone,
    // while the server holds Ann and Cid.
    perform(window, {-1, rowsOf({"Cid", "50", "Cook"}), {}, "Command1"});
    perform(window, {0, rowsOf({"Ann", "31", "Chef"}), {}, "Command3"});
    window.click("Command6");
    perform(window, {1, {}, {}, "Command4"});
    perform(window, {-1, {}, rowsOf({"ANN"}), "Command8"});
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|31|Chef"}));
    QCOMPARE(serverRows(), rowsOf({"Ann|31|Chef", "Cid|50|Cook"}));
}

void ServerTest::aRoleThatMayNotCreateTheTableIsToldSo()
{
    // Without CREATE on the schema the visitor cannot make the missing table, and the server
    // answers 42501, insufficient privilege. The window then reports this and leaves the data
    // closed.
    psql(QStringLiteral("CREATE ROLE visitor LOGIN; REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
    PeopleWindow window(settings(QStringLiteral("visitor")));
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(codes(errors), QStringLiteral("42501"));
    QVERIFY(!errors.first().explanation().isEmpty());
    QVERIFY(!window.form().Data1().isOpen());
}

void ServerTest::aRoleWithoutTheOwnersRightsSortsByWhatTheOwnerMade_data()
{
    // The locale varies for the owner's window only; the role's own window runs under the Swedish
    // one in both rows. The expected order therefore tells whether the role found a collation the
    // owner had made for that locale.
    QTest::addColumn<QByteArray>("ownersLocale");
    QTest::addColumn<QStringList>("order");
    // The owner's window made the Swedish collation and its index: Å, Ä and Ö after Z.
    QTest::newRow("a locale the owner opened under")
        << QByteArray("sv_SE.UTF-8") << rowsOf({"Adam", "Zoe", "Åsa", "åsa", "Ärla", "Örjan"});
    // No window of the owner's has: the root order, until one does.
    QTest::newRow("a new locale") << QByteArray("C.UTF-8")
                                  << rowsOf({"Adam", "Ärla", "Åsa", "åsa", "Örjan", "Zoe"});
}

void ServerTest::aRoleWithoutTheOwnersRightsSortsByWhatTheOwnerMade()
{
    QFETCH(QByteArray, ownersLocale);
    QFETCH(QStringList, order);
    append(rowsOf({"Örjan|1|a", "Zoe|2|b", "Åsa|3|c", "Adam|4|d", "Ärla|5|e", "åsa|6|f"}));
    const QByteArray previous = qgetenv("LC_ALL");
    const auto restore = qScopeGuard([&previous] { qputenv("LC_ALL", previous); });
    qputenv("LC_ALL", ownersLocale);
    {
        PeopleWindow owner(settings());
        VERIFY_NO_ERRORS(owner);
    }
    // The test runs once for each data row and roles outlive the databases, so a fixed name would
    // already be taken in the second run.
    const QString role = QStringLiteral("clerk_") + m_database;
    psql(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE ON table1 TO "
                        "%1")
             .arg(role));
    // Opened and moved to its end after the setup, so the later readAll returns only what the
    // server wrote while the role's window was at work.
    QFile log(m_server.logPath());
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.errorString()));
    log.seek(log.size());

    qputenv("LC_ALL", "sv_SE.UTF-8");
    PeopleWindow window(settings(role));
    VERIFY_NO_ERRORS(window);
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(), order);
    // Names are compared as the owner's collation compares them.
    window.type("Text4", QStringLiteral("ÅSA"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(), rowsOf({"Åsa", "åsa"}));
    // The role tried nothing that only the owner may do: the server refused nothing.
    const QString refused = QString::fromUtf8(log.readAll());
    QVERIFY2(!refused.contains(QLatin1String("ERROR")), qPrintable(refused));
}

void ServerTest::aPasswordNoOtherMeansSuppliesIsAskedFor()
{
    append(rowsOf({"Ann|30|Cook"}));
    {
        PeopleWindow owner(settings());
    }
    // Two roles with passwords: keeper may use the table, caller may log in but has no right to
    // it. The second one separates a refused table from a refused password.
    psql(QStringLiteral("CREATE ROLE keeper LOGIN PASSWORD 'right one'; GRANT SELECT, INSERT, "
                        "UPDATE, DELETE ON table1 TO keeper; CREATE ROLE caller LOGIN PASSWORD "
                        "'calling'"));
    QString error;
    QVERIFY2(m_server.requirePasswordFor(QStringLiteral("keeper"), &error), qPrintable(error));
    QVERIFY2(m_server.requirePasswordFor(QStringLiteral("caller"), &error), qPrintable(error));
    // The password source is static and so shared by the windows of the whole run. It is cleared
    // on every way out, because the lambdas below hold a reference to a local list that is gone
    // once the test returns.
    const auto forget = qScopeGuard([] { Database::setPasswordSource({}); });
    const QString place =
        QStringLiteral("database %1 on %2").arg(m_database, m_server.socketFolder());

    // Declined, the window says the server could not be opened, names it, and shows no
    // password.
    QStringList asked;
    // An empty optional means that the user declined. It is not the same as an empty password.
    Database::setPasswordSource([&asked](const QString& question) {
        asked.append(question);
        return std::optional<QString>();
    });
    {
        PeopleWindow window(settings(QStringLiteral("keeper")));
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().message().contains(QStringLiteral("password")),
                 qPrintable(errors.first().message()));
        QVERIFY2(errors.first().explanation().contains(place),
                 qPrintable(errors.first().explanation()));
    }
    QCOMPARE(asked.size(), 1);

    // A role the server trusts is asked nothing.
    asked.clear();
    {
        PeopleWindow window(settings());
        VERIFY_NO_ERRORS(window);
    }
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(u'\n')));

    // Each question names the user and the server; after a wrong password it says the server
    // refused it.
    Database::setPasswordSource([&asked](const QString& question) -> std::optional<QString> {
        asked.append(question);
        return asked.size() == 1 ? QStringLiteral("wrong one") : QStringLiteral("right one");
    });
    {
        PeopleWindow window(settings(QStringLiteral("keeper")));
        VERIFY_NO_ERRORS(window);
        QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
    }
    QCOMPARE(asked.size(), 2);
    for (const QString& question : asked) {
        QVERIFY2(question.contains(QStringLiteral("keeper")), qPrintable(question));
        QVERIFY2(question.contains(place), qPrintable(question));
    }
    // The first question must not speak of a refusal, since none has happened yet; the second also
    // carries the server's own words.
    QVERIFY2(!asked.at(0).contains(QStringLiteral("refused")), qPrintable(asked.at(0)));
    QVERIFY2(asked.at(1).contains(QStringLiteral("refused")), qPrintable(asked.at(1)));
    QVERIFY2(asked.at(1).contains(QStringLiteral("password authentication failed")),
             qPrintable(asked.at(1)));

    // A password the server accepted is not asked for again in this run, not even after the
    // role was refused the table.
    asked.clear();
    Database::setPasswordSource([&asked](const QString& question) -> std::optional<QString> {
        asked.append(question);
        return QStringLiteral("calling");
    });
    {
        // The login succeeds and the table is refused, once at the opening and again on Command9.
        // One question in total shows that the accepted password was kept and not thrown away with
        // the failed opening.
        PeopleWindow window(settings(QStringLiteral("caller")));
        QList<DataError> errors = window.takeErrors();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first().code(), QStringLiteral("42501"));
        window.click("Command9");
        errors = window.takeErrors();
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.first().code(), QStringLiteral("42501"));
    }
    QCOMPARE(asked.size(), 1);

    // The program's own dialog asks, on the window's thread as the program has it, in a masked
    // field; the user types the password into it.
    psql(QStringLiteral("CREATE ROLE masked LOGIN PASSWORD 'hidden one'; GRANT SELECT ON table1 "
                        "TO masked"));
    QVERIFY2(m_server.requirePasswordFor(QStringLiteral("masked"), &error), qPrintable(error));
    // The source may be called on a thread other than the one that owns the widgets, so the dialog
    // is handed over to the application's thread. The answer comes back through a captured local,
    // so the call has to be over before it is returned.
    Database::setPasswordSource([](const QString& question) {
        std::optional<QString> password;
        DatabaseThread::onTheApplicationsThread(
            [&] { password = PasswordPrompt::ask(nullptr, question); });
        return password;
    });
    QStringList shown;
    bool masked = true;
    QTimer user;
    user.setInterval(20);
    // The dialog is modal and runs while the window is still being built, so a timer started
    // beforehand has to play the user. Ticks without a visible field do nothing. The label is
    // recorded each time the field is filled in, and its single entry at the end shows that the
    // dialog came up once.
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        auto* field = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
        if (!field || !field->isVisible())
            return;
        shown.append(dialog->labelText());
        masked = masked && field->echoMode() == QLineEdit::Password;
        typeText(field, QStringLiteral("hidden one"));
        QTest::keyClick(field, Qt::Key_Return);
    });
    user.start();
    {
        PeopleWindow window(settings(QStringLiteral("masked")));
        VERIFY_NO_ERRORS(window);
        QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
    }
    user.stop();
    QVERIFY2(masked, "the password is shown as typed");
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("masked")), qPrintable(shown.first()));
}

void ServerTest::everyKeywordReachesLibpqAsWritten_data()
{
    // Added to the test's connection string, and the session's name the server then has.
    QTest::addColumn<QString>("added");
    QTest::addColumn<QString>("applicationName");
    QTest::newRow("none named") << QString() << "people";
    // After C++ has read the literal, libpq gets a value in single quotes with the inner quote
    // escaped by a backslash, which it reads as: we; they're. A reader of the string that split it
    // at the semicolon would cut the name short.
    QTest::newRow("a semicolon, a blank and a quote") << " application_name='we; they\\'re'"
                                                      << "we; they're";
    QTest::newRow("in a URI's query") << "URI?application_name=a%3Bb"
                                      << "a;b";
}

void ServerTest::everyKeywordReachesLibpqAsWritten()
{
    QFETCH(QString, added);
    QFETCH(QString, applicationName);
    StartupSettings chosen = settings();
    if (added.startsWith(QStringLiteral("URI")))
        chosen.connect =
            QStringLiteral("postgresql://%1@/%2%3&host=%4")
                .arg(chosen.connect.section(QStringLiteral("user="), 1), m_database, added.mid(3),
                     QString::fromLatin1(QUrl::toPercentEncoding(m_server.socketFolder())));
    else
        chosen.connect += added;
    PeopleWindow window(chosen);
    VERIFY_NO_ERRORS(window);
    QStringList names;
    QString error;
    // The query leaves out its own session and others from psql, so what remains is the window's.
    // The comparison with a list of one name also requires that there is a single such session.
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT application_name FROM pg_stat_activity WHERE "
                                          "datname = current_database() AND pid <> "
                                          "pg_backend_pid() AND application_name <> 'psql'"),
                           &names, &error),
             qPrintable(error));
    QCOMPARE(names, QStringList{applicationName});
}

void ServerTest::connectionStringsInEitherFormReachTheServer_data()
{
    // The connection string as typed after --connect, and the variables set meanwhile; FOLDER
    // stands for the socket's folder, DATABASE for the database, ROLE for the role, PASSWORDS
    // for a folder whose .pgpass holds the role's password. The password holds a semicolon, a
    // blank, a backslash and a quote, which must reach libpq untouched.
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QStringList>("environment");
    // The C++ literal hands libpq a\;-free text with a doubled backslash and an escaped quote
    // inside single quotes; libpq undoes both and gets a;b c\d'e.
    QTest::newRow("keyword form")
        << "host=FOLDER dbname=DATABASE user=ROLE password='a;b c\\\\d\\'e'" << QStringList();
    // The same password in percent-encoding: %3B for the semicolon, %20 for the blank, %5C for the
    // backslash and %27 for the quote.
    QTest::newRow("URI") << "postgresql://ROLE:a%3Bb%20c%5Cd%27e@/DATABASE?host=FOLDER"
                         << QStringList();
    // A value from the environment is taken as it stands, so here the password has no escapes.
    QTest::newRow("PG variables") << "dbname=DATABASE"
                                  << rowsOf(
                                         {"PGHOST=FOLDER", "PGUSER=ROLE", "PGPASSWORD=a;b c\\d'e"});
    QTest::newRow("PGPASSFILE") << "dbname=DATABASE"
                                << rowsOf({"PGHOST=FOLDER", "PGUSER=ROLE",
                                           "PGPASSFILE=PASSWORDS/.pgpass"});
    QTest::newRow("~/.pgpass") << "host=FOLDER dbname=DATABASE user=ROLE"
                               << rowsOf({"HOME=PASSWORDS"});
}

void ServerTest::connectionStringsInEitherFormReachTheServer()
{
    QFETCH(QString, conninfo);
    QFETCH(QStringList, environment);
    append(rowsOf({"Ann|30|Cook"}));
    {
        PeopleWindow owner(settings());
    }
    const QString role = QStringLiteral("keeper_") + m_database;
    // In SQL only the quote has to be doubled, and the backslash stands for itself: the role's
    // password is a;b c\d'e, the same one each data row spells in its own way.
    psql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'a;b c\\d''e'; GRANT SELECT, INSERT, "
                        "UPDATE, DELETE ON table1 TO %1")
             .arg(role));
    QString error;
    QVERIFY2(m_server.requirePasswordFor(role, &error), qPrintable(error));
    // The password file libpq reads, only its owner may read it.
    QTemporaryDir passwords;
    {
        QFile passwordFile(passwords.filePath(QStringLiteral(".pgpass")));
        QVERIFY(passwordFile.open(QIODevice::WriteOnly));
        // The three stars match any host, port and database. A backslash is the escape character
        // in this file and is therefore doubled. The block around it closes the file, and so
        // writes it out, before libpq reads it.
        passwordFile.write(QStringLiteral("*:*:*:%1:a;b c\\\\d'e\n").arg(role).toUtf8());
        QVERIFY(passwordFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    const bool isUri = conninfo.startsWith(QStringLiteral("postgresql:"));
    // Puts this run's values in place of the words in capitals. Only the folder needs encoding,
    // and only within a URI, where its slashes would otherwise end the part they stand in.
    const auto filledIn = [&](QString text, bool encoded) {
        return text.replace(QStringLiteral("PASSWORDS"), passwords.path())
            .replace(QStringLiteral("FOLDER"),
                     encoded ? QString::fromLatin1(QUrl::toPercentEncoding(m_server.socketFolder()))
                             : m_server.socketFolder())
            .replace(QStringLiteral("DATABASE"), m_database)
            .replace(QStringLiteral("ROLE"), role);
    };
    // Each variable as it was, to be set back afterwards.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> before;
    // Each variable is remembered before it is overwritten. An unset one is kept as nullopt,
    // because setting it back to an empty text would leave it defined, which libpq and other
    // programs may treat differently.
    for (const QString& variable : environment) {
        const QByteArray name = variable.section(u'=', 0, 0).toLatin1();
        before.append({name, qEnvironmentVariableIsSet(name.constData())
                                 ? std::optional<QByteArray>(qgetenv(name.constData()))
                                 : std::nullopt});
        // Takes everything after the first equals sign, so a value may contain further ones.
        qputenv(name.constData(), filledIn(variable.section(u'=', 1), false).toUtf8());
    }
    const auto setBack = qScopeGuard([&before] {
        for (const auto& [name, value] : before) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    });
    QTemporaryDir home;
    // A settings file of the test's own in a temporary folder, so that reading the command line
    // neither depends on nor changes those of the user.
    QSettings file(home.filePath(QStringLiteral("People.conf")), QSettings::IniFormat);
    const CommandLine::Outcome outcome = CommandLine::read(
        {QStringLiteral("people"), QStringLiteral("--connect"), filledIn(conninfo, isUri)}, file);
    QVERIFY2(outcome.run, qPrintable(outcome.error));
    PeopleWindow window(outcome.settings);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
}

void ServerTest::aServerOutOfReachAtStartIsReportedAndNothingIsMadeLocally_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("no server at the place") << false;
    // A port on this machine that takes the connection and never answers: given up after
    // about 10 s.
    QTest::newRow("a server that never answers") << true;
}

void ServerTest::aServerOutOfReachAtStartIsReportedAndNothingIsMadeLocally()
{
    QFETCH(bool, silent);
    StartupSettings nowhere = settings();
    // The folder named here is not there below the socket's folder, so libpq finds no socket and
    // fails at once.
    nowhere.connect = QStringLiteral("host=%1/nowhere dbname=%2 user=postgres")
                          .arg(m_server.socketFolder(), m_database);
    // Made in both cases but used only in the silent one. It has to outlive the window, since
    // closing the socket would turn the silence into a refused connection.
    const SilentPort port;
    if (silent) {
        QVERIFY(port.number() > 0);
        nowhere.connect = QStringLiteral("host=127.0.0.1 port=%1 dbname=nowhere user=postgres")
                              .arg(port.number());
    }
    QElapsedTimer sinceStart;
    sinceStart.start();
    PeopleWindow window(nowhere);
    QVERIFY(window.form().startupFailure().has_value());
    QList<DataError> errors = window.takeErrors();
    QCOMPARE(codes(errors), QStringLiteral("08001"));
    QVERIFY2(errors.first().message().contains(silent ? QStringLiteral("127.0.0.1")
                                                      : QStringLiteral("nowhere")),
             qPrintable(errors.first().message()));
    QVERIFY(!errors.first().explanation().isEmpty());
    // The bounds are wide enough for a slow machine on either side of ten seconds. The lower one
    // also shows that the window did wait, and did not fail for some quicker reason.
    if (silent)
        QVERIFY2(sinceStart.elapsed() >= 8000 && sinceStart.elapsed() <= 16000,
                 qPrintable(QStringLiteral("given up after %1 ms").arg(sinceStart.elapsed())));
    // The next command tries again, and says so again.
    perform(window, {-1, rowsOf({"Ann", "30", "Cook"}), {}, "Command1"});
    errors = window.takeErrors();
    QCOMPARE(codes(errors), QStringLiteral("08001"));
}

void ServerTest::theCommandAfterALostConnectionConnectsAgain_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("server restarted") << true;
    QTest::newRow("session ended by the server") << false;
}

void ServerTest::theCommandAfterALostConnectionConnectsAgain()
{
    QFETCH(bool, restart);
    PeopleWindow window(settings());
    // Not watching for others' commits, the window first meets the loss in the command.
    window.form().Data1().setLive(false);
    perform(window, {-1, rowsOf({"Ann", "30", "Cook"}), {}, "Command1"});
    VERIFY_NO_ERRORS(window);
    QString error;
    // A restart ends all sessions and replaces the server's processes; the other case ends just
    // the window's session, found by its application name, while the server goes on.
    if (restart)
        QVERIFY2(m_server.restart(&error), qPrintable(error));
    else
        psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                            "application_name = 'people'"));

    // The command that meets the lost connection says so; the one after it connects again.
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    const QList<DataError> lost = window.takeErrors();
    QCOMPARE(lost.size(), 1);
    // Which code arrives depends on how the loss is noticed: class 08 when the connection itself
    // is gone, 57P when the server still managed to say that it was ending the session.
    QVERIFY2(lost.first().code().startsWith(QStringLiteral("08")) ||
                 lost.first().code().startsWith(QStringLiteral("57P")),
             qPrintable(lost.first().message()));
    QVERIFY(!lost.first().explanation().isEmpty());
    // The command that met the loss saved nothing and was not repeated by itself.
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook"}));
    // Nothing is typed again: the fields still hold Bob, 41 and Baker after the failure, so a
    // plain second click does what the first one could not.
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

void ServerTest::aStoppedServerIsReportedUntilItIsBack()
{
    PeopleWindow window(settings());
    perform(window, {-1, rowsOf({"Ann", "30", "Cook"}), {}, "Command1"});
    QString error;
    QVERIFY2(m_server.stop(&error), qPrintable(error));
    bool back = false;
    // The cluster is shared with the tests that follow, so it has to run again even when a check
    // returns early. Once the test has started it itself, the flag keeps the guard from doing so a
    // second time.
    const auto startAgain = qScopeGuard([this, &back] {
        QString ignored;
        if (!back)
            m_server.startAgain(&ignored);
    });
    // Every command says so while the server is away, and the window keeps what it showed.
    for (const char* button : {"Command1", "Command6", "Command1"}) {
        window.click(button);
        const QList<DataError> errors = window.takeErrors();
        QVERIFY2(!errors.isEmpty(), button);
        QVERIFY2(errors.first().code().startsWith(QStringLiteral("08")) ||
                     errors.first().code().startsWith(QStringLiteral("57P")),
                 qPrintable(errors.first().message()));
        QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
    }
    back = m_server.startAgain(&error);
    QVERIFY2(back, qPrintable(error));
    // Only the Name is typed anew. The Age and the Jop are still in their fields from Ann's row,
    // which gives Bob|30|Cook.
    window.type("Text1", QStringLiteral("Bob"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|30|Cook"}));
}

void ServerTest::aChangedCollationVersionIsFollowedByTheOwnerAndToldToOthers_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("the owner") << QString() << "were rebuilt" << true;
    QTest::newRow("a role that only changes rows") << "clerk"
                                                   << "may be wrong" << false;
}

void ServerTest::aChangedCollationVersionIsFollowedByTheOwnerAndToldToOthers()
{
    QFETCH(QString, user);
    QFETCH(QString, words);
    QFETCH(bool, refreshed);
    append(rowsOf({"Ann|30|Cook", "bob|41|Baker"}));
    {
        // The owner's window makes the collation and the index over it, which the changes below
        // need to find.
        PeopleWindow owner(settings());
        VERIFY_NO_ERRORS(owner);
    }
    QStringList actual;
    QString error;
    // The version the server's library reports now. After a refresh, the recorded version has to
    // equal it.
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT pg_collation_actual_version(oid) FROM "
                                          "pg_collation WHERE collname = 'people_equal'"),
                           &actual, &error),
             qPrintable(error));
    QCOMPARE(actual.size(), 1);
    // A rebuilt index is written anew, to another file.
    const QString indexFile =
        QStringLiteral("SELECT relfilenode FROM pg_class WHERE relname = 'people_table1_name'");
    QStringList fileBefore;
    QVERIFY2(m_server.psql(m_database, indexFile, &fileBefore, &error), qPrintable(error));
    // As after an upgrade of the server's ICU: the version the collation was made with is
    // another than the library's now.
    psql(QStringLiteral("UPDATE pg_collation SET collversion = '0.1' WHERE collname = "
                        "'people_equal'"));
    // The role is made only if it is missing, because another test in this cluster may have
    // created it already. The grant is repeated every time, since the table is new.
    if (!user.isEmpty())
        psql(QStringLiteral("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                            "'%1') THEN CREATE ROLE %1 LOGIN; END IF; END$$; GRANT SELECT, "
                            "INSERT, UPDATE, DELETE ON table1 TO %1")
                 .arg(user));

    PeopleWindow window(settings(user));
    VERIFY_NO_ERRORS(window);
    // The notice may come some time after the window has opened, so it is waited for and not read
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(words), 20000);
    QStringList version;
    QVERIFY2(m_server.psql(m_database,
                           QStringLiteral("SELECT collversion FROM pg_collation WHERE collname = "
                                          "'people_equal'"),
                           &version, &error),
             qPrintable(error));
    // The owner's window has put the current version into the catalog; for the other role the old
    // mark stays, as only the owner may change it.
    QCOMPARE(version, refreshed ? actual : rowsOf({"0.1"}));
    QStringList fileAfter;
    QVERIFY2(m_server.psql(m_database, indexFile, &fileAfter, &error), qPrintable(error));
    // A new file means that the index was rebuilt. Comparing with the expected flag also requires
    // that nothing was rebuilt for the role without the right to do so.
    QCOMPARE(fileAfter != fileBefore, refreshed);
    // The list works either way, in the collation's order.
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "bob|41|Baker"}));
}

void ServerTest::aChangeWhoseAnswerIsLostIsToldAsTheServerKnowsIt_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("button");
    // Which COMMIT after arming is the one that breaks, counted from 1.
    QTest::addColumn<int>("commit");
    QTest::addColumn<bool>("afterCommit");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QStringList>("expected");

    const QStringList bea = rowsOf({"Bea", "31", "Baker"});
    QTest::newRow("Add, lost after its commit")
        << -1 << bea << "Command1" << 1 << true << "it was saved"
        << rowsOf({"Ann|30|Cook", "Bea|31|Baker"});
    QTest::newRow("Add, lost before its commit")
        << -1 << bea << "Command1" << 1 << false << "it was not saved" << rowsOf({"Ann|30|Cook"});
    QTest::newRow("Delete, lost after its commit")
        << 0 << QStringList() << "Command4" << 1 << true << "it was saved" << QStringList();
    // Edit commits the Names, the Ages and the Jops one after the other. Lost after the second
    // commit, the first two are saved: Ann becomes Bea, 30 becomes 31, and Cook stays.
    QTest::newRow("Edit, lost after its second commit")
        << 0 << bea << "Command2" << 2 << true
        << "The Names and the Ages were changed, the Jops were not." << rowsOf({"Bea|31|Cook"});
    QTest::newRow("Edit, lost before its first commit")
        << 0 << bea << "Command2" << 1 << false << "it was not saved" << rowsOf({"Ann|30|Cook"});
    // Cut off before the third commit, the server holds the same as in the case lost after the
    // second. The message therefore has to come from what the server knows, not from which step
    // was under way.
    QTest::newRow("Edit, lost before its third commit")
        << 0 << bea << "Command2" << 3 << false
        << "The Names and the Ages were changed, the Jops were not." << rowsOf({"Bea|31|Cook"});
}

void ServerTest::aChangeWhoseAnswerIsLostIsToldAsTheServerKnowsIt()
{
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QString, button);
    QFETCH(int, commit);
    QFETCH(bool, afterCommit);
    QFETCH(QString, words);
    QFETCH(QStringList, expected);
    append(rowsOf({"Ann|30|Cook"}));
    // Declared before the window, so that it is destroyed after it and the window's connection
    // stays open until the window itself lets go.
    CommitBreaker breaker(m_server.socketFolder());
    QString error;
    QVERIFY2(breaker.listen(&error), qPrintable(error));
    StartupSettings through = settings();
    // Only the folder changes; the port and so the socket's file name are the same on both sides
    // of the proxy.
    through.connect.replace(m_server.socketFolder(), breaker.folder());
    PeopleWindow window(through);
    VERIFY_NO_ERRORS(window);

    // Armed after the window has opened, so the commits of the opening are not counted.
    breaker.arm(afterCommit ? CommitBreaker::Break::AfterCommit
                            : CommitBreaker::Break::BeforeCommit,
                commit);
    const QByteArray buttonName = button.toLatin1();
    perform(window, {row, fields, {}, buttonName.constData()});
    QVERIFY(breaker.hasBroken());
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().code().startsWith(QStringLiteral("08")),
             qPrintable(errors.first().message()));
    QVERIFY2(errors.first().explanation().contains(words),
             qPrintable(errors.first().explanation()));
    // The server holds what the message says, the change once at most, and the window comes
    // to show it without being asked.
    QCOMPARE(serverRows(), expected);
    // The window connects again through the same proxy, which lets everything pass now that its
    // count is used up. serverRows() goes straight to the server and does not depend on it.
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), expected, 20000);
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), expected);
}

void ServerTest::anIdleWindowFollowsAStandbyPromotedToPrimary()
{
    // Two clusters of their own: a primary and a streaming standby made from it.
    QString error;
    // The shared cluster is left out of this, because the primary is stopped here for good.
    PostgresServer primary;
    QVERIFY2(primary.start(&error),
             qPrintable(QStringLiteral("the primary could not be started: ") + error));
    const QString database = primary.createDatabase(&error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    QVERIFY2(primary.appendPeople(database, rowsOf({"Ann|30|Cook"}), &error), qPrintable(error));
    PostgresServer standby;
    QVERIFY2(standby.startAsStandbyOf(primary, &error),
             qPrintable(QStringLiteral("the standby could not be started: ") + error));

    // libpq's own form: the first of the hosts that takes writes.
    StartupSettings both;
    // With two hosts, libpq tries them in order and takes one that accepts writes. As long as the
    // standby only follows, that can be the primary alone; after the promotion it is the other
    // one, without any change to the string.
    both.connect = QStringLiteral("host=%1,%2 port=5432 dbname=%3 user=postgres "
                                  "target_session_attrs=read-write")
                       .arg(primary.socketFolder(), standby.socketFolder(), database);
    both.place = database;
    PeopleWindow window(both);
    VERIFY_NO_ERRORS(window);
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    VERIFY_NO_ERRORS(window);
    const QStringList committed = rowsOf({"Ann|30|Cook", "Bob|41|Baker"});
    QCOMPARE(window.gridRows(), committed);
    // The rows are sorted here, so the comparison does not depend on the order they come in; Ann,
    // Bob and Cid are in alphabetical order anyway.
    const auto onTheStandby = [&standby, &database] {
        QString ignored;
        QStringList rows = standby.people(database, &ignored);
        rows.sort();
        return rows;
    };
    // The standby may lag behind. Stopping the primary before Bob's row has arrived there could
    // lose it, and the later comparison would fail for a reason that has nothing to do with the
    // window.
    QTRY_COMPARE_WITH_TIMEOUT(onTheStandby(), committed, 30000);

    // The primary fails and the standby takes its place: the idle window follows it by itself
    // within ten seconds, and what was committed is all there.
    QVERIFY2(primary.stop(&error), qPrintable(error));
    // The loss has to be noticed before the promotion, so that the notice of being connected
    // again, awaited next, belongs to this change of server.
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(QStringLiteral("was lost")),
                             30000);
    QVERIFY2(standby.promote(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(QStringLiteral("again")),
                             10000);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), committed);
    perform(window, {-1, rowsOf({"Cid", "52", "Pilot"}), {}, "Command1"});
    VERIFY_NO_ERRORS(window);
    // Written through the window and found on the former standby, which proves where the window is
    // now connected. No waiting is needed, as this server took the commit itself.
    QCOMPARE(onTheStandby(), committed + rowsOf({"Cid|52|Pilot"}));
}

void ServerTest::anIdleWindowFollowsAgainOnceTheServerIsBack_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("server restarted") << true;
    QTest::newRow("server stopped, then started") << false;
}

void ServerTest::anIdleWindowFollowsAgainOnceTheServerIsBack()
{
    QFETCH(bool, restart);
    append(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(settings());
    VERIFY_NO_ERRORS(window);
    QString error;
    if (restart) {
        QVERIFY2(m_server.restart(&error), qPrintable(error));
    } else {
        QVERIFY2(m_server.stop(&error), qPrintable(error));
        bool back = false;
        // This guard belongs to the else block and acts at its end, or earlier if a check fails
        // within it, so that the shared server is running again for the tests after this one.
        const auto startAgain = qScopeGuard([this, &back] {
            QString ignored;
            if (!back)
                m_server.startAgain(&ignored);
        });
        // Said quietly while it is away, with no box, and the rows stay as they were.
        QTRY_VERIFY_WITH_TIMEOUT(
            waitingNoticeOf(window.form()).contains(QStringLiteral("was lost")), 30000);
        QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
        back = m_server.startAgain(&error);
        QVERIFY2(back, qPrintable(error));
    }
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(QStringLiteral("again")),
                             30000);
    // Added by another session after the reconnection: the window must not only be connected but
    // also watch for commits again, as nothing is clicked here.
    append(rowsOf({"Bob|41|Baker"}));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}), 30000);
    VERIFY_NO_ERRORS(window);
}

// The three -c commands run in one session, so the lock taken after BEGIN is held for as long as
// pg_sleep runs. EXCLUSIVE mode shuts out writers but lets plain reads through, so a window can
// still show its rows. The caller owns the process and later ends it with
// endTheSessionHoldingTheLock.
void ServerTest::holdAnExclusiveLockElsewhere(QProcess& locker)
{
    // Another session keeps every writer out for longer than any command waits.
    locker.start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                 {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                  QStringLiteral("-t"), QStringLiteral("-d"), m_server.connectionString(m_database),
                  QStringLiteral("-c"), QStringLiteral("BEGIN"), QStringLiteral("-c"),
                  QStringLiteral("LOCK TABLE table1 IN EXCLUSIVE MODE"), QStringLiteral("-c"),
                  QStringLiteral("SELECT pg_sleep(60)")});
    QVERIFY(locker.waitForStarted(10000));
    // A started psql does not yet hold the lock. The test goes on only when the server lists it as
    // granted; otherwise the window's insert could slip in ahead of it.
    const auto locked = [this] {
        QStringList rows;
        QString error;
        return m_server.psql(m_database,
                             QStringLiteral("SELECT 1 FROM pg_locks WHERE relation = "
                                            "'table1'::regclass AND mode = 'ExclusiveLock' AND "
                                            "granted"),
                             &rows, &error) &&
               !rows.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(locked(), 20000);
}

// Ends the session on the server's side, which rolls its transaction back and releases the lock;
// psql then loses its connection and exits. Waiting for the process keeps it from being destroyed
// while it still runs.
void ServerTest::endTheSessionHoldingTheLock(QProcess& locker)
{
    psql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE relation = "
                        "'table1'::regclass AND mode = 'ExclusiveLock'"));
    // The window handles its events while it waits, so the session may be seen gone already.
    QVERIFY(locker.state() == QProcess::NotRunning || locker.waitForFinished(20000));
}

void ServerTest::anotherSessionsLockFailsTheCommandInBoundedTime()
{
    append(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(settings());
    QProcess locker;
    holdAnExclusiveLockElsewhere(locker);
    // A failed check inside the helper has returned from the helper only. Without the lock, the
    // insert below would succeed and the failure reported would mislead.
    if (QTest::currentTestFailed())
        return;
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    const QList<DataError> errors = window.takeErrors();
    // SQLSTATE 55P03 says that a lock was not available: the wait was given up long before the
    // other session's sixty seconds were over.
    QCOMPARE(codes(errors), QStringLiteral("55P03"));
    QVERIFY(!errors.first().explanation().isEmpty());
    // Once the other session is gone, so is its lock.
    endTheSessionHoldingTheLock(locker);
    QDeadlineTimer deadline(30000);
    bool added = false;
    // The click is repeated until it brings no error or 30 s have passed, and it stops at the
    // first success, so Bob is added once. The errors of failed tries are taken away each time and
    // do not count against the test.
    while (!added && !deadline.hasExpired()) {
        window.click("Command1");
        added = window.takeErrors().isEmpty();
    }
    QVERIFY(added);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

void ServerTest::aWaitForAnotherSessionsLockCanBeCancelled()
{
    append(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(settings());
    QProcess locker;
    holdAnExclusiveLockElsewhere(locker);
    if (QTest::currentTestFailed())
        return;
    QString notice;
    // Runs while the window waits within perform, so it has to be in place before and to stay
    // alive during the click. The notice is read before Cancel is clicked, because the click may
    // replace its text.
    const WhileItWaits step([&] {
        notice = waitingNoticeOf(window.form());
        clickCancelOnTheNotice(window.form());
    });
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    QCOMPARE(notice, QStringLiteral("Waiting for the database server\u2026"));
    // The user asked for it: the notice says what stopped, and no error box follows.
    VERIFY_NO_ERRORS(window);
    QCOMPARE(waitingNoticeOf(window.form()),
             QStringLiteral("Cancelled 1 command; what was saved before stays."));
    endTheSessionHoldingTheLock(locker);
    // Read after the lock has been released, so an insert that was still waiting on the server in
    // spite of the cancel would show here.
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook"}));
    // The next command is not cancelled, and works.
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

void ServerTest::aStatementThatRunsTooLongIsStoppedAndReported()
{
    append(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(settings());
    // Another program's trigger makes an insert take longer than the server lets a statement run.
    psql(QStringLiteral("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                        "PERFORM pg_sleep(60); RETURN NEW; END $$; CREATE TRIGGER slow BEFORE "
                        "INSERT ON table1 FOR EACH ROW EXECUTE FUNCTION slow()"));
    // It is stopped after about 10 s.
    QElapsedTimer sincePress;
    sincePress.start();
    perform(window, {-1, rowsOf({"Bob", "41", "Baker"}), {}, "Command1"});
    const QList<DataError> errors = window.takeErrors();
    // Taken before the checks, so that their own time is not counted.
    const qint64 stoppedAfterMs = sincePress.elapsed();
    // SQLSTATE 57014 is the server's code for a cancelled statement. The trigger would sleep for
    // 60 s, so a time between 8 and 16 s shows that the limit ended it and not the trigger.
    QCOMPARE(codes(errors), QStringLiteral("57014"));
    QVERIFY2(stoppedAfterMs >= 8000 && stoppedAfterMs <= 16000,
             qPrintable(QStringLiteral("stopped after %1 ms").arg(stoppedAfterMs)));
    QVERIFY(!errors.first().explanation().isEmpty());
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook"}));
    // The window goes on once the trigger is gone.
    psql(QStringLiteral("DROP TRIGGER slow ON table1"));
    // The fields still hold Bob from the stopped try, and his single row afterwards shows that
    // nothing of that try was kept.
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(serverRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

// Provides a main with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(ServerTest)
#include "tst_server.moc"
