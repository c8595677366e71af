// In-place edits in the grid, on a file and on a database on a throwaway PostgreSQL server: an
// edit changes exactly the row edited, leaves a value alone that was not typed over, never lands
// on another row, is refused for a row another program changed or deleted meanwhile, and one that
// meets another program's lock is reported once. Every case runs on both engines.
#include "DBGrid.h"
#include "DataError.h"
#include "Form1.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

class InPlaceEditTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void editsExactlyOneRowInPlace_data();
    void editsExactlyOneRowInPlace();
    void leavesANullAloneWhenItsEditorClosesUntouched_data();
    void leavesANullAloneWhenItsEditorClosesUntouched();
    void anEditorNeverWritesToARecordThatMovedUnderIt_data();
    void anEditorNeverWritesToARecordThatMovedUnderIt();
    void refusesAnEditOfARowChangedMeanwhile_data();
    void refusesAnEditOfARowChangedMeanwhile();
    void reportsAFailedCellEditOnceAndKeepsTheRows_data();
    void reportsAFailedCellEditOnceAndKeepsTheRows();
};

void InPlaceEditTest::editsExactlyOneRowInPlace_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("commitKey");
    QTest::addColumn<QStringList>("expected");
    const QStringList people{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")};
    const QString longText(40000, u'x');
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "name, Enter")
            << people << 1 << 0 << QStringLiteral("Rob") << int(Qt::Key_Return)
            << QStringList{QStringLiteral("Ann|30|Cook"), QStringLiteral("Rob|41|Baker")};
        PeopleStore::newRow(engine, "job, a click elsewhere")
            << people << 1 << 2 << QStringLiteral("Chef") << PeopleWindow::commitByClickingElsewhere
            << QStringList{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Chef")};
        PeopleStore::newRow(engine, "age, Tab")
            << people << 0 << 1 << QStringLiteral("31") << int(Qt::Key_Tab)
            << QStringList{QStringLiteral("Ann|31|Cook"), QStringLiteral("Bob|41|Baker")};
        PeopleStore::newRow(engine, "one of two identical rows")
            << QStringList{QStringLiteral("Ann|30|Cook"), QStringLiteral("Ann|30|Cook")} << 1 << 2
            << QStringLiteral("Chef") << int(Qt::Key_Enter)
            << QStringList{QStringLiteral("Ann|30|Chef"), QStringLiteral("Ann|30|Cook")};
        PeopleStore::newRow(engine, "apostrophe")
            << people << 0 << 0 << QStringLiteral("O'Neil") << int(Qt::Key_Return)
            << QStringList{QStringLiteral("Bob|41|Baker"), QStringLiteral("O'Neil|30|Cook")};
        PeopleStore::newRow(engine, "non-ASCII")
            << people << 0 << 0 << QStringLiteral("Zoë Ærø Ψ") << int(Qt::Key_Return)
            << QStringList{QStringLiteral("Bob|41|Baker"), QStringLiteral("Zoë Ærø Ψ|30|Cook")};
        PeopleStore::newRow(engine, "empty")
            << people << 1 << 2 << QString() << int(Qt::Key_Return)
            << QStringList{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|")};
        PeopleStore::newRow(engine, "long text")
            << people << 1 << 0 << longText << int(Qt::Key_Return)
            << QStringList{QStringLiteral("Ann|30|Cook"), longText + QStringLiteral("|41|Baker")};
    }
}

void InPlaceEditTest::editsExactlyOneRowInPlace()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, rows);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(int, commitKey);
    QFETCH(QStringList, expected);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rows);
    PeopleWindow window(store.settings());
    window.editCell(row, column, text, commitKey);
    VERIFY_NO_ERRORS(window);
    QTRY_COMPARE(store.rows(), expected);
    // A file stores the typed values as text (a server's text columns hold nothing else).
    if (!store.onServer())
        QCOMPARE(store.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE typeof(Jop) <> "
                                            "'text' OR typeof(Name) <> 'text'")),
                 QStringList{QStringLiteral("0")});
    // The grid shows what the table holds, the edited record still current.
    QStringList shown = window.gridRows();
    std::sort(shown.begin(), shown.end());
    QCOMPARE(shown, expected);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), row);
}

void InPlaceEditTest::leavesANullAloneWhenItsEditorClosesUntouched_data()
{
    PeopleStore::engineRows();
}

void InPlaceEditTest::leavesANullAloneWhenItsEditorClosesUntouched()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({QStringLiteral("<NULL>|30|Cook")});
    PeopleWindow window(store.settings());
    window.editCell(0, 0, QString(), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList{QStringLiteral("<NULL>|30|Cook")});
    // Typing a value does replace it.
    window.editCell(0, 0, QStringLiteral("Ann"), Qt::Key_Return);
    QTRY_COMPARE(store.rows(), QStringList{QStringLiteral("Ann|30|Cook")});
    VERIFY_NO_ERRORS(window);
}

void InPlaceEditTest::anEditorNeverWritesToARecordThatMovedUnderIt_data()
{
    PeopleStore::engineRows();
}

void InPlaceEditTest::anEditorNeverWritesToARecordThatMovedUnderIt()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                  QStringLiteral("Cid|52|Pilot")});
    PeopleWindow window(store.settings());
    window.click("Command6"); // Sort by name
    DBGrid& grid = window.grid();
    const QPoint cell = grid.visualRect(grid.model()->index(0, 0)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    typeText(QApplication::focusWidget(), QStringLiteral("Zed"));
    // Tab writes Zed, who moves to the end, and opens the next cell's editor on the first row,
    // Zed's Age, where Bob will be; a quick typist types into it before the grid has reloaded.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), '7');
    QTRY_COMPARE(window.gridNames(), QStringList({QStringLiteral("Bob"), QStringLiteral("Cid"),
                                                  QStringLiteral("Zed")}));
    QCoreApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    window.waitUntilIdle();
    // What was typed for Zed lands on Zed, the record the editor was opened on, never on Bob.
    QCOMPARE(store.rows(),
             QStringList({QStringLiteral("Bob|41|Baker"), QStringLiteral("Cid|52|Pilot"),
                          QStringLiteral("Zed|7|Cook")}));
    VERIFY_NO_ERRORS(window);
}

void InPlaceEditTest::refusesAnEditOfARowChangedMeanwhile_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("changed");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "another cell of the row")
            << QStringLiteral("UPDATE Table1 SET Age = '42' WHERE Name = 'Bob'")
            << rowsOf({"Ann|30|Cook", "Bob|42|Baker"});
        // The other program's value of the very cell edited is not overwritten either.
        PeopleStore::newRow(engine, "the cell edited")
            << QStringLiteral("UPDATE Table1 SET Name = 'Bobby' WHERE Name = 'Bob'")
            << rowsOf({"Ann|30|Cook", "Bobby|41|Baker"});
    }
}

void InPlaceEditTest::refusesAnEditOfARowChangedMeanwhile()
{
    QFETCH(Engine, engine);
    QFETCH(QString, change);
    QFETCH(QStringList, changed);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    PeopleWindow window(store.settings());
    // Not following the other program, the window still shows the row as it was.
    window.form().Data1().setLive(false);
    store.execute(change);
    window.editCell(1, 0, QStringLiteral("Rob"), Qt::Key_Return);
    QTRY_COMPARE(window.errors().size(), 1);
    QList<DataError> errors = window.takeErrors();
    QVERIFY2(errors.first().message().contains(QStringLiteral("changed")),
             qPrintable(errors.first().message()));
    QCOMPARE(store.rows(), changed);
    // The refusal reloads: the grid shows the row as it is now.
    QTRY_COMPARE(window.gridRows(), changed);
    // What was typed is not lost: the cell's editor is open again with it, to retry or copy.
    QTRY_VERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QCOMPARE(editor->text(), QStringLiteral("Rob"));
    QTest::keyClick(editor, Qt::Key_Escape);
    window.waitUntilIdle();
    QCOMPARE(store.rows(), changed);

    // A row deleted meanwhile is not written either.
    store.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Ann'"));
    window.editCell(0, 2, QStringLiteral("Chef"), Qt::Key_Return);
    QTRY_COMPARE(window.errors().size(), 1);
    window.takeErrors();
    QCOMPARE(store.rows(), changed.mid(1));
    QTRY_COMPARE(window.gridRows(), changed.mid(1));
}

void InPlaceEditTest::reportsAFailedCellEditOnceAndKeepsTheRows_data()
{
    PeopleStore::engineRows();
}

void InPlaceEditTest::reportsAFailedCellEditOnceAndKeepsTheRows()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window(store.settings());
    const QStringList before = window.gridRows();
    // Readers are kept out too, so that a reload after the failure would fail as well.
    store.holdLock(PeopleStore::Lock::Everyone);
    window.editCell(1, 1, QStringLiteral("42"), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!window.errors().isEmpty(), 20000);
    // Nothing else follows: no reload that meets the lock again.
    window.waitUntilIdle();
    QTest::qWait(300);
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(store.isLockError(errors.first()), qPrintable(errors.first().message()));
    QCOMPARE(window.gridRows(), before);
    store.releaseLock();
    QCOMPARE(store.rows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")}));
    // Once the lock is gone the same edit works.
    window.editCell(1, 1, QStringLiteral("42"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|42|Baker")}));
}

QTEST_MAIN(InPlaceEditTest)
#include "tst_inplaceedit.moc"
