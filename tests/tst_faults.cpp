// Faults of the people list while the window is open. On a file: a file that cannot be written, a
// folder where no journal can be made, a full disk, a lock held by another program, the file
// deleted or replaced. On a throwaway PostgreSQL server, their counterparts: the role's rights to
// change rows taken away, a lock held by another session, the server stopped. Each command that
// writes fails with the engine's number and text, the window goes on, a command works again once
// the fault is gone, and nothing stored is damaged.
//
// The tests run as root, where chmod does not stop writes: an immutable file or folder (chattr
// +i), a read-only bind mount and a small tmpfs stand in for read-only files and full disks.
#include "DBGrid.h"
#include "Database.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "PostgresServer.h"
#include "RecordSource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <functional>

namespace {

// Undoes a fault when it goes out of scope, so that a failing test leaves no mount or immutable
// file behind.
class Undo
{
public:
    Undo() = default;
    ~Undo() { now(); }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void set(std::function<void()> undo) { m_undo = std::move(undo); }
    void now()
    {
        if (m_undo)
            std::exchange(m_undo, {})();
    }

private:
    std::function<void()> m_undo;
};

QStringList people()
{
    QStringList rows;
    for (int i = 0; i < 40; ++i)
        rows.append(QStringLiteral("Person%1|%2|Job%3").arg(i % 10).arg(20 + i).arg(i % 4));
    return rows;
}

// Fills the disk that holds the folder, until a write fails.
void fillDisk(const QString& folder)
{
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
}

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void commandsFailClearlyAndNothingIsDamaged_data();
    void commandsFailClearlyAndNothingIsDamaged();
    void readsGoOnWhenTheKeysCannotBeBroughtUpToDate();
    void valuesThatDoNotFitTheStatementFailBeforeItRuns_data();
    void valuesThatDoNotFitTheStatementFailBeforeItRuns();
};

void FaultsTest::commandsFailClearlyAndNothingIsDamaged_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("removable");
    // Faults of a file, its folder and its disk, and of SQLite's own limits: a server's storage
    // is its own, and the file-only faults have no counterpart there.
    const Engine file = Engine::File;
    PeopleStore::newRow(file, "file immutable") << QStringLiteral("file immutable") << true;
    PeopleStore::newRow(file, "folder immutable") << QStringLiteral("folder immutable") << true;
    PeopleStore::newRow(file, "folder on a read-only mount")
        << QStringLiteral("read-only mount") << true;
    PeopleStore::newRow(file, "disk full") << QStringLiteral("disk full") << true;
    PeopleStore::newRow(file, "page limit") << QStringLiteral("page limit") << true;
    PeopleStore::newRow(file, "locked by another program") << QStringLiteral("locked") << true;
    PeopleStore::newRow(file, "file deleted") << QStringLiteral("deleted") << false;
    const Engine server = Engine::Server;
    PeopleStore::newRow(server, "the role may no longer change rows")
        << QStringLiteral("rights taken") << true;
    PeopleStore::newRow(server, "locked by another session") << QStringLiteral("locked") << true;
    PeopleStore::newRow(server, "server stopped") << QStringLiteral("stopped") << true;
}

void FaultsTest::commandsFailClearlyAndNothingIsDamaged()
{
    QFETCH(Engine, engine);
    QFETCH(QString, fault);
    QFETCH(bool, removable);
    const QStringList stored = people();
    PeopleStore store(engine);
    VERIFY_READY(store);
    PeopleFile& file = store.file();
    Undo unmount; // undone after the window has closed the file
    if (fault == u"disk full") {
        // A small disk of its own for the folder.
        if (!runTool(QStringLiteral("mount"),
                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                      QStringLiteral("size=256k"), QStringLiteral("tmpfs"), file.folder()}))
            QSKIP("mounting a small tmpfs is not possible here");
        unmount.set([&file] { runTool(QStringLiteral("umount"), {file.folder()}); });
    }
    store.create(stored);
    const QStringList rowsBefore = store.rows();
    QString user;
    if (fault == u"rights taken") {
        // A clerk may change the rows of the list its owner's window made, until it may not.
        {
            PeopleWindow owner(store.settings());
        }
        user = QStringLiteral("clerk_") + store.database();
        store.execute(QStringLiteral("CREATE ROLE %1 LOGIN; GRANT SELECT, INSERT, UPDATE, DELETE "
                                     "ON table1 TO %1")
                          .arg(user));
    }
    auto window = std::make_unique<PeopleWindow>(store.settings(user));
    VERIFY_NO_ERRORS(*window);
    Undo undo; // undone before the window closes

    std::unique_ptr<ExclusiveLock> lock;
    if (fault == u"rights taken") {
        store.execute(QStringLiteral("REVOKE INSERT, UPDATE, DELETE ON table1 FROM %1").arg(user));
        undo.set([&store, &user] {
            store.execute(QStringLiteral("GRANT INSERT, UPDATE, DELETE ON table1 TO %1").arg(user));
        });
    } else if (fault == u"stopped") {
        QString error;
        QVERIFY2(store.server().stop(&error), qPrintable(error));
        undo.set([&store] {
            QString problem;
            QVERIFY2(store.server().startAgain(&problem), qPrintable(problem));
        });
    } else if (store.onServer() && fault == u"locked") {
        store.holdLock();
        undo.set([&store] { store.releaseLock(); });
    } else if (fault == u"file immutable") {
        if (!runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), file.path()}))
            QSKIP("chattr +i does not work on this file system");
        undo.set([&file] {
            runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), file.path()});
        });
    } else if (fault == u"folder immutable") {
        if (!runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), file.folder()}))
            QSKIP("chattr +i does not work on this file system");
        undo.set([&file] {
            runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), file.folder()});
        });
    } else if (fault == u"read-only mount") {
        // The open file stays writable; the folder, where the journal must be made, is not.
        if (!runTool(QStringLiteral("mount"),
                     {QStringLiteral("--bind"), file.folder(), file.folder()}))
            QSKIP("bind mounts are not possible here");
        undo.set([&file] { runTool(QStringLiteral("umount"), {file.folder()}); });
        QVERIFY(runTool(QStringLiteral("mount"),
                        {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), file.folder()}));
    } else if (fault == u"disk full") {
        fillDisk(file.folder());
        undo.set(
            [&file] { QFile::remove(QDir(file.folder()).filePath(QStringLiteral("filler"))); });
    } else if (fault == u"page limit") {
        const int pages = file.query(QStringLiteral("PRAGMA page_count")).value(0).toInt();
        window->form().Data1().Database().Execute(
            QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        undo.set([&window] {
            window->form().Data1().Database().Execute(
                QStringLiteral("PRAGMA max_page_count = 1073741823"));
        });
    } else if (fault == u"locked") {
        lock = std::make_unique<ExclusiveLock>(file.path());
        QVERIFY(lock->ok());
        undo.set([&lock] { lock.reset(); });
    } else if (fault == u"deleted") {
        QVERIFY(QFile::remove(file.path()));
    }

    // Every command that writes fails with the engine's number and text, and the window goes on.
    const QString longText(10000, u'w');
    const auto expectFailure = [&](const QString& what) {
        QTRY_VERIFY_WITH_TIMEOUT(!window->errors().isEmpty(), 15000);
        const QList<DataError> errors = window->takeErrors();
        for (const DataError& error : errors) {
            qInfo("%s: %s: %s", qPrintable(fault), qPrintable(what), qPrintable(error.message()));
            QVERIFY2(error.number() > 0, qPrintable(error.message()));
            QVERIFY(!error.description().isEmpty());
        }
    };
    window->type("Text1", longText);
    window->type("Text2", longText);
    window->type("Text3", longText);
    window->click("Command1");
    expectFailure(QStringLiteral("Add"));
    if (fault != u"locked") {
        // Waiting out another program's lock takes the full busy time; Add and Delete suffice.
        window->click("Command3");
        expectFailure(QStringLiteral("Edit More"));
        window->editCell(1, 0, longText, Qt::Key_Return);
        expectFailure(QStringLiteral("in-place edit"));
    }
    if (fault != u"page limit") {
        // Under a page limit, deleting needs no new page and may succeed.
        window->click("Command4");
        expectFailure(QStringLiteral("Delete"));
        if (fault != u"locked") {
            window->click("Command5");
            expectFailure(QStringLiteral("Delete All"));
        }
    }
    if (fault != u"locked") {
        // Reading either works, the grid showing what the window's file holds, or fails as
        // clearly (the engine cannot roll back a failed write on a file it cannot write, and the
        // program refuses a file that was moved).
        window->click("Command6");
        const QList<DataError> errors = window->takeErrors();
        if (errors.isEmpty()) {
            QStringList shown = window->gridRows();
            std::sort(shown.begin(), shown.end());
            QCOMPARE(shown, rowsBefore);
        }
        for (const DataError& error : errors) {
            qInfo("%s: Sort by name: %s", qPrintable(fault), qPrintable(error.message()));
            QVERIFY2(error.number() > 0, qPrintable(error.message()));
        }
    }

    // A read that went on without the keys' upkeep says so once, when the window next looks at
    // the file: as clearly as the rest.
    QTest::qWait(3 * RecordSource::watchIntervalMs);
    for (const DataError& error : window->takeErrors()) {
        qInfo("%s: upkeep: %s", qPrintable(fault), qPrintable(error.message()));
        QVERIFY2(error.number() > 0, qPrintable(error.message()));
    }

    if (removable) {
        // Once the fault is gone, the same window works again, and nothing was damaged.
        undo.now();
        QCOMPARE(store.rows(), rowsBefore);
        if (!store.onServer())
            QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
                     QStringList{QStringLiteral("ok")});
        window->type("Text1", QStringLiteral("After"));
        window->type("Text2", QStringLiteral("1"));
        window->type("Text3", QStringLiteral("Fixed"));
        window->click("Command1");
        VERIFY_NO_ERRORS(*window);
        QStringList expected = rowsBefore;
        expected.append(QStringLiteral("After|1|Fixed"));
        std::sort(expected.begin(), expected.end());
        QCOMPARE(store.rows(), expected);
        QStringList shown = window->gridRows();
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, expected);
        window.reset();
        if (!store.onServer())
            QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
                     QStringList{QStringLiteral("ok")});
    } else {
        // Nothing was written where nobody would find it; a restarted window starts anew.
        QVERIFY(!file.exists());
        window.reset();
        PeopleWindow restarted;
        QVERIFY(restarted.takeErrors().isEmpty());
        QCOMPARE(restarted.gridRows(), QStringList());
        restarted.type("Text1", QStringLiteral("After"));
        restarted.click("Command1");
        QVERIFY(restarted.takeErrors().isEmpty());
        QCOMPARE(file.rows(), QStringList{QStringLiteral("After||")});
    }
    // With the window closed, the small disk can go.
    undo.now();
    unmount.now();
}

void FaultsTest::readsGoOnWhenTheKeysCannotBeBroughtUpToDate()
{
    PeopleFile file;
    file.create(people());
    PeopleWindow window;
    QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
                 QStringList{QStringLiteral("40")});
    // No journal can be made in the folder: the window can no longer write the file, while
    // another program writes it with its journal in memory, and its triggers note the changes.
    Undo undo;
    QVERIFY2(runTool(QStringLiteral("chattr"), {QStringLiteral("+i"), file.folder()}),
             "chattr +i failed: the test needs root and a file system that keeps the attribute");
    undo.set([&file] { runTool(QStringLiteral("chattr"), {QStringLiteral("-i"), file.folder()}); });
    QVERIFY(runTool(QStringLiteral("sqlite3"),
                    {QStringLiteral("-cmd"), QStringLiteral("PRAGMA journal_mode = MEMORY"),
                     file.path(),
                     QStringLiteral("UPDATE Table1 SET Name = 'Zed' WHERE Name = 'Person1'")}));
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Changed")),
             QStringList{QStringLiteral("4")});

    window.type("Text4", QStringLiteral("zed"));
    window.click("Command8");
    QCOMPARE(window.gridRows().size(), 4);
    QTRY_COMPARE(window.errors().size(), 1);
    const DataError failure = window.errors().first();
    QVERIFY2(failure.description().contains(QStringLiteral("could not be brought up to date")),
             qPrintable(failure.message()));
    QVERIFY2(failure.number() > 0, qPrintable(failure.message()));
    // Said once, however many reads go on without the upkeep, which is tried again meanwhile.
    window.click("Command6");
    const QStringList sorted = window.gridNames();
    QCOMPARE(sorted.size(), 40);
    QCOMPARE(sorted.last(), QStringLiteral("Zed"));
    QTest::qWait(3 * RecordSource::watchIntervalMs);
    window.type("Text4", QStringLiteral("person1"));
    window.click("Command8");
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(window.errors().size(), 1);
    window.takeErrors();

    // Once the folder can be written again, the keys catch up by themselves.
    undo.now();
    QTRY_COMPARE_WITH_TIMEOUT(file.query(QStringLiteral("SELECT count(*) FROM People_Changed")),
                              QStringList{QStringLiteral("0")}, 15000);
    window.type("Text4", QStringLiteral("ZED"));
    window.click("Command8");
    QCOMPARE(window.gridRows().size(), 4);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("ok")});
}

void FaultsTest::valuesThatDoNotFitTheStatementFailBeforeItRuns_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("values");
    const QString insert = QStringLiteral("INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)");
    const QString select =
        QStringLiteral("SELECT Name FROM Table1 WHERE Age = ? AND Jop = ? AND Name <> ?");
    for (const Engine engine : PeopleStore::engines()) {
        for (const QString& statement : {insert, select}) {
            const QString kind = statement.section(u' ', 0, 0) + u' ';
            PeopleStore::newRow(engine, kind + QStringLiteral("one value short"))
                << statement << QVariantList{QStringLiteral("40"), QStringLiteral("Baker")};
            PeopleStore::newRow(engine, kind + QStringLiteral("one value too many"))
                << statement
                << QVariantList{QStringLiteral("40"), QStringLiteral("Baker"),
                                QStringLiteral("Ann"), QStringLiteral("extra")};
            PeopleStore::newRow(engine, kind + QStringLiteral("no value"))
                << statement << QVariantList{};
        }
    }
}

void FaultsTest::valuesThatDoNotFitTheStatementFailBeforeItRuns()
{
    QFETCH(Engine, engine);
    QFETCH(QString, statement);
    QFETCH(QVariantList, values);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|40|Baker"}));
    const QStringList rowsBefore = store.rows();
    PeopleWindow window(store.settings());
    VERIFY_NO_ERRORS(window);
    const Database& database = window.form().Data1().Database();
    try {
        if (statement.startsWith(u"SELECT"))
            database.select(statement, values);
        else
            database.Execute(statement, values);
        QFAIL("the statement ran");
    } catch (const DataError& error) {
        QVERIFY2(error.description().contains(statement), qPrintable(error.message()));
        QVERIFY2(error.description().contains(QStringLiteral("3 placeholders")),
                 qPrintable(error.message()));
        QVERIFY2(error.number() > 0, qPrintable(error.message()));
    }
    QCOMPARE(store.rows(), rowsBefore);
    // The connection goes on as before.
    database.Execute(statement.startsWith(u"SELECT") ? QStringLiteral("DELETE FROM Table1 WHERE "
                                                                      "Age = ? AND Jop = ? AND "
                                                                      "Name <> ?")
                                                     : statement,
                     {QStringLiteral("40"), QStringLiteral("Baker"), QStringLiteral("Ann")});
    VERIFY_NO_ERRORS(window);
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
