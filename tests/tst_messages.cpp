// What the user is told when something outside the program goes wrong, and how the window gets
// going again: each failure says in plain words what happened and what to do, with the engine's
// number and text beneath; a file that could not be opened at start is opened at the next command.
#include "DBGrid.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace {

} // namespace

class MessagesTest : public QObject
{
    Q_OBJECT

private slots:
    void explainsEachFailureInPlainWords_data();
    void explainsEachFailureInPlainWords();
    void explainsAFolderWhereTheFileShouldBe();
    void opensTheFileAtTheNextCommandOnceItCanBe_data();
    void opensTheFileAtTheNextCommandOnceItCanBe();
};

void MessagesTest::explainsEachFailureInPlainWords_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("number"); // the engine's primary code
    QTest::addColumn<QString>("explanation");
    QTest::newRow("locked") << QStringLiteral("locked") << 5
                            << QStringLiteral("Simple.Mdb is locked by another program. Try again "
                                              "when it has finished.");
    QTest::newRow("read-only") << QStringLiteral("read-only") << 8
                               << QStringLiteral("Simple.Mdb can't be changed: the file or its "
                                                 "folder is read-only.");
    QTest::newRow("full") << QStringLiteral("full") << 13
                          << QStringLiteral("The disk is full. Make room on it, then try again.");
    QTest::newRow("view") << QStringLiteral("view") << 1
                          << QStringLiteral("This Table1 is a view, so its rows can't be changed "
                                            "here.");
}

void MessagesTest::explainsEachFailureInPlainWords()
{
    QFETCH(QString, fault);
    QFETCH(int, number);
    QFETCH(QString, explanation);
    PeopleFile file;
    if (fault == u"view")
        file.execute(QStringLiteral("CREATE TABLE People (Name, Age, Jop); INSERT INTO People "
                                    "VALUES ('Ann', '30', 'Cook'); CREATE VIEW Table1 AS SELECT "
                                    "* FROM People;"));
    else
        file.create(rowsOf({"Ann|30|Cook"}));
    auto window = std::make_unique<PeopleWindow>();
    VERIFY_NO_ERRORS(*window);
    QCOMPARE(window->gridRows(), rowsOf({"Ann|30|Cook"}));
    std::unique_ptr<ExclusiveLock> lock;
    if (fault == u"locked") {
        lock = std::make_unique<ExclusiveLock>(file.path());
        QVERIFY(lock->ok());
    } else if (fault == u"read-only") {
        // A file that is read-only when it is opened has its changing buttons off; one that can
        // no longer be written afterwards fails at the write. The connection is told to write
        // nothing more.
        window->form().Data1().Database().Execute(QStringLiteral("PRAGMA query_only = ON"));
    } else if (fault == u"full") {
        const QString pages = file.query(QStringLiteral("PRAGMA page_count")).value(0);
        window->form().Data1().Database().Execute(
            QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
    }
    window->type("Text1", QString(20000, u'n'));
    window->click("Command1");
    QTRY_VERIFY_WITH_TIMEOUT(!window->errors().isEmpty(), 20000);
    const QList<DataError> errors = window->takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().number() & 0xff, number);
    QCOMPARE(errors.first().explanation(), explanation);
    // The engine's own text stays with it, for the details.
    QVERIFY(!errors.first().description().isEmpty());
    QVERIFY(errors.first().message().startsWith(
        QStringLiteral("Error %1").arg(errors.first().number())));
    // Once the fault is gone the same command works.
    lock.reset();
    if (fault == u"full")
        window->form().Data1().Database().Execute(
            QStringLiteral("PRAGMA max_page_count = 1073741823"));
    if (fault == u"locked" || fault == u"full") {
        window->click("Command1");
        VERIFY_NO_ERRORS(*window);
        QCOMPARE(window->gridRows().size(), 2);
    }
}

void MessagesTest::explainsAFolderWhereTheFileShouldBe()
{
    PeopleFile file;
    QVERIFY(QDir(file.folder()).mkdir(QStringLiteral("Simple.Mdb")));
    PeopleWindow window;
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().explanation(),
             QStringLiteral("Simple.Mdb is a folder, not a database file."));
    QVERIFY(window.form().isVisible());
}

void MessagesTest::opensTheFileAtTheNextCommandOnceItCanBe_data()
{
    QTest::addColumn<bool>("folderInItsPlace"); // else locked by another program
    QTest::addColumn<QStringList>("rows");      // what the file then holds
    QTest::newRow("locked") << false << rowsOf({"Ann|30|Cook", "Bob|41|Baker"});
    // The folder taken away, the file is made anew.
    QTest::newRow("a folder in its place") << true << QStringList();
}

void MessagesTest::opensTheFileAtTheNextCommandOnceItCanBe()
{
    QFETCH(bool, folderInItsPlace);
    QFETCH(QStringList, rows);
    PeopleFile file;
    if (folderInItsPlace)
        QVERIFY(QDir(file.folder()).mkdir(QStringLiteral("Simple.Mdb")));
    else
        file.create(rows);
    std::unique_ptr<PeopleWindow> window;
    {
        std::unique_ptr<ExclusiveLock> lock;
        if (!folderInItsPlace) {
            lock = std::make_unique<ExclusiveLock>(file.path());
            QVERIFY(lock->ok());
        }
        window = std::make_unique<PeopleWindow>();
        const QList<DataError> errors = window->takeErrors();
        QCOMPARE(errors.size(), 1);
        if (!folderInItsPlace)
            QCOMPARE(errors.first().number() & 0xff, 5);
        QVERIFY(!window->form().Data1().isOpen());
        QCOMPARE(window->gridRows(), QStringList());
    }
    if (folderInItsPlace)
        QVERIFY(QDir(file.folder()).rmdir(QStringLiteral("Simple.Mdb")));
    // What kept the file from opening is gone: the next command opens it and does its work.
    window->click("Command9");
    VERIFY_NO_ERRORS(*window);
    QVERIFY(window->form().Data1().isOpen());
    QCOMPARE(window->gridRows(), rows);
    QCOMPARE(window->gridColumns(),
             QStringList({QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")}));
    window->type("Text1", QStringLiteral("Cid"));
    window->click("Command1");
    VERIFY_NO_ERRORS(*window);
    QCOMPARE(file.rows(), rows + rowsOf({"Cid||"}));
}

QTEST_MAIN(MessagesTest)
#include "tst_messages.moc"
