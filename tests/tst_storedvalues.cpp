// What other programs leave in the file, and what they do while the window is open: values that
// are not text, texts that are not valid UTF-8, a row at the largest rowid, a lock while the user
// scrolls, rows deleted under the grid, the people table dropped and made again. The window never
// changes a value the user did not change, never acts on another row than the one highlighted,
// and shows each row once.
#include "DBGrid.h"
#include "Form1.h"
#include "LongTextEditor.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <sqlite3.h>

namespace {

QModelIndex cell(PeopleWindow& window, int row, int column)
{
    return window.grid().model()->index(row, column);
}

// Double-clicks the cell and presses Enter, typing nothing: an editor that opened closes
// untouched. Whether an editor opened.
bool openAndCloseUntouched(PeopleWindow& window, int row, int column)
{
    DBGrid& grid = window.grid();
    const QModelIndex index = cell(window, row, column);
    grid.scrollTo(index);
    const QPoint centre = grid.visualRect(index).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centre);
    QWidget* focused = QApplication::focusWidget();
    const bool editorOpened = qobject_cast<QLineEdit*>(focused) && grid.isAncestorOf(focused);
    QTest::keyClick(focused, Qt::Key_Return);
    QTest::qWait(0);
    window.waitUntilIdle();
    return editorOpened;
}

QStringList thousandPeople()
{
    QStringList rows;
    const QStringList names{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid"),
                            QStringLiteral("Dan"), QStringLiteral("Eve")};
    for (int i = 0; i < 1000; ++i)
        rows.append(QStringLiteral("%1%2|%3|Job").arg(names.at(i % 5)).arg(i).arg(20 + i % 50));
    return rows;
}

} // namespace

class StoredValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void anUntouchedEditorLeavesEveryStoredValueAsItWas_data();
    void anUntouchedEditorLeavesEveryStoredValueAsItWas();
    void showsABinaryValueAsWhatItIs();
    void matchesAndEditsATextThatIsNotUtf8();
    void addShowsEveryRowWhenTheLargestRowidIsTaken();
    void theHighlightedRowBecomesCurrentOnceItCanBeRead();
    void showsEveryRowOnceAfterAnotherProgramDeletedSome();
    void goesOnWhenAnotherProgramDropsAndRemakesTheTable();
    void aCellEditAfterAFailedViewCommandShowsTheViewTheCommandSet();
    void showsTheStartOfAHugeValueAndEditsAllOfIt();
};

void StoredValuesTest::anUntouchedEditorLeavesEveryStoredValueAsItWas_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("stored"); // typeof and hex of the value
    QTest::addColumn<bool>("editable");
    // A binary value is not for typing over: no editor opens on it.
    QTest::newRow("blob") << QStringLiteral("x'00ff41'") << QStringLiteral("blob|00FF41") << false;
    QTest::newRow("integer") << QStringLiteral("42") << QStringLiteral("integer|3432") << true;
    QTest::newRow("real") << QStringLiteral("1.5") << QStringLiteral("real|312E35") << true;
    QTest::newRow("text not UTF-8")
        << QStringLiteral("CAST(x'41ff42' AS TEXT)") << QStringLiteral("text|41FF42") << true;
    QTest::newRow("NULL") << QStringLiteral("NULL") << QStringLiteral("null|") << true;
}

void StoredValuesTest::anUntouchedEditorLeavesEveryStoredValueAsItWas()
{
    QFETCH(QString, value);
    QFETCH(QString, stored);
    QFETCH(bool, editable);
    PeopleFile file;
    // Columns without a type keep what is stored in them as it is.
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name, Age, Jop); INSERT INTO Table1 VALUES "
                                "('Ann', '30', 'Cook'), ('Bob', '41', %1);")
                     .arg(value));
    PeopleWindow window;
    QCOMPARE(openAndCloseUntouched(window, 1, 2), editable);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT typeof(Jop), hex(Jop) FROM Table1 WHERE Name = "
                                       "'Bob'")),
             QStringList{stored});
}

void StoredValuesTest::showsABinaryValueAsWhatItIs()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    file.execute(QStringLiteral("UPDATE Table1 SET Jop = x'00010203FF'"));
    PeopleWindow window;
    const QModelIndex jop = cell(window, 0, 2);
    QCOMPARE(jop.data().toString(), QStringLiteral("(binary, 5 bytes)"));
    QVERIFY(jop.data(Recordset::SpecialValueRole).toBool());
    QVERIFY(!(jop.flags() & Qt::ItemIsEditable));
    QVERIFY(!cell(window, 0, 1).data(Recordset::SpecialValueRole).toBool());
    QVERIFY(cell(window, 0, 1).flags() & Qt::ItemIsEditable);
    // The rest of its row is still edited in place.
    window.editCell(0, 1, QStringLiteral("31"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT Age, hex(Jop) FROM Table1")),
             QStringList{QStringLiteral("31|00010203FF")});
}

void StoredValuesTest::matchesAndEditsATextThatIsNotUtf8()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES (CAST(x'41ff42' AS TEXT), '2', 'b'), "
                                "(CAST(x'41ff42' AS TEXT), '3', 'c')"));
    PeopleWindow window;
    // Shown with the invalid byte marked.
    QCOMPARE(cell(window, 1, 0).data().toString(), QStringLiteral("A\uFFFDB"));
    window.editCell(1, 1, QStringLiteral("22"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT hex(Name), Age FROM Table1 ORDER BY rowid")),
             QStringList({QStringLiteral("416E6E|30"), QStringLiteral("41FF42|22"),
                          QStringLiteral("41FF42|3")}));
    window.selectRow(2);
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), QStringList{QStringLiteral("Ann|30|Cook")});
}

void StoredValuesTest::addShowsEveryRowWhenTheLargestRowidIsTaken()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    file.execute(
        QStringLiteral("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES (9223372036854775807, "
                       "'Max', '1', 'x')"));
    PeopleWindow window;
    for (const char* name : {"Bea", "Cid", "Dan"}) {
        window.type("Text1", QString::fromLatin1(name));
        window.click("Command1");
        VERIFY_NO_ERRORS(window);
    }
    QCOMPARE(window.gridRows(),
             file.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 ORDER BY rowid")));
    QCOMPARE(window.gridRows().size(), 5);
}

void StoredValuesTest::theHighlightedRowBecomesCurrentOnceItCanBeRead()
{
    PeopleFile file;
    file.create(thousandPeople());
    PeopleWindow window;
    window.selectRow(0);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 0);
    {
        ExclusiveLock lock(file.path());
        QVERIFY(lock.ok());
        // Scrolling to rows not read yet meets the lock.
        window.grid().scrollTo(cell(window, 500, 0), QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(!window.errors().isEmpty(), 20000);
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().number(), SQLITE_BUSY);
        // A click while the file is still locked leaves the current record where it was; the
        // highlight stays where the user put it.
        window.selectRow(500);
        QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 0);
        QCOMPARE(window.currentRow(), 500);
        window.takeErrors();
    }
    // Once the row can be read it becomes the current record, without another click.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().Data1().Recordset().AbsolutePosition(), 500, 30000);
    QCOMPARE(window.currentRow(), 500);
    QCOMPARE(cell(window, 500, 0).data().toString(), QStringLiteral("Ann500"));
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE Name = 'Ann500'")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE Name = 'Ann0'")),
             QStringList{QStringLiteral("1")});
}

void StoredValuesTest::showsEveryRowOnceAfterAnotherProgramDeletedSome()
{
    PeopleFile file;
    file.create(thousandPeople());
    PeopleWindow window;
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE rowid <= 10"));
    // Reading on, without pressing a button: the first page not read yet notices the change.
    const QAbstractItemModel& model = *window.grid().model();
    for (int row = 0; row < model.rowCount(); ++row)
        model.index(row, 0).data();
    QTRY_COMPARE(model.rowCount(), 990);
    const QStringList shown = window.gridRows();
    QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), 990);
    QStringList sorted = shown;
    sorted.sort();
    QCOMPARE(sorted, file.rows());
    VERIFY_NO_ERRORS(window);
}

void StoredValuesTest::goesOnWhenAnotherProgramDropsAndRemakesTheTable()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
                 QStringList{QStringLiteral("2")});
    file.execute(QStringLiteral("DROP TABLE Table1"));
    // The window notices by itself and says so once; a command then says it again.
    QTRY_VERIFY_WITH_TIMEOUT(!window.errors().isEmpty(), 10000);
    window.waitUntilIdle();
    QTest::qWait(2 * RecordSource::watchIntervalMs);
    QCOMPARE(window.takeErrors().size(), 1);
    window.click("Command6");
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().description().contains(QStringLiteral("no such table")),
             qPrintable(errors.first().message()));
    // Made again, with other people in it, by another program that knows nothing of the keys.
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name, Age, Jop); INSERT INTO Table1 VALUES "
                                "('zoe', '1', 'a'), ('Bob', '2', 'b'), ('ann', '3', 'c');"));
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"ann|3|c", "Bob|2|b", "zoe|1|a"}));
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Al', '4', 'd')"));
    window.click("Command6");
    QCOMPARE(window.gridRows(), rowsOf({"Al|4|d", "ann|3|c", "Bob|2|b", "zoe|1|a"}));
    window.type("Text4", QStringLiteral("ANN"));
    window.click("Command8");
    QCOMPARE(window.gridRows(), rowsOf({"ann|3|c"}));
    VERIFY_NO_ERRORS(window);
}

void StoredValuesTest::aCellEditAfterAFailedViewCommandShowsTheViewTheCommandSet()
{
    PeopleFile file;
    file.create(rowsOf({"Cid|3|c", "Ann|1|a", "Bob|2|b"}));
    PeopleWindow window;
    window.form().Data1().setLive(false);
    {
        ExclusiveLock lock(file.path());
        QVERIFY(lock.ok());
        window.click("Command6");
        QCOMPARE(window.takeErrors().size(), 1);
    }
    // The grid still shows the whole table, while the sorted view is the one in force.
    QCOMPARE(window.gridRows(), rowsOf({"Cid|3|c", "Ann|1|a", "Bob|2|b"}));
    window.editCell(0, 1, QStringLiteral("33"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    // The reload after the edit shows the view the grid and the commands share from now on.
    QTRY_COMPARE(window.gridRows(), rowsOf({"Ann|1|a", "Bob|2|b", "Cid|33|c"}));
    QCOMPARE(file.query(QStringLiteral("SELECT Age FROM Table1 WHERE Name = 'Cid'")),
             QStringList{QStringLiteral("33")});
    // A command shows that view again after its change.
    window.type("Text1", QStringLiteral("Abe"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Abe||", "Ann|1|a", "Bob|2|b", "Cid|33|c"}));
}

void StoredValuesTest::showsTheStartOfAHugeValueAndEditsAllOfIt()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|52|Vet"}));
    file.execute(QStringLiteral("UPDATE Table1 SET Name = printf('%.*c', 1000000, 'n') WHERE "
                                "Age = '41'"));
    PeopleWindow window;
    const QModelIndex huge = cell(window, 1, 0);
    const QString shown = huge.data().toString();
    QCOMPARE(shown.size(), Recordset::shownCharacters + 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QVERIFY(huge.data(Qt::ToolTipRole).toString().contains(QStringLiteral("1000000")));
    // Rows keep the height of one line of text.
    DBGrid& grid = window.grid();
    QCOMPARE(grid.rowHeight(1), grid.rowHeight(0));
    // The keys move over it as over any other row.
    grid.setFocus();
    window.selectRow(0);
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_Up);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 1);
    // The editor has the whole value; what the user adds is kept with all of it.
    grid.setCurrentIndex(huge);
    QTest::keyClick(&grid, Qt::Key_F2);
    auto* editor = qobject_cast<LongTextEditor*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->value().size(), 1000000);
    // Its end arrives between the window's events, and the caret then goes after it.
    QTRY_VERIFY_WITH_TIMEOUT(editor->isComplete(), 60000);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor hands its text over at its next turn, and the write is a job of its own.
    QTest::qWait(0);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT length(Name), substr(Name, -2) FROM Table1 WHERE "
                                       "Age = '41'")),
             QStringList{QStringLiteral("1000001|n!")});
}

QTEST_MAIN(StoredValuesTest)
#include "tst_storedvalues.moc"
