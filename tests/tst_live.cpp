// The window follows what other programs and other windows commit to the file, by itself, in the
// view it shows, without disturbing the user: the current record, the rows on screen, the typed
// fields and an open editor stay as they were.
#include "DBGrid.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <sqlite3.h>

namespace {

// Generous: the window checks about twice a second.
constexpr int followsWithin = 10000;

QStringList people(int count)
{
    QStringList rows;
    for (int i = 0; i < count; ++i)
        rows.append(QStringLiteral("Person%1|%2|Job").arg(i, 4, 10, QChar(u'0')).arg(i));
    return rows;
}

int topRow(PeopleWindow& window)
{
    return window.grid().rowAt(0);
}

QString nameAt(PeopleWindow& window, int row)
{
    return window.grid().model()->index(row, 0).data().toString();
}

} // namespace

class LiveTest : public QObject
{
    Q_OBJECT

private slots:
    void showsAnotherProgramsChangesByItself_data();
    void showsAnotherProgramsChangesByItself();
    void twoWindowsOnOneFileShowEachOthersCommands();
    void keepsTheCurrentRecordTheTopRowAndTheTypedFields();
    void keepsAnOpenEditorWithItsText();
    void movesOnWhenTheCurrentRecordIsDeletedElsewhere();
    void waitsOutAFileLockedForAMomentWithoutAWord();
    void holdsNoLockWhileIdle();
    void leavesTheFileToOthersWhileKeyingALargeCommitOfAnotherProgram();
    void keysItsOwnLargeChangeWithTheCommand();
};

void LiveTest::showsAnotherProgramsChangesByItself_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("expected"); // the statement whose rows the grid must show
    QTest::newRow("whole table") << QString() << QString()
                                 << QStringLiteral("SELECT Name, Age, Jop FROM Table1 ORDER BY "
                                                   "rowid");
    QTest::newRow("sorted by name")
        << QStringLiteral("Command6") << QString()
        << QStringLiteral("SELECT Name, Age, Jop FROM Table1 ORDER BY lower(Name), rowid");
    QTest::newRow("search") << QStringLiteral("Command8") << QStringLiteral("ann")
                            << QStringLiteral("SELECT Name, Age, Jop FROM Table1 WHERE lower(Name) "
                                              "= 'ann' ORDER BY rowid");
}

void LiveTest::showsAnotherProgramsChangesByItself()
{
    QFETCH(QString, button);
    QFETCH(QString, search);
    QFETCH(QString, expected);
    PeopleFile file;
    file.create(rowsOf({"Tom|1|a", "Ann|2|b", "bob|3|c"}));
    PeopleWindow window;
    if (!search.isEmpty())
        window.type("Text4", search);
    if (!button.isEmpty())
        window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    // Another process, the sqlite3 tool, writes the file.
    QVERIFY(runTool(QStringLiteral("sqlite3"),
                    {file.path(), QStringLiteral("INSERT INTO Table1 VALUES ('ann', '4', 'd'), "
                                                 "('Al', '5', 'e'); UPDATE Table1 SET Name = 'ANN' "
                                                 "WHERE Name = 'bob'; DELETE FROM Table1 WHERE "
                                                 "Name = 'Tom';")}));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), file.query(expected), followsWithin);
    QCOMPARE(window.grid().model()->rowCount(), int(file.query(expected).size()));
    VERIFY_NO_ERRORS(window);
}

void LiveTest::twoWindowsOnOneFileShowEachOthersCommands()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow first;
    PeopleWindow second;
    second.click("Command6");
    first.type("Text1", QStringLiteral("Abe"));
    first.type("Text2", QStringLiteral("50"));
    first.type("Text3", QStringLiteral("Vet"));
    first.click("Command1");
    QTRY_COMPARE_WITH_TIMEOUT(second.gridRows(),
                              rowsOf({"Abe|50|Vet", "Ann|30|Cook", "Bob|41|Baker"}), followsWithin);
    first.selectRow(1); // Bob
    first.click("Command3");
    QTRY_COMPARE_WITH_TIMEOUT(second.gridRows(),
                              rowsOf({"Abe|50|Vet", "Abe|50|Vet", "Ann|30|Cook"}), followsWithin);
    first.selectRow(0);
    first.click("Command4");
    QTRY_COMPARE_WITH_TIMEOUT(second.gridRows(), rowsOf({"Abe|50|Vet", "Abe|50|Vet"}),
                              followsWithin);
    QCOMPARE(first.gridRows(), rowsOf({"Abe|50|Vet", "Abe|50|Vet"}));
    VERIFY_NO_ERRORS(first);
    VERIFY_NO_ERRORS(second);
}

void LiveTest::keepsTheCurrentRecordTheTopRowAndTheTypedFields()
{
    PeopleFile file;
    file.create(people(1000));
    PeopleWindow window;
    window.grid().scrollTo(window.grid().model()->index(300, 0), QAbstractItemView::PositionAtTop);
    window.selectRow(303);
    QCOMPARE(topRow(window), 300);
    window.type("Text1", QStringLiteral("half typed"));
    window.type("Text4", QStringLiteral("Person"));
    window.field("Text1").setFocus();
    // Rows before the screen go, rows after it come.
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE rowid <= 5; INSERT INTO Table1 VALUES "
                                "('Late', '1', 'x');"));
    QTRY_COMPARE_WITH_TIMEOUT(window.grid().model()->rowCount(), 996, followsWithin);
    QCOMPARE(nameAt(window, topRow(window)), QStringLiteral("Person0300"));
    QCOMPARE(topRow(window), 295);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 298);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Person0303"));
    QCOMPARE(window.currentRow(), 298);
    QCOMPARE(window.field("Text1").text(), QStringLiteral("half typed"));
    QCOMPARE(window.field("Text4").text(), QStringLiteral("Person"));
    QCOMPARE(QApplication::focusWidget(), &window.field("Text1"));
    VERIFY_NO_ERRORS(window);
}

void LiveTest::keepsAnOpenEditorWithItsText()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    const QPoint centre = grid.visualRect(grid.model()->index(1, 2)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centre);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    typeText(editor, QStringLiteral("s and Cooks"));
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Cid', '5', 'Vet')"));
    // Long enough for several checks of the file.
    QTest::qWait(4 * RecordSource::watchIntervalMs);
    QCOMPARE(QApplication::focusWidget(), editor);
    QCOMPARE(editor->text(), QStringLiteral("Bakers and Cooks"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor hands its text over at its next turn, and the write is a job of its own.
    QTest::qWait(0);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT Jop FROM Table1 WHERE Name = 'Bob'")),
             QStringList{QStringLiteral("Bakers and Cooks")});
    // Once the editor has closed, the other program's row shows.
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(),
                              rowsOf({"Ann|30|Cook", "Bob|41|Bakers and Cooks", "Cid|5|Vet"}),
                              followsWithin);
}

void LiveTest::movesOnWhenTheCurrentRecordIsDeletedElsewhere()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|1|a", "Bob|2|b", "Cid|3|c", "Dan|4|d"}));
    PeopleWindow window;
    window.selectRow(1);
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Bob'"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Ann|1|a", "Cid|3|c", "Dan|4|d"}),
                              followsWithin);
    // The row now at its place is current, and so is the last when it was the last.
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 1);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Cid"));
    window.selectRow(2);
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Dan'"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Ann|1|a", "Cid|3|c"}), followsWithin);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 1);
    QCOMPARE(window.currentRow(), 1);
    VERIFY_NO_ERRORS(window);
}

void LiveTest::waitsOutAFileLockedForAMomentWithoutAWord()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|1|a"}));
    PeopleWindow window;
    {
        file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Bob', '2', 'b')"));
        ExclusiveLock lock(file.path());
        QVERIFY(lock.ok());
        QTest::qWait(6 * RecordSource::watchIntervalMs);
        QCOMPARE(window.errors().size(), 0);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Ann|1|a", "Bob|2|b"}), followsWithin);
    VERIFY_NO_ERRORS(window);
}

void LiveTest::holdsNoLockWhileIdle()
{
    PeopleFile file;
    file.create(people(2000));
    PeopleWindow window;
    sqlite3* other = nullptr;
    QCOMPARE(
        sqlite3_open_v2(file.path().toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    // Another program gets the whole file again and again, waiting at most a moment: the
    // window's checks read a counter and let go at once.
    sqlite3_busy_timeout(other, 50);
    QElapsedTimer idle;
    idle.start();
    int attempts = 0;
    while (idle.elapsed() < 3 * RecordSource::watchIntervalMs) {
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        ++attempts;
        QTest::qWait(20);
    }
    sqlite3_close(other);
    QVERIFY(attempts > 10);
    VERIFY_NO_ERRORS(window);
}

void LiveTest::leavesTheFileToOthersWhileKeyingALargeCommitOfAnotherProgram()
{
    PeopleFile file;
    file.create();
    PeopleWindow window;
    QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = "
                                           "'People_Changed'")),
                 QStringList{QStringLiteral("1")});
    // Another program's commit of many rows, which its triggers note for the window to key.
    constexpr int added = 100000;
    file.appendGenerated(added);

    // Meanwhile a third program reads the file again and again, waiting a while at most for
    // each read (much less than keying all the rows in one transaction would hold the file).
    sqlite3* reader = nullptr;
    QCOMPARE(
        sqlite3_open_v2(file.path().toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    const auto closeReader = qScopeGuard([reader] { sqlite3_close(reader); });
    sqlite3_busy_timeout(reader, 1000);
    QStringList lockedOut;
    QSet<qint64> stillNoted;
    bool gridShowedTheRowsMeanwhile = false;
    QElapsedTimer spent;
    spent.start();
    for (;;) {
        sqlite3_stmt* read = nullptr;
        QCOMPARE(sqlite3_prepare_v2(reader,
                                    "SELECT (SELECT count(*) FROM Table1), (SELECT count(*) "
                                    "FROM People_Changed)",
                                    -1, &read, nullptr),
                 SQLITE_OK);
        const int stepped = sqlite3_step(read);
        const qint64 rows = sqlite3_column_int64(read, 0);
        const qint64 noted = sqlite3_column_int64(read, 1);
        sqlite3_finalize(read);
        if (stepped != SQLITE_ROW) {
            lockedOut.append(QString::fromUtf8(sqlite3_errmsg(reader)));
        } else {
            QCOMPARE(rows, qint64(added));
            if (noted == 0)
                break;
            if (noted < added)
                stillNoted.insert(noted);
            if (window.form().Data1().model().rowCount() == added && !nameAt(window, 0).isEmpty())
                gridShowedTheRowsMeanwhile = true;
        }
        QVERIFY2(spent.elapsed() < 300000, "the new rows were never all keyed");
        QTest::qWait(10);
    }
    QVERIFY2(lockedOut.isEmpty(), qPrintable(lockedOut.join(u'\n')));
    // The keys were made in several transactions, each seen by the reader as it committed.
    QVERIFY2(stillNoted.size() >= 2, qPrintable(QString::number(stillNoted.size())));
    QVERIFY(gridShowedTheRowsMeanwhile);
    // Every row has its key, and no key is left without its row.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 LEFT JOIN People_Keys ON "
                                       "people_row = Table1.rowid WHERE people_row IS NULL")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
             QStringList{QString::number(added)});
    VERIFY_NO_ERRORS(window);
}

void LiveTest::keysItsOwnLargeChangeWithTheCommand()
{
    // The program's own Delete All over many rows: its keys are made with the command, which the
    // user waits for anyway, not left to be worked off in the background for long after.
    PeopleFile file;
    file.create();
    file.appendGenerated(50000);
    PeopleWindow window;
    window.waitUntilIdle();
    window.form().Data1().setLive(false);
    window.click("Command5");
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Changed")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
             QStringList{QStringLiteral("0")});
}

QTEST_MAIN(LiveTest)
#include "tst_live.moc"
