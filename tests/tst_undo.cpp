// Undo and redo of the window's changes, driven through the real window over a real file and over
// a database on a throwaway PostgreSQL server: each check reads what the table holds afterwards,
// the rows' identities and the types of their values included.
#include "ChangeNotice.h"
#include "DBGrid.h"
#include "DataError.h"
#include "Form1.h"
#include "GridMenu.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "PostgresServer.h"
#include "RecordSource.h"
#include "WaitingNotice.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace {

// Takes the list by value, so the caller's own list keeps its order. It lets the grid's rows,
// which come in the order of the view, be compared with the store's without the order counting.
QStringList sorted(QStringList rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// value() gives an empty string for a place past the end of the list instead of failing, so a
// short list types empty text into the remaining fields and leaves nothing from an earlier action
// in them.
void typeFields(PeopleWindow& window, const QStringList& fields)
{
    window.type("Text1", fields.value(0));
    window.type("Text2", fields.value(1));
    window.type("Text3", fields.value(2));
}

// The keys, pressed where the user last was: in the grid.
void undoKey(PeopleWindow& window)
{
    window.pressInGrid(Qt::Key_Z, Qt::ControlModifier);
}

// Redo has two shortcuts, Ctrl+Y and Ctrl+Shift+Z. The first test takes the choice from its data
// rows, so both are pressed there; calls that leave withY out use Ctrl+Shift+Z.
void redoKey(PeopleWindow& window, bool withY = false)
{
    if (withY)
        window.pressInGrid(Qt::Key_Y, Qt::ControlModifier);
    else
        window.pressInGrid(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
}

// A notice that does not exist and one that is hidden both give an empty string, so a test can
// wait for a text to appear, or check that it is gone, with one comparison. isVisible() is also
// false while a window above the notice is hidden.
QString changeNoticeOf(Form1& form)
{
    auto* notice = form.findChild<ChangeNotice*>(QStringLiteral("ChangeNotice"));
    return notice && notice->isVisible() ? notice->text() : QString();
}

// What the user does to change the table in one of the ways that can be undone.
enum class Action { Add, Edit, EditMore, Delete, DeleteAll, CellEdit };

// Makes one change the way a user would and returns once the window is idle, so the caller can
// read the table straight away. Rows are picked by their place in the grid, not by name: which
// person is hit depends on what the test created and on the actions before. Errors are left for
// the caller to check.
void act(PeopleWindow& window, Action action)
{
    switch (action) {
    case Action::Add:
        typeFields(window, {text("Dora"), QStringLiteral("7"), QStringLiteral("Vet")});
        window.click("Command1");
        break;
    case Action::Edit:
        // The empty Name is typed on purpose: Edit takes it as a value and empties the names it
        // matches, rather than leaving that column alone.
        window.selectRow(0);
        typeFields(window, {QString(), QStringLiteral("31"), QStringLiteral("Chef")});
        window.click("Command2");
        break;
    case Action::EditMore:
        window.selectRow(1);
        typeFields(window, {text("Zoë"), QStringLiteral("99"), QStringLiteral("Zoo")});
        window.click("Command3");
        break;
    case Action::Delete:
        window.selectRow(0);
        window.click("Command4");
        break;
    case Action::DeleteAll:
        window.click("Command5");
        break;
    case Action::CellEdit:
        // Changes the one cell in the third column of the second row, leaving other rows of the
        // same name as they are.
        window.editCell(1, 2, QStringLiteral("Pilot"), Qt::Key_Return);
        break;
    }
    window.waitUntilIdle();
}

// The transactions that every connection opened while it lives commits, as the window's are.
class Commits
{
public:
    // SQLite runs a registered entry point for connections opened from then on, in the whole
    // process. The object must therefore exist before the window under test opens its file; a
    // connection that was already open would not be counted. The cast is there because the call
    // takes a function without parameters, though SQLite calls it with the three that watch has.
    Commits() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    // Stops the watching of later connections. A connection that already has the hook keeps it
    // until it closes, which does no harm because the hook touches only the static counter.
    ~Commits() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    // A copy would cancel the registration when it went away, while the first object still counted
    // on it.
    Commits(const Commits&) = delete;
    Commits& operator=(const Commits&) = delete;
    // Reads and clears in one step, so a commit on another thread falls either into this count or
    // into the next, and is never dropped between the two.
    static int take() { return count.exchange(0); }

private:
    // Runs while a connection is being opened. Any result but SQLITE_OK would make that opening
    // fail.
    static int watch(sqlite3* connection, const char**, const sqlite3_api_routines*)
    {
        // A connection has room for one commit hook; setting another on it later would replace
        // this one and end the counting there.
        sqlite3_commit_hook(connection, &noteCommit, nullptr);
        return SQLITE_OK;
    }
    static int noteCommit(void*)
    {
        ++count;
        // Zero lets the commit go on; anything else would make SQLite roll the transaction back.
        return 0;
    }
    // Static because the hook is a plain C callback with no object passed to it, and atomic
    // because it runs on whichever thread commits, which need not be the one that calls take().
    static inline std::atomic<int> count = 0;
};

} // namespace

// Lets Action be stored in the test data tables and fetched from them. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace and ahead of the first use.
Q_DECLARE_METATYPE(Action)

class UndoTest : public QObject
{
    Q_OBJECT

private slots:
    // The server is started once for all the tests here and stopped after the last, rather than
    // for every data row.
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void undoPutsBackExactlyWhatEachChangeDidAndRedoDoesItAgain_data();
    void undoPutsBackExactlyWhatEachChangeDidAndRedoDoesItAgain();
    void aChainOfUndosAndRedosWalksTheHistory_data();
    void aChainOfUndosAndRedosWalksTheHistory();
    void undoIsRefusedOverSomeoneElsesChange_data();
    void undoIsRefusedOverSomeoneElsesChange();
    void theNoticeSaysWhatWasDoneAndItsButtonUndoesIt_data();
    void theNoticeSaysWhatWasDoneAndItsButtonUndoesIt();
    void ctrlZInATextFieldUndoesItsTypingOnly_data();
    void ctrlZInATextFieldUndoesItsTypingOnly();
    void theGridMenuNamesWhatWillBeUndone_data();
    void theGridMenuNamesWhatWillBeUndone();
    void undoOfDeleteAllOnALargeTableBringsEveryRowBack_data();
    void undoOfDeleteAllOnALargeTableBringsEveryRowBack();
    void nothingOfTheHistoryIsInTheFile();
    void eachChangeAndItsUndoWriteTheFileOnce_data();
    void eachChangeAndItsUndoWriteTheFileOnce();
    void aHistoryLostWithTheServersConnectionIsSaidOnce();
};

void UndoTest::undoPutsBackExactlyWhatEachChangeDidAndRedoDoesItAgain_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("redoWithY");
    // The last column alternates between the actions, so each engine sees Ctrl+Shift+Z redo the
    // Add, Edit More and Delete All, and Ctrl+Y redo the Edit, Delete and cell edit.
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "Add") << Action::Add << false;
        PeopleStore::newRow(engine, "Edit") << Action::Edit << true;
        PeopleStore::newRow(engine, "Edit More") << Action::EditMore << false;
        PeopleStore::newRow(engine, "Delete") << Action::Delete << true;
        PeopleStore::newRow(engine, "Delete All") << Action::DeleteAll << false;
        PeopleStore::newRow(engine, "cell edit") << Action::CellEdit << true;
    }
}

void UndoTest::undoPutsBackExactlyWhatEachChangeDidAndRedoDoesItAgain()
{
    QFETCH(Engine, engine);
    QFETCH(Action, action);
    QFETCH(bool, redoWithY);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // Another program's values of other types, a NULL among them, and names that match only
    // with letter case ignored.
    store.create({text("Ann|30|Cook"), text("bob|<NULL>|Baker"), text("ANN|30|Smith"),
                  text("Bob|25|<NULL>")});
    // For the file only, since rowid and the blob literal belong to SQLite. Row 1 gets the number
    // 30 where row 3 keeps its text, row 3 a blob and row 4 the real 2.5: an undo that wrote
    // values back as text would show in the stored rows.
    if (!store.onServer())
        store.execute(QStringLiteral("UPDATE Table1 SET Age = 30 WHERE rowid = 1; UPDATE Table1 "
                                     "SET Jop = x'00ff' WHERE rowid = 3; UPDATE Table1 SET Age = "
                                     "2.5 WHERE rowid = 4"));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    const QStringList before = store.storedRows();
    act(window, action);
    VERIFY_NO_ERRORS(window);
    const QStringList after = store.storedRows();
    // Without this, an action that did nothing would let all the comparisons below pass.
    QVERIFY(after != before);

    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), before);
    redoKey(window, redoWithY);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), after);
    // The second undo shows that a redo leaves behind what is needed to undo it again, not just
    // the right rows.
    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), before);
    QCOMPARE(window.gridRows().size(), before.size());
}

void UndoTest::aChainOfUndosAndRedosWalksTheHistory_data()
{
    PeopleStore::engineRows();
}

void UndoTest::aChainOfUndosAndRedosWalksTheHistory()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({text("Ann|30|Cook"), text("Bob|25|Baker"), text("Cid|40|Smith")});
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    // states.at(n) is the table after n changes: 0 is the start, 1 follows the Add, 2 the Delete,
    // 3 the Edit More and 4 the cell edit.
    QList<QStringList> states{store.storedRows()};
    for (const Action action : {Action::Add, Action::Delete, Action::EditMore, Action::CellEdit}) {
        act(window, action);
        VERIFY_NO_ERRORS(window);
        states.append(store.storedRows());
    }
    // Back to the start, one step at a time, then forward again, then back halfway and a new
    // change, which ends what could be done again.
    for (qsizetype state = states.size() - 2; state >= 0; --state) {
        undoKey(window);
        VERIFY_NO_ERRORS(window);
        QCOMPARE(store.storedRows(), states.at(state));
    }
    // One undo more than there were changes: at the start of the history the key must leave the
    // table as it is.
    undoKey(window);
    QCOMPARE(store.storedRows(), states.first());
    for (qsizetype state = 1; state < states.size(); ++state) {
        redoKey(window);
        VERIFY_NO_ERRORS(window);
        QCOMPARE(store.storedRows(), states.at(state));
    }
    // Two steps back from state 4 is state 2, with the Edit More and the cell edit waiting to be
    // redone.
    undoKey(window);
    undoKey(window);
    QCOMPARE(store.storedRows(), states.at(2));
    act(window, Action::DeleteAll);
    QVERIFY(store.rows().isEmpty());
    // The Delete All ended what could be redone, so this key must not bring the Edit More back;
    // the undo after it takes back the Delete All and lands on state 2 again.
    redoKey(window);
    QVERIFY(store.rows().isEmpty());
    undoKey(window);
    QCOMPARE(store.storedRows(), states.at(2));
    VERIFY_NO_ERRORS(window);
}

void UndoTest::undoIsRefusedOverSomeoneElsesChange_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("meddling");
    QTest::addColumn<QString>("putBack");
    for (const Engine engine : PeopleStore::engines()) {
        // Edit More made Bob's rows Zoë|99|Zoo; another program changes one of them.
        PeopleStore::newRow(engine, "a changed row")
            << QStringLiteral("UPDATE Table1 SET Jop = 'Other' WHERE Jop = 'Zoo' AND Age = '99' "
                              "AND Name <> 'x'")
            << QStringLiteral("UPDATE Table1 SET Jop = 'Zoo' WHERE Jop = 'Other'");
        // No putBack here, so the test ends once the refusal has been checked.
        PeopleStore::newRow(engine, "a deleted row")
            << QStringLiteral("DELETE FROM Table1 WHERE Jop = 'Zoo'") << QString();
    }
}

void UndoTest::undoIsRefusedOverSomeoneElsesChange()
{
    QFETCH(Engine, engine);
    QFETCH(QString, meddling);
    QFETCH(QString, putBack);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({text("Ann|30|Cook"), text("Bob|25|Baker"), text("Cid|40|Smith")});
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QStringList before = store.storedRows();
    act(window, Action::EditMore);
    VERIFY_NO_ERRORS(window);
    store.execute(meddling);
    // Once the window follows the other program's change, and has brought what it keeps beside
    // the rows up to date with it, the file holds still.
    QTRY_COMPARE_WITH_TIMEOUT(sorted(window.gridRows()), store.rows(), PeopleWindow::busyLimitMs);
    window.waitUntilIdle();
    // The whole content is kept, not just the rows, so a refused undo that wrote anything and took
    // it back by another write could show as well.
    const QByteArray meddled = store.snapshot();
    undoKey(window);
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    // The message calls the row Bob, the name it had before the change, although the Edit More has
    // since renamed it to Zoë.
    QVERIFY2(errors.first().message().contains(
                 QStringLiteral("Bob's row was changed or deleted by someone else since; nothing "
                                "was undone.")),
             qPrintable(errors.first().message()));
    QCOMPARE(store.snapshot(), meddled);
    // The history is as it was: once the row is as the change left it, the undo goes through.
    QCOMPARE(window.form().undoAction().text(), QStringLiteral("Undo Edit More"));
    if (putBack.isEmpty())
        return;
    store.execute(putBack);
    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), before);
}

void UndoTest::theNoticeSaysWhatWasDoneAndItsButtonUndoesIt_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("name");
    // The expected counts follow from the four rows the test creates. Row 0 is Ann|30|Cook: Delete
    // matches Ann and ANN with case ignored, which makes 2 rows. Edit matches each column on its
    // own: 2 names, 2 ages of 30, and 1 Cook. Edit More starts from bob in row 1 and reaches Bob
    // too, so 2 rows.
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "Delete")
            << Action::Delete << text("Deleted 2 rows named Ann.") << QStringLiteral("Delete");
        PeopleStore::newRow(engine, "Delete All")
            << Action::DeleteAll << QStringLiteral("Deleted all 4 rows.")
            << QStringLiteral("Delete All");
        // The Name field is empty: the notice shows how far the Edit reached.
        PeopleStore::newRow(engine, "Edit")
            << Action::Edit << QStringLiteral("2 Names emptied, 2 Ages changed, 1 Jop changed.")
            << QStringLiteral("Edit");
        PeopleStore::newRow(engine, "Edit More")
            << Action::EditMore << QStringLiteral("Changed 2 rows.") << QStringLiteral("Edit More");
        PeopleStore::newRow(engine, "Add")
            << Action::Add << text("Added Dora.") << QStringLiteral("Add");
    }
}

void UndoTest::theNoticeSaysWhatWasDoneAndItsButtonUndoesIt()
{
    QFETCH(Engine, engine);
    QFETCH(Action, action);
    QFETCH(QString, said);
    QFETCH(QString, name);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(
        {text("Ann|30|Cook"), text("bob|25|Baker"), text("ANN|30|Smith"), text("Bob|40|Vet")});
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QStringList before = store.storedRows();
    act(window, action);
    VERIFY_NO_ERRORS(window);
    const QStringList after = store.storedRows();
    QTRY_COMPARE_WITH_TIMEOUT(changeNoticeOf(window.form()), said, PeopleWindow::busyLimitMs);
    // Looked up once and used to the end: the same button offers Undo first and Redo afterwards,
    // so its text is checked before each press.
    auto* button = window.form().findChild<QPushButton*>(QStringLiteral("ChangeUndo"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Undo"));
    QTest::mouseClick(button, Qt::LeftButton);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), before);
    // Then the notice says what was undone, and its button does it again.
    QTRY_COMPARE_WITH_TIMEOUT(changeNoticeOf(window.form()),
                              QStringLiteral("Undone: %1.").arg(name), PeopleWindow::busyLimitMs);
    QCOMPARE(button->text(), QStringLiteral("Redo"));
    QTest::mouseClick(button, Qt::LeftButton);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), after);
    QTRY_COMPARE_WITH_TIMEOUT(changeNoticeOf(window.form()),
                              QStringLiteral("Redone: %1.").arg(name), PeopleWindow::busyLimitMs);
    // The next command takes the notice away.
    window.click("Command9");
    window.waitUntilIdle();
    QCOMPARE(changeNoticeOf(window.form()), QString());
}

void UndoTest::ctrlZInATextFieldUndoesItsTypingOnly_data()
{
    PeopleStore::engineRows();
}

void UndoTest::ctrlZInATextFieldUndoesItsTypingOnly()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({text("Ann|30|Cook")});
    PeopleWindow window(store.settings());
    act(window, Action::Add);
    const QStringList added = store.storedRows();
    QLineEdit& name = window.field("Text1");
    // The Add leaves Dora in the field, and focusing it this way selects nothing, so the typed
    // letters are appended to give Doraxyz.
    name.setFocus();
    QTest::keyClicks(&name, QStringLiteral("xyz"));
    QCOMPARE(name.text(), text("Doraxyz"));
    QTest::keyClick(&name, Qt::Key_Z, Qt::ControlModifier);
    window.waitUntilIdle();
    // How much of the typing one press takes back is the line edit's own affair. What matters is
    // that the text changed and the added row is still in the table.
    QVERIFY(name.text() != text("Doraxyz"));
    QCOMPARE(store.storedRows(), added);
    // In a cell's editor too the keys are the editor's.
    DBGrid& grid = window.grid();
    grid.setFocus();
    grid.setCurrentIndex(grid.model()->index(0, 2));
    QTest::keyClick(&grid, Qt::Key_F2);
    // The editor is looked up a single time; the wait on the next line is for it to become
    // visible, not for it to be created.
    QLineEdit* editor = grid.findChild<QLineEdit*>();
    QTRY_VERIFY(editor && editor->isVisible());
    QTest::keyClicks(editor, QStringLiteral("ing"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    // Escape gives up the edit, so nothing of it is written. Had Ctrl+Z reached the window instead
    // of the editor, Dora would be missing from the rows compared below.
    QTest::keyClick(editor, Qt::Key_Escape);
    window.waitUntilIdle();
    QCOMPARE(store.storedRows(), added);
    // In the grid, the same key undoes the Add.
    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList{text("Ann|30|Cook")});
}

void UndoTest::theGridMenuNamesWhatWillBeUndone_data()
{
    PeopleStore::engineRows();
}

void UndoTest::theGridMenuNamesWhatWillBeUndone()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create({text("Ann|30|Cook"), text("Bob|25|Baker")});
    PeopleWindow window(store.settings());
    auto* gridMenu = window.form().findChild<GridMenu*>(QStringLiteral("gridMenu"));
    QVERIFY(gridMenu);
    // Searches the menu anew at each call, so no pointer is kept across a change that might alter
    // the menu's actions.
    const auto undoEntry = [&] {
        for (QAction* action : gridMenu->menu().actions()) {
            if (action->objectName() == u"undoAction")
                return action;
        }
        // The cast gives both returns the type QAction*; a bare nullptr would have a type of its
        // own and the lambda's return type could not be deduced.
        return static_cast<QAction*>(nullptr);
    };
    QVERIFY(undoEntry());
    QCOMPARE(undoEntry()->text(), QStringLiteral("Undo"));
    QVERIFY(!undoEntry()->isEnabled());
    act(window, Action::DeleteAll);
    QCOMPARE(undoEntry()->text(), QStringLiteral("Undo Delete All"));
    undoEntry()->trigger();
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows().size(), 2);
    // The name has moved from Undo to Redo, and with the history's only change undone the Undo
    // entry is back to its bare word.
    QCOMPARE(window.form().redoAction().text(), QStringLiteral("Redo Delete All"));
    QCOMPARE(undoEntry()->text(), QStringLiteral("Undo"));
}

void UndoTest::undoOfDeleteAllOnALargeTableBringsEveryRowBack_data()
{
    PeopleStore::engineRows();
}

void UndoTest::undoOfDeleteAllOnALargeTableBringsEveryRowBack()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create();
    store.appendGenerated(100000);
    // Compares a summary instead of 100000 rows. The sum of the identities changes if rows come
    // back under new ones. On the server the md5 runs over the texts in the order of their ids,
    // since without a fixed order it could differ for equal tables; on the file the third figure
    // is the total length of the texts.
    const QString sum = store.onServer()
                            ? QStringLiteral("SELECT count(*), sum(people_id), "
                                             "md5(string_agg(name || age || jop, ',' ORDER BY "
                                             "people_id)) FROM table1")
                            : QStringLiteral("SELECT count(*), sum(rowid), sum(length(Name || Age "
                                             "|| Jop)) FROM Table1");
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QStringList before = store.query(sum);
    act(window, Action::DeleteAll);
    VERIFY_NO_ERRORS(window);
    QVERIFY(store.rows().isEmpty());
    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.query(sum), before);
    QCOMPARE(window.form().Data1().model().rowCount(), 100000);
    // Names are still found as people read them, through the keys made for the rows put back.
    window.type("Text4", QStringLiteral("ann0"));
    window.click("Command8");
    window.waitUntilIdle();
    QCOMPARE(window.gridNames(), QStringList{QStringLiteral("Ann0")});
}

void UndoTest::nothingOfTheHistoryIsInTheFile()
{
    PeopleStore store(Engine::File);
    VERIFY_READY(store);
    store.create({text("Ann|30|Cook"), text("Bob|25|Baker")});
    QStringList schema;
    {
        PeopleWindow window(store.settings());
        window.waitUntilIdle();
        // Taken after the window has settled, so that whatever it adds to the file for its own use
        // is already in the list and only additions made by the changes would show.
        schema = store.query(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name"));
        act(window, Action::Delete);
        act(window, Action::EditMore);
        VERIFY_NO_ERRORS(window);
        // Other programs see the rows, and none of what is kept to undo them.
        QCOMPARE(store.query(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name")),
                 schema);
        // This row belongs to no change in the history, so the two undos must leave Eve where she
        // is.
        store.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Eve', '1', 'x')"));
        undoKey(window);
        undoKey(window);
        VERIFY_NO_ERRORS(window);
    }
    QCOMPARE(store.rows(),
             QStringList({text("Ann|30|Cook"), text("Bob|25|Baker"), text("Eve|1|x")}));
    // Asked again with the window closed, so that nothing written on the way out goes unnoticed
    // either.
    QCOMPARE(store.query(QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name")),
             schema);
}

void UndoTest::aHistoryLostWithTheServersConnectionIsSaidOnce()
{
    PeopleStore store(Engine::Server);
    VERIFY_READY(store);
    store.create({text("Ann|30|Cook"), text("Bob|25|Baker")});
    PeopleWindow window(store.settings());
    act(window, Action::Delete);
    VERIFY_NO_ERRORS(window);
    QString error;
    // The restart breaks the window's connection, and with it goes the history; the Delete itself
    // was committed and has to survive.
    QVERIFY2(store.server().restart(&error), qPrintable(error));
    // Said with the news of the connection, before anyone presses Ctrl+Z.
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form())
                                 .contains(QStringLiteral("What could be undone was lost with "
                                                          "the connection.")),
                             30000);
    // The action has lost its name along with the history, so the key below finds nothing to undo:
    // it raises no second message, and Ann stays deleted.
    QCOMPARE(window.form().undoAction().text(), QStringLiteral("Undo"));
    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList{text("Bob|25|Baker")});
    // What is changed on the new connection can be undone again.
    act(window, Action::Add);
    undoKey(window);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList{text("Bob|25|Baker")});
}

void UndoTest::eachChangeAndItsUndoWriteTheFileOnce_data()
{
    // There is no engine column, because commits are counted through a hook of SQLite's and so for
    // the file alone.
    QTest::addColumn<Action>("action");
    // Edit commits each of its three columns on its own, so that a failure keeps what was done.
    QTest::addColumn<int>("changes");
    QTest::newRow("Add") << Action::Add << 1;
    QTest::newRow("Edit") << Action::Edit << 3;
    QTest::newRow("Edit More") << Action::EditMore << 1;
    QTest::newRow("Delete") << Action::Delete << 1;
    QTest::newRow("Delete All") << Action::DeleteAll << 1;
    QTest::newRow("cell edit") << Action::CellEdit << 1;
}

void UndoTest::eachChangeAndItsUndoWriteTheFileOnce()
{
    // Each commit waits for the disk: the keys of the rows a change wrote are made in its own
    // transaction, not in one more before the next read. The undo puts everything back at once.
    QFETCH(Action, action);
    QFETCH(int, changes);
    // Declared ahead of the store and the window, so that the connections they open are watched,
    // and destroyed after both.
    const Commits commits;
    PeopleStore store(Engine::File);
    store.create(
        {text("Ann|30|Cook"), text("bob|41|Baker"), text("ANN|30|Smith"), text("Bob|25|Vet")});
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    const QStringList before = store.storedRows();
    // Throws away the commits made while the table was created and the window opened, leaving the
    // count to the action alone.
    Commits::take();
    act(window, action);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(Commits::take(), changes);
    QVERIFY(store.storedRows() != before);
    Commits::take();
    undoKey(window);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    // One commit whatever the action was: an Edit that wrote three times is still taken back in a
    // single transaction.
    QCOMPARE(Commits::take(), 1);
    QCOMPARE(store.storedRows(), before);
}

// Supplies a main() with a QApplication, which the widgets need. The moc file is included after it
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(UndoTest)
#include "tst_undo.moc"
