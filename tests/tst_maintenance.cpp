// The buttons that change the people table (Add, Edit, Edit More, Delete, Delete All), driven
// through the real window over a real file and over a database on a throwaway PostgreSQL server;
// every test checks what the table holds afterwards. Every case runs on both engines; the checks
// of what only a file has (SQLite's storage classes, its tables of name keys) are made on the file
// alone.
#include "DBGrid.h"
#include "DataError.h"
#include "Form1.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <initializer_list>

namespace {

// Sorts a copy, leaving the caller's list as it was. The store's rows() come back in this order,
// so an expected list has to go through here unless it is written down sorted already. The order
// is by character code: ANN comes before Ann, and Ann before ann.
QStringList sorted(QStringList rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What the grid shows when a command is clicked: set up with the view buttons, as a user would.
struct ViewChoice
{
    // The kind decides which of the two texts counts: Search uses the name alone, SearchMore the
    // name and the age, and the other two kinds leave both unused.
    enum Kind { WholeTable, Search, SearchMore, SortByName };
    Kind kind = WholeTable;
    QString name;
    QString age;
};

ViewChoice wholeTable()
{
    return {};
}

ViewChoice searchFor(const char* name)
{
    return {ViewChoice::Search, text(name), {}};
}

ViewChoice searchMoreFor(const char* name, const char* age)
{
    return {ViewChoice::SearchMore, text(name), text(age)};
}

ViewChoice sortedByName()
{
    return {ViewChoice::SortByName, {}, {}};
}

void choose(PeopleWindow& window, const ViewChoice& view)
{
    // The fields are filled before the button is clicked, because the search takes its terms from
    // them. The whole table needs no click, as a newly opened window shows it already; choose()
    // therefore expects a window whose view has not been changed yet.
    switch (view.kind) {
    case ViewChoice::WholeTable:
        break;
    case ViewChoice::Search:
        window.type("Text4", view.name);
        window.click("Command8");
        break;
    case ViewChoice::SearchMore:
        window.type("Text4", view.name);
        window.type("Text5", view.age);
        window.click("Command7");
        break;
    case ViewChoice::SortByName:
        window.click("Command6");
        break;
    }
}

void typeFields(PeopleWindow& window, const QStringList& fields)
{
    // value() gives an empty text for an entry the list does not have, so a short list empties the
    // remaining fields instead of stopping the test.
    window.type("Text1", fields.value(0));
    window.type("Text2", fields.value(1));
    window.type("Text3", fields.value(2));
}

int position(PeopleWindow& window)
{
    // Counts from 0 in the order of the view, not of the file: sorted by name, position 0 is the
    // first name. It is -1 when there is no current record.
    return window.form().Data1().Recordset().AbsolutePosition();
}

// Counts the values that are neither text nor NULL: typed values must always be stored as text.
// (A server's text columns hold nothing else.)
QString nonTextValues(const PeopleStore& store)
{
    // Rows are counted, so one with three values of a wrong type adds 1, not 3. An age stored as
    // the number 30 has the type integer and would be counted. If the query gives no row, value(0)
    // is an empty text and the comparison with "0" fails, as it should.
    return store
        .query(QStringLiteral("SELECT count(*) FROM Table1 WHERE typeof(Name) NOT IN ('text', "
                              "'null') OR typeof(Age) NOT IN ('text', 'null') OR typeof(Jop) NOT "
                              "IN ('text', 'null')"))
        .value(0);
}

} // namespace

// Lets a ViewChoice travel through the test table with addColumn and QFETCH. It has to stand
// outside the namespace, after the complete type and before the first use.
Q_DECLARE_METATYPE(ViewChoice)

class MaintenanceTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test and cleanupTestCase() once after the last, so
    // the cases share one server and each has to set up its own table through its PeopleStore.
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void addInsertsOneRowWithTheTypedValues_data();
    void addInsertsOneRowWithTheTypedValues();
    void addIntoAnEmptyTableNeedsNoCurrentRecord_data();
    void addIntoAnEmptyTableNeedsNoCurrentRecord();

    void commandsWithoutACurrentRecordDoNothingAtAll_data();
    void commandsWithoutACurrentRecordDoNothingAtAll();

    void editReplacesEachColumnWhereverTheCurrentValueIs_data();
    void editReplacesEachColumnWhereverTheCurrentValueIs();
    void editActsOnTheRecordChosenWithTheKeyboard_data();
    void editActsOnTheRecordChosenWithTheKeyboard();

    void editMoreReplacesEveryRowOfTheCurrentName_data();
    void editMoreReplacesEveryRowOfTheCurrentName();
    void editMoreUnderASearchLeavesTheGridEmptyWhenTheNameChanges_data();
    void editMoreUnderASearchLeavesTheGridEmptyWhenTheNameChanges();

    void deleteRemovesEveryRowOfTheCurrentName_data();
    void deleteRemovesEveryRowOfTheCurrentName();

    void commandsIgnoreLetterCaseInATableWithoutThatCollation_data();
    void commandsIgnoreLetterCaseInATableWithoutThatCollation();

    void deleteAllEmptiesTheTableWhateverTheView_data();
    void deleteAllEmptiesTheTableWhateverTheView();
    void deleteAllUnderASearchKeepsTheSearch_data();
    void deleteAllUnderASearchKeepsTheSearch();
    void deleteAllLeavesTheFilesTriggersAtWork_data();
    void deleteAllLeavesTheFilesTriggersAtWork();

    void editStopsAtTheFailingStatement_data();
    void editStopsAtTheFailingStatement();
    void aFailingCommandKeepsTheFileAndTheGrid_data();
    void aFailingCommandKeepsTheFileAndTheGrid();
    void addWaitsForAnotherProgramsLockThenReportsIt_data();
    void addWaitsForAnotherProgramsLockThenReportsIt();

private:
    // Qt Test runs private slots as tests. These two are plain private methods so that it does not
    // run them by themselves.
    void addRunnerColumns();
    void runOnCurrentRecord(const char* button);
};

void MaintenanceTest::addInsertsOneRowWithTheTypedValues_data()
{
    // Values are streamed into a row in the order in which the columns were added. newRow() puts
    // in the engine itself, so the engine column has to be the first one and the << chain starts
    // with the second.
    PeopleStore::addEngineColumn();
    QTest::addColumn<QStringList>("fields");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "plain") << rowsOf({"Bob", "41", "Baker"});
        PeopleStore::newRow(engine, "all empty") << rowsOf({"", "", ""});
        PeopleStore::newRow(engine, "name only") << rowsOf({"Bob", "", ""});
        // Nothing makes a row unique: a second Ann|30|Cook has to be stored beside the first.
        PeopleStore::newRow(engine, "same as an existing row") << rowsOf({"Ann", "30", "Cook"});
        PeopleStore::newRow(engine, "apostrophes") << rowsOf({"O'Neil", "4'1", "'"});
        PeopleStore::newRow(engine, "quotes and backslashes")
            << rowsOf({"\"Bob\"", "\\", "a\\'b\\\\"});
        // Each text would end a quoted value and go on as SQL if it were pasted into a statement.
        // Stored as plain text, it comes back unchanged and the table is still there.
        PeopleStore::newRow(engine, "statement text")
            << rowsOf({"'); DROP TABLE Table1; --", "1); DELETE FROM Table1; --", "\" OR 1=1 --"});
        PeopleStore::newRow(engine, "non-ASCII") << rowsOf({"Zoë Ærø", "٤٢", "Ψ-Köchin"});
        PeopleStore::newRow(engine, "long name")
            << QStringList{QString(5000, u'n'), QStringLiteral("1"), QStringLiteral("j")};
    }
}

void MaintenanceTest::addInsertsOneRowWithTheTypedValues()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, fields);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(store.settings());
    const View view = window.form().Data1().recordSource();
    typeFields(window, fields);
    QCOMPARE(window.field("Text1").text(), fields.at(0));

    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    const QString added = joinRow(fields);
    // The old row is in the list as well, so an Add that overwrote or removed it would fail here
    // just like one that stored the new row twice.
    QCOMPARE(store.rows(), sorted({QStringLiteral("Ann|30|Cook"), added}));
    // Empty fields are stored as empty text, never as NULL; on a file, as text and nothing else.
    if (!store.onServer()) {
        QCOMPARE(nonTextValues(store), QStringLiteral("0"));
        // The row added last has the highest rowid, so descending order with a limit of 1 picks it
        // and leaves out Ann's row, which create() made.
        QCOMPARE(store.query(QStringLiteral("SELECT typeof(Name), typeof(Age), typeof(Jop) FROM "
                                            "Table1 ORDER BY rowid DESC LIMIT 1")),
                 QStringList{QStringLiteral("text|text|text")});
    }
    // The grid was reloaded within the same view; the table is intact.
    QCOMPARE(window.form().Data1().recordSource(), view);
    // The grid lists the rows in the order they were added, so the new one is last whatever its
    // name. No sorting here, unlike for the store's rows.
    QCOMPARE(window.gridRows(), QStringList({QStringLiteral("Ann|30|Cook"), added}));
    if (!store.onServer())
        QCOMPARE(
            store.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Table1'")),
            QStringList{QStringLiteral("1")});
    // The typed values stay in the fields.
    QCOMPARE(window.field("Text1").text(), fields.at(0));
}

void MaintenanceTest::addIntoAnEmptyTableNeedsNoCurrentRecord_data()
{
    PeopleStore::engineRows();
}

void MaintenanceTest::addIntoAnEmptyTableNeedsNoCurrentRecord()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    PeopleWindow window(store.settings());
    // No rows have been created, so there is no current record when Add is clicked, the case in
    // which the other commands do nothing.
    QCOMPARE(position(window), -1);
    typeFields(window, rowsOf({"Ann", "30", "Cook"}));
    window.click("Command1");
    // The second click adds the same row again without any typing in between, which works only
    // because the fields keep their texts after an Add.
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Ann|30|Cook", "Ann|30|Cook"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Ann|30|Cook"}));
    // Some record has to be current once there are rows; which of the two it is, the test leaves
    // open.
    QVERIFY(position(window) >= 0);
}

void MaintenanceTest::commandsWithoutACurrentRecordDoNothingAtAll_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<ViewChoice>("view");
    QTest::addColumn<QString>("laterRow");
    for (const Engine engine : PeopleStore::engines()) {
        // Rows with NULLs: a command that went on without a current record would match them.
        const QStringList hidden =
            rowsOf({"<NULL>|<NULL>|<NULL>", "Ann|<NULL>|Cook", "|30|", "Bob||"});
        // Command2 is Edit, Command3 is Edit More and Command4 is Delete: the three that start
        // from the current record. Add and Delete All work without one and are left out.
        for (const char* button : {"Command2", "Command3", "Command4"}) {
            PeopleStore::newRow(engine,
                                QStringLiteral("%1, empty table").arg(QLatin1String(button)))
                << QString::fromLatin1(button) << QStringList() << wholeTable()
                << QStringLiteral("New|1|Job");
            // Zed is in none of the hidden rows, so the view starts empty. The later row Zed|1|Job
            // does match the search and would appear if the command reloaded the view.
            PeopleStore::newRow(
                engine, QStringLiteral("%1, search without a match").arg(QLatin1String(button)))
                << QString::fromLatin1(button) << hidden << searchFor("Zed")
                << QStringLiteral("Zed|1|Job");
            // An empty age is searched for, and Ann|<NULL>|Cook does not match it because NULL is
            // not empty text. The later row ann||Job has the empty age and the name in other
            // letter case, so a reload would show it.
            PeopleStore::newRow(
                engine,
                QStringLiteral("%1, search more without a match").arg(QLatin1String(button)))
                << QString::fromLatin1(button) << hidden << searchMoreFor("Ann", "")
                << QStringLiteral("ann||Job");
        }
    }
}

void MaintenanceTest::commandsWithoutACurrentRecordDoNothingAtAll()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QStringList, rows);
    QFETCH(ViewChoice, view);
    QFETCH(QString, laterRow);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rows);
    PeopleWindow window(store.settings());
    // What is checked is that the command reloads nothing, so the window does not follow other
    // programs' changes by itself here.
    window.form().Data1().setLive(false);
    choose(window, view);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    typeFields(window, rowsOf({"", "", ""}));

    // Another program adds a row the view would show: a reload would bring it into the grid.
    store.append({laterRow});
    // Taken after the other program's row went in, so that row belongs to the state that must stay
    // the same, and anything found different later is the command's doing.
    const QByteArray before = store.snapshot();
    const View currentView = window.form().Data1().recordSource();

    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.snapshot(), before);
    // The streaming adds the later row to the local list of rows, which is not used again
    // afterwards.
    QCOMPARE(store.rows(), sorted(rows << laterRow));
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(window.grid().model()->rowCount(), 0);
    QCOMPARE(position(window), -1);
    QCOMPARE(window.form().Data1().recordSource(), currentView);
}

// The columns for runOnCurrentRecord(), to be added right after the engine column. Their order is
// the order of the << chains in the data functions: rows, view, current, fields, expectedFile,
// expectedGrid. The number in current is a row of the view, not of the list of rows.
void MaintenanceTest::addRunnerColumns()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<ViewChoice>("view");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("expectedFile");
    QTest::addColumn<QStringList>("expectedGrid");
}

// Picks the current record by clicking its row in the grid, types the fields, clicks the button,
// then checks the file (as a multiset) and what the reloaded grid shows (in order).
void MaintenanceTest::runOnCurrentRecord(const char* button)
{
    // QFETCH reads the data row of the test that is running, so it works in this helper too. A
    // check that fails returns from the helper alone; callers must therefore do nothing after
    // calling it.
    QFETCH(Engine, engine);
    QFETCH(QStringList, rows);
    QFETCH(ViewChoice, view);
    QFETCH(int, current);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, expectedFile);
    QFETCH(QStringList, expectedGrid);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rows);
    PeopleWindow window(store.settings());
    // The view comes first because the row number counts within it: in a view sorted by name, row
    // 1 is the second name and may be the last row of the file.
    choose(window, view);
    window.selectRow(current);
    // Makes sure that the click in the grid really moved the record the command will work on;
    // otherwise the later checks would speak of another row.
    QCOMPARE(position(window), current);
    typeFields(window, fields);
    const View currentView = window.form().Data1().recordSource();

    window.click(button);
    VERIFY_NO_ERRORS(window);
    // Sorting the expected rows lets the data list them in file order, which is easier to compare
    // with the rows they came from.
    QCOMPARE(store.rows(), sorted(expectedFile));
    if (!store.onServer())
        QCOMPARE(nonTextValues(store), QStringLiteral("0"));
    QCOMPARE(window.form().Data1().recordSource(), currentView);
    // Order matters here: the reloaded grid must keep the view's own order, and be empty where the
    // changed rows no longer match the search.
    QCOMPARE(window.gridRows(), expectedGrid);
    QCOMPARE(window.gridColumns(),
             QStringList({QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")}));
}

void MaintenanceTest::editReplacesEachColumnWhereverTheCurrentValueIs_data()
{
    PeopleStore::addEngineColumn();
    addRunnerColumns();
    for (const Engine engine : PeopleStore::engines()) {
        // Edit runs one statement for each column, each with its own condition. From Ann|30|Cook,
        // Ann|40|Pilot gets just the new name, Bob|30|Nurse just the new age and Cid|50|Cook just
        // the new jop. Dan|60|Smith shares no value and stays.
        PeopleStore::newRow(engine, "every row with the name, the age or the jop")
            << rowsOf(
                   {"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Nurse", "Cid|50|Cook", "Dan|60|Smith"})
            << wholeTable() << 0 << rowsOf({"Bea", "31", "Baker"})
            << rowsOf(
                   {"Bea|31|Baker", "Bea|40|Pilot", "Bob|31|Nurse", "Cid|50|Baker", "Dan|60|Smith"})
            << rowsOf({"Bea|31|Baker", "Bea|40|Pilot", "Bob|31|Nurse", "Cid|50|Baker",
                       "Dan|60|Smith"});
        // The current record is the third, Ann|30|Pilot. PILOT is replaced like Pilot, but Anna,
        // 30x and Pilots are longer texts and stay, so the match takes in the whole value.
        PeopleStore::newRow(engine, "letter case ignored")
            << rowsOf(
                   {"ann|30|cook", "ANN|40|COOK", "Ann|30|Pilot", "Bob|3|PILOT", "Anna|30x|Pilots"})
            << wholeTable() << 2 << rowsOf({"Bea", "31", "Baker"})
            << rowsOf(
                   {"Bea|31|cook", "Bea|40|COOK", "Bea|31|Baker", "Bob|3|Baker", "Anna|30x|Pilots"})
            << rowsOf({"Bea|31|cook", "Bea|40|COOK", "Bea|31|Baker", "Bob|3|Baker",
                       "Anna|30x|Pilots"});
        // ZOË and KÖCHIN match Zoë and Köchin, so the letters with marks are folded too. Zoe and
        // Kochin are different words; that row changes its age alone, since 30 is the same in
        // both.
        PeopleStore::newRow(engine, "letter case ignored beyond ASCII")
            << rowsOf({"Zoë|30|Köchin", "ZOË|30|KÖCHIN", "zoë|41|köchin", "Zoe|30|Kochin"})
            << wholeTable() << 0 << rowsOf({"Zoé", "31", "Bäcker"})
            << rowsOf({"Zoé|31|Bäcker", "Zoé|31|Bäcker", "Zoé|41|Bäcker", "Zoe|31|Kochin"})
            << rowsOf({"Zoé|31|Bäcker", "Zoé|31|Bäcker", "Zoé|41|Bäcker", "Zoe|31|Kochin"});
        // Row 0 of the search is Bob, the second row of the table. Ann|30|Cook is hidden by the
        // search and still gets 31 and Chef. The grid ends up empty because it keeps looking for
        // bob, who is now Rob.
        PeopleStore::newRow(engine, "search view, whole table changed")
            << rowsOf({"Ann|30|Cook", "Bob|30|Cook", "Ann|40|Nurse"}) << searchFor("bob") << 0
            << rowsOf({"Rob", "31", "Chef"})
            << rowsOf({"Ann|31|Chef", "Rob|31|Chef", "Ann|40|Nurse"}) << QStringList();
        // The current record is Ann|40|Nurse. Its age 40 is also Bob's, so Bob gets 30 as well. No
        // Ann aged 40 is left, and the view, still asking for one, shows nothing.
        PeopleStore::newRow(engine, "search more view, whole table changed")
            << rowsOf({"Ann|30|Cook", "Bob|40|Cook", "Ann|40|Nurse"}) << searchMoreFor("Ann", "40")
            << 0 << rowsOf({"Ann", "30", "Cook"})
            << rowsOf({"Ann|30|Cook", "Bob|30|Cook", "Ann|30|Cook"}) << QStringList();
        // Sorted, the rows are Ann, Bob, Cid, so row 1 is Bob, the last row of the file. Taking
        // the number as a file position would change Ann instead. After the reload Abe sorts to
        // the front.
        PeopleStore::newRow(engine, "sorted view, the clicked record")
            << rowsOf({"Cid|1|x", "Ann|2|y", "Bob|3|z"}) << sortedByName() << 1
            << rowsOf({"Abe", "2", "x"}) << rowsOf({"Cid|1|x", "Ann|2|y", "Abe|2|x"})
            << rowsOf({"Abe|2|x", "Ann|2|y", "Cid|1|x"});
        // If the record were reloaded between the statements, the search for Ann would be empty
        // after the rename and the later statements would match the NULLs of Zed.
        PeopleStore::newRow(engine, "current values as loaded before the first statement")
            << rowsOf({"Ann|30|Cook", "Zed|<NULL>|<NULL>", "Bob|30|Cook"}) << searchFor("Ann") << 0
            << rowsOf({"Bea", "31", "Baker"})
            << rowsOf({"Bea|31|Baker", "Zed|<NULL>|<NULL>", "Bob|31|Baker"}) << QStringList();
        // With =, SQL finds no NULL at all, so the current NULL age needs a comparison of its own.
        // Ann and Bob both get 7, while Cid's empty age is a value and stays.
        PeopleStore::newRow(engine, "current age NULL matches NULL ages, not empty ones")
            << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||Nurse", "<NULL>|5|<NULL>"})
            << wholeTable() << 0 << rowsOf({"Ann", "7", "Cook"})
            << rowsOf({"Ann|7|Cook", "Bob|7|Pilot", "Cid||Nurse", "<NULL>|5|<NULL>"})
            << rowsOf({"Ann|7|Cook", "Bob|7|Pilot", "Cid||Nurse", "<NULL>|5|<NULL>"});
        // The record is <NULL>|5|<NULL>. Its jop is NULL and Cid's is empty, so Cid's must not
        // become Vet; the NULL ages of Ann and Bob are not touched either, as the current age is
        // 5.
        PeopleStore::newRow(engine, "current name and jop NULL")
            << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||", "<NULL>|5|<NULL>"})
            << wholeTable() << 3 << rowsOf({"Nia", "6", "Vet"})
            << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||", "Nia|6|Vet"})
            << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||", "Nia|6|Vet"});
        // The result is ||, three empty texts. NULLs would show as <NULL> and fail the comparison.
        PeopleStore::newRow(engine, "empty fields store empty text")
            << rowsOf({"Ann|30|Cook", "Bob|41|Baker"}) << wholeTable() << 0 << rowsOf({"", "", ""})
            << rowsOf({"||", "Bob|41|Baker"}) << rowsOf({"||", "Bob|41|Baker"});
        // The reverse of the NULL cases: the current age is empty, so Bob's empty age becomes 30,
        // and the row of NULLs stays as it is.
        PeopleStore::newRow(engine, "current values empty match empty, not NULL")
            << rowsOf({"||", "<NULL>|<NULL>|<NULL>", "Bob||x"}) << wholeTable() << 0
            << rowsOf({"Ann", "30", "Cook"})
            << rowsOf({"Ann|30|Cook", "<NULL>|<NULL>|<NULL>", "Bob|30|x"})
            << rowsOf({"Ann|30|Cook", "<NULL>|<NULL>|<NULL>", "Bob|30|x"});
        // Here the awkward texts are the new values to be written; the third row, which begins
        // like the typed name, has to stay.
        PeopleStore::newRow(engine, "apostrophes, quotes, backslashes and statement text")
            << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "'); DROP TABLE Table1; --|a\\b|%"})
            << wholeTable() << 0
            << rowsOf({"Ann'); DROP TABLE Table1; --", "\"41\"", "back\\slash"})
            << rowsOf({"Ann'); DROP TABLE Table1; --|\"41\"|back\\slash", "Bob|41|Baker",
                       "'); DROP TABLE Table1; --|a\\b|%"})
            << rowsOf({"Ann'); DROP TABLE Table1; --|\"41\"|back\\slash", "Bob|41|Baker",
                       "'); DROP TABLE Table1; --|a\\b|%"});
        // The same kind of text now stands on the other side, as the current values the statements
        // search for.
        PeopleStore::newRow(engine, "statement text as the current record")
            << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "'); DROP TABLE Table1; --|a\\b|%"})
            << wholeTable() << 2 << rowsOf({"Eve", "9", "Pilot"})
            << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "Eve|9|Pilot"})
            << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "Eve|9|Pilot"});
        // Read as patterns, A% would match Ann and Abe, and 1_ would match 12 and 1a. Compared as
        // plain text, the first row is the sole match.
        PeopleStore::newRow(engine, "wildcards are plain characters")
            << rowsOf({"A%|1_|x", "Ann|12|xy", "Abe|1a|x%"}) << wholeTable() << 0
            << rowsOf({"Cy", "2", "y"}) << rowsOf({"Cy|2|y", "Ann|12|xy", "Abe|1a|x%"})
            << rowsOf({"Cy|2|y", "Ann|12|xy", "Abe|1a|x%"});
    }
}

void MaintenanceTest::editReplacesEachColumnWhereverTheCurrentValueIs()
{
    runOnCurrentRecord("Command2");
}

void MaintenanceTest::editActsOnTheRecordChosenWithTheKeyboard_data()
{
    PeopleStore::engineRows();
}

void MaintenanceTest::editActsOnTheRecordChosenWithTheKeyboard()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|52|Pilot"}));
    PeopleWindow window(store.settings());
    DBGrid& grid = window.grid();
    grid.setFocus();
    // Ctrl+End goes to the last row and Up to the one before it, Bob at position 1. The current
    // record has to follow the keyboard just as it follows a click.
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&grid, Qt::Key_Up);
    QCOMPARE(position(window), 1);
    typeFields(window, rowsOf({"Rob", "42", "Chef"}));
    window.click("Command2");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Ann|30|Cook", "Cid|52|Pilot", "Rob|42|Chef"}));
    // Rob stays in Bob's place in the grid, whereas the store's list, being sorted, has him last.
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Rob|42|Chef", "Cid|52|Pilot"}));
}

void MaintenanceTest::editMoreReplacesEveryRowOfTheCurrentName_data()
{
    PeopleStore::addEngineColumn();
    addRunnerColumns();
    for (const Engine engine : PeopleStore::engines()) {
        // Edit More looks for the name alone and then writes all three columns: ANN finds
        // Ann|30|Cook too, and both become Bea|31|Baker. Bob keeps 30 and Cook, which plain Edit
        // would have replaced. Anna and the name with a space at its end are other names.
        PeopleStore::newRow(engine, "every row of the name, letter case ignored")
            << rowsOf({"Ann|30|Cook", "ANN|40|Pilot", "Bob|30|Cook", "Anna|30|Cook", "ann |1|x"})
            << wholeTable() << 1 << rowsOf({"Bea", "31", "Baker"})
            << rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|30|Cook", "Anna|30|Cook", "ann |1|x"})
            << rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|30|Cook", "Anna|30|Cook", "ann |1|x"});
        PeopleStore::newRow(engine, "empty fields empty all three columns")
            << rowsOf({"Ann|30|Cook", "ann|40|Pilot", "Bob|30|Cook"}) << wholeTable() << 0
            << rowsOf({"", "", ""}) << rowsOf({"||", "||", "Bob|30|Cook"})
            << rowsOf({"||", "||", "Bob|30|Cook"});
        // Both rows without a name change, whatever their other columns hold. The row |3|c has an
        // empty name, which is not NULL, and stays.
        PeopleStore::newRow(engine, "NULL name matches the NULL names")
            << rowsOf({"<NULL>|1|a", "<NULL>|<NULL>|b", "|3|c", "Ann|4|d"}) << wholeTable() << 0
            << rowsOf({"Nia", "5", "Vet"}) << rowsOf({"Nia|5|Vet", "Nia|5|Vet", "|3|c", "Ann|4|d"})
            << rowsOf({"Nia|5|Vet", "Nia|5|Vet", "|3|c", "Ann|4|d"});
        // The same rows the other way round: starting from an empty name, the two empty ones
        // change and the NULL one stays.
        PeopleStore::newRow(engine, "empty name matches the empty names")
            << rowsOf({"<NULL>|1|a", "|2|b", "|3|c", "Ann|4|d"}) << wholeTable() << 1
            << rowsOf({"Nia", "5", "Vet"})
            << rowsOf({"<NULL>|1|a", "Nia|5|Vet", "Nia|5|Vet", "Ann|4|d"})
            << rowsOf({"<NULL>|1|a", "Nia|5|Vet", "Nia|5|Vet", "Ann|4|d"});
        // The search for ann and 30 shows one row, yet Ann|40|Pilot changes with it, because the
        // command goes by the name in the table and not by what the grid shows.
        PeopleStore::newRow(engine, "rows the search more view hides")
            << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Cook"}) << searchMoreFor("ann", "30")
            << 0 << rowsOf({"Cy", "1", "x"}) << rowsOf({"Cy|1|x", "Cy|1|x", "Bob|30|Cook"})
            << QStringList();
        // ANN still matches the search for Ann, so this time the changed rows are in the grid
        // after the reload.
        PeopleStore::newRow(engine, "same name kept, shown again by the search")
            << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Cook"}) << searchFor("Ann") << 1
            << rowsOf({"ANN", "50", "Chef"})
            << rowsOf({"ANN|50|Chef", "ANN|50|Chef", "Bob|30|Cook"})
            << rowsOf({"ANN|50|Chef", "ANN|50|Chef"});
        // Sorted, rows 1 and 2 are bob and Bob. Either may come first: both have the same name to
        // the command, and the outcome is the same.
        PeopleStore::newRow(engine, "sorted view, the clicked record's name")
            << rowsOf({"Cid|1|x", "Ann|2|y", "bob|3|z", "Bob|4|w"}) << sortedByName() << 1
            << rowsOf({"Abe", "9", "v"}) << rowsOf({"Cid|1|x", "Ann|2|y", "Abe|9|v", "Abe|9|v"})
            << rowsOf({"Abe|9|v", "Abe|9|v", "Ann|2|y", "Cid|1|x"});
        // The typed name equals the one the last row already has. That row must keep 4 and d: it
        // did not have the current name when the command started.
        PeopleStore::newRow(engine, "apostrophes and statement text")
            << rowsOf({"O'Neil|1|a", "o'neil|2|b", "ONeil|3|c", "'); DROP TABLE Table1; --|4|d"})
            << wholeTable() << 0 << rowsOf({"'); DROP TABLE Table1; --", "\\", "\"x\""})
            << rowsOf({"'); DROP TABLE Table1; --|\\|\"x\"", "'); DROP TABLE Table1; --|\\|\"x\"",
                       "ONeil|3|c", "'); DROP TABLE Table1; --|4|d"})
            << rowsOf({"'); DROP TABLE Table1; --|\\|\"x\"", "'); DROP TABLE Table1; --|\\|\"x\"",
                       "ONeil|3|c", "'); DROP TABLE Table1; --|4|d"});
        // ZOë and ZOË differ from Zoë in the case of plain letters and of the marked one; all
        // three change, and Zoe, without the mark, does not.
        PeopleStore::newRow(engine, "letter case ignored beyond ASCII")
            << rowsOf({"Zoë|1|a", "ZOë|2|b", "ZOË|3|c", "Zoe|4|d"}) << wholeTable() << 0
            << rowsOf({"Åsa", "5", "Ærø"})
            << rowsOf({"Åsa|5|Ærø", "Åsa|5|Ærø", "Åsa|5|Ærø", "Zoe|4|d"})
            << rowsOf({"Åsa|5|Ærø", "Åsa|5|Ærø", "Åsa|5|Ærø", "Zoe|4|d"});
    }
}

void MaintenanceTest::editMoreReplacesEveryRowOfTheCurrentName()
{
    runOnCurrentRecord("Command3");
}

void MaintenanceTest::editMoreUnderASearchLeavesTheGridEmptyWhenTheNameChanges_data()
{
    PeopleStore::engineRows();
}

void MaintenanceTest::editMoreUnderASearchLeavesTheGridEmptyWhenTheNameChanges()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "ann|50|Pilot"}));
    PeopleWindow window(store.settings());
    choose(window, searchFor("Ann"));
    // The search ignores letter case as the command does, so both spellings are shown before the
    // change and both are renamed by it.
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "ann|50|Pilot"}));
    const View search = window.form().Data1().recordSource();
    typeFields(window, rowsOf({"Bea", "31", "Baker"}));
    window.click("Command3");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|41|Baker"}));
    // The search is still for Ann.
    QCOMPARE(window.form().Data1().recordSource(), search);
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    QCOMPARE(window.field("Text4").text(), QStringLiteral("Ann"));
    // Command9 goes back to the whole table, which proves that the rows left the search and not
    // the table. They are shown in file order, so Bob stands between the two Beas.
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Bea|31|Baker", "Bob|41|Baker", "Bea|31|Baker"}));
}

void MaintenanceTest::deleteRemovesEveryRowOfTheCurrentName_data()
{
    PeopleStore::addEngineColumn();
    addRunnerColumns();
    for (const Engine engine : PeopleStore::engines()) {
        // The typed fields name Bob, but Delete goes by the current record, ANN, and Bob|30|Cook
        // stays. Anna and the Ann with a space at the end are different names.
        PeopleStore::newRow(engine, "every row of the name, letter case ignored")
            << rowsOf({"Ann|30|Cook", "Bob|30|Cook", "ANN|40|Pilot", "Anna|1|x", "Ann |2|y"})
            << wholeTable() << 2 << rowsOf({"Bob", "30", "Cook"})
            << rowsOf({"Bob|30|Cook", "Anna|1|x", "Ann |2|y"})
            << rowsOf({"Bob|30|Cook", "Anna|1|x", "Ann |2|y"});
        // One row matches the search for Ann and 30, and three rows are deleted, the one with a
        // NULL age among them. Bob is left in the table but does not match the search.
        PeopleStore::newRow(engine, "rows the search more view hides")
            << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Cook", "ann|<NULL>|x"})
            << searchMoreFor("Ann", "30") << 0 << rowsOf({"", "", ""}) << rowsOf({"Bob|30|Cook"})
            << QStringList();
        // Row 2 is one of the two Bobs in either order, and both go.
        PeopleStore::newRow(engine, "sorted view, the clicked record's name")
            << rowsOf({"Cid|1|x", "Ann|2|y", "bob|3|z", "Bob|4|w"}) << sortedByName() << 2
            << rowsOf({"", "", ""}) << rowsOf({"Cid|1|x", "Ann|2|y"})
            << rowsOf({"Ann|2|y", "Cid|1|x"});
        // Deleting from a row whose name is NULL takes the other NULL name along, but not the
        // empty name of |3|c.
        PeopleStore::newRow(engine, "NULL name deletes the NULL names only")
            << rowsOf({"Ann|1|a", "<NULL>|2|b", "|3|c", "<NULL>|<NULL>|<NULL>"}) << wholeTable()
            << 1 << rowsOf({"", "", ""}) << rowsOf({"Ann|1|a", "|3|c"})
            << rowsOf({"Ann|1|a", "|3|c"});
        // Both empty names go, that of the row || included, and the NULL name stays.
        PeopleStore::newRow(engine, "empty name deletes the empty names only")
            << rowsOf({"Ann|1|a", "<NULL>|2|b", "|3|c", "||"}) << wholeTable() << 2
            << rowsOf({"", "", ""}) << rowsOf({"Ann|1|a", "<NULL>|2|b"})
            << rowsOf({"Ann|1|a", "<NULL>|2|b"});
        // O''Neil with two apostrophes is a name of its own. It would be hit by mistake if a
        // doubled apostrophe, SQL's way of writing one, ended up in the value compared.
        PeopleStore::newRow(engine, "apostrophe")
            << rowsOf({"O'Neil|1|a", "o'NEIL|2|b", "ONeil|3|c", "O''Neil|4|d"}) << wholeTable() << 0
            << rowsOf({"", "", ""}) << rowsOf({"ONeil|3|c", "O''Neil|4|d"})
            << rowsOf({"ONeil|3|c", "O''Neil|4|d"});
        // The current name has one backslash and the last row's has two, so a backslash doubled or
        // dropped on the way would delete the wrong row or none.
        PeopleStore::newRow(engine, "statement text, quotes and backslashes")
            << rowsOf({"'); DROP TABLE Table1; --|1|a", "a\\b|2|b", "\"q\"|3|c", "a\\\\b|4|d"})
            << wholeTable() << 1 << rowsOf({"", "", ""})
            << rowsOf({"'); DROP TABLE Table1; --|1|a", "\"q\"|3|c", "a\\\\b|4|d"})
            << rowsOf({"'); DROP TABLE Table1; --|1|a", "\"q\"|3|c", "a\\\\b|4|d"});
        // As a pattern, A_ would also match A% and Ab; just the row A_|3|c may go.
        PeopleStore::newRow(engine, "wildcards are plain characters")
            << rowsOf({"A%|1|a", "Ann|2|b", "A_|3|c", "Ab|4|d"}) << wholeTable() << 2
            << rowsOf({"", "", ""}) << rowsOf({"A%|1|a", "Ann|2|b", "Ab|4|d"})
            << rowsOf({"A%|1|a", "Ann|2|b", "Ab|4|d"});
        PeopleStore::newRow(engine, "letter case ignored beyond ASCII")
            << rowsOf({"Zoë|1|a", "ZOë|2|b", "ZOË|3|c", "Zoe|4|d"}) << wholeTable() << 0
            << rowsOf({"", "", ""}) << rowsOf({"Zoe|4|d"}) << rowsOf({"Zoe|4|d"});
        // Deleting the last rows leaves the view without a record to move to, which must not raise
        // an error.
        PeopleStore::newRow(engine, "the last rows")
            << rowsOf({"Ann|1|a", "ann|2|b"}) << wholeTable() << 1 << rowsOf({"", "", ""})
            << QStringList() << QStringList();
    }
}

void MaintenanceTest::deleteRemovesEveryRowOfTheCurrentName()
{
    runOnCurrentRecord("Command4");
}

void MaintenanceTest::commandsIgnoreLetterCaseInATableWithoutThatCollation_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expectedFile");
    for (const Engine engine : PeopleStore::engines()) {
        // From Ann|30|Cook: both Anns are renamed, the two ages of 30 become 31, and Cook, cook
        // and COOK all become Baker. ANN keeps 40.
        PeopleStore::newRow(engine, "Edit")
            << QStringLiteral("Command2")
            << rowsOf({"Bea|31|Baker", "Bea|40|Baker", "Bob|31|Baker", "Zoë|9|x"});
        // Matched by name alone, so Bob keeps 30 and COOK, and ANN gets 31 where Edit leaves 40.
        PeopleStore::newRow(engine, "Edit More")
            << QStringLiteral("Command3")
            << rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|30|COOK", "Zoë|9|x"});
        PeopleStore::newRow(engine, "Delete")
            << QStringLiteral("Command4") << rowsOf({"Bob|30|COOK", "Zoë|9|x"});
    }
}

// Another program may have created the table with plain columns: the commands still match names,
// ages and jops with ASCII letter case ignored.
void MaintenanceTest::commandsIgnoreLetterCaseInATableWithoutThatCollation()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QStringList, expectedFile);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // The same names in different case, this time in columns that do not ignore case by
    // themselves, so the commands have to see to it.
    store.createPlain(rowsOf({"Ann|30|Cook", "ANN|40|cook", "Bob|30|COOK", "Zoë|9|x"}));
    PeopleWindow window(store.settings());
    window.selectRow(0);
    typeFields(window, rowsOf({"Bea", "31", "Baker"}));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), sorted(expectedFile));
    // Both sides are sorted because the question here is which rows changed, not where the grid
    // puts them.
    QStringList shown = window.gridRows();
    QCOMPARE(sorted(shown), sorted(expectedFile));
}

void MaintenanceTest::deleteAllEmptiesTheTableWhateverTheView_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<ViewChoice>("view");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "whole table") << wholeTable();
        PeopleStore::newRow(engine, "sorted") << sortedByName();
        PeopleStore::newRow(engine, "search") << searchFor("Ann");
        // Delete All does not need a current record, unlike Edit, Edit More and Delete, so the
        // table has to be emptied from an empty view as well.
        PeopleStore::newRow(engine, "search without a match, no current record")
            << searchFor("Nobody");
        PeopleStore::newRow(engine, "search more") << searchMoreFor("Bob", "41");
    }
}

void MaintenanceTest::deleteAllEmptiesTheTableWhateverTheView()
{
    QFETCH(Engine, engine);
    QFETCH(ViewChoice, view);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // A row of NULLs and one of empty texts are there because a deletion that compared names could
    // leave them behind.
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "<NULL>|<NULL>|<NULL>", "||"}));
    // The 500 more rows make the table larger than the few rows written out above; the views with
    // a search hide rows that must go too.
    store.appendGenerated(500);
    PeopleWindow window(store.settings());
    choose(window, view);
    const View currentView = window.form().Data1().recordSource();
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList());
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    QCOMPARE(window.form().Data1().recordSource(), currentView);
    // The table itself stays (rows() reads it), and nothing of the deleted names is left to be
    // found: a new row, which may take the place of the first one deleted, is found by its own
    // name only.
    typeFields(window, rowsOf({"Zed", "1", "Vet"}));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    window.type("Text4", QStringLiteral("ann"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList());
    // Searching for ZED and finding Zed shows that the search works again after the deletion;
    // without it, the empty result for ann could also come from a search that finds nothing at
    // all.
    window.type("Text4", QStringLiteral("ZED"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Zed|1|Vet"}));
    // Once more: no guard, no error.
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList());
}

void MaintenanceTest::deleteAllUnderASearchKeepsTheSearch_data()
{
    PeopleStore::engineRows();
}

void MaintenanceTest::deleteAllUnderASearchKeepsTheSearch()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window(store.settings());
    choose(window, searchFor("Ann"));
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), QStringList());
    QCOMPARE(window.gridRows(), QStringList());

    // Two rows are added under the search that is still for Ann: ANN matches and is shown, Bob is
    // stored but stays hidden.
    typeFields(window, rowsOf({"ANN", "1", "x"}));
    window.click("Command1");
    typeFields(window, rowsOf({"Bob", "2", "y"}));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"ANN|1|x", "Bob|2|y"}));
    QCOMPARE(window.gridRows(), rowsOf({"ANN|1|x"}));
}

void MaintenanceTest::deleteAllLeavesTheFilesTriggersAtWork_data()
{
    // No engine column: the triggers and the tables People_Keys and People_Changed are looked at
    // in the file itself, so these cases run on a file alone.
    QTest::addColumn<bool>("othersTrigger");
    QTest::newRow("the program's triggers alone") << false;
    QTest::newRow("with another program's trigger") << true;
}

// Delete All empties the table at once while only the program's own triggers are on it, and then
// empties the keys and the change log with it; another program's trigger still sees every row
// go. Either way the triggers are on again afterwards: another program's rows are noted and found.
void MaintenanceTest::deleteAllLeavesTheFilesTriggersAtWork()
{
    // The other program's trigger is made after the rows and before the window opens, so the
    // window finds it in place. It writes the name of each deleted row into Gone, which makes the
    // rows it saw countable.
    QFETCH(bool, othersTrigger);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    file.appendGenerated(300);
    if (othersTrigger)
        file.execute(QStringLiteral("CREATE TABLE Gone (Name); CREATE TRIGGER Table1_Gone AFTER "
                                    "DELETE ON Table1 BEGIN INSERT INTO Gone VALUES (old.Name); "
                                    "END"));
    PeopleWindow window;
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), QStringList());
    // No row is left, so no key may be left either; a leftover key could lead a later search to a
    // new row that took over the old row's place.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Changed")),
             QStringList{QStringLiteral("0")});
    // 302 is the 2 rows written out and the 300 generated ones: one entry for each row deleted.
    // Emptying the table without running the trigger would leave Gone at 0.
    if (othersTrigger)
        QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Gone")),
                 QStringList{QStringLiteral("302")});

    // The window's own Add and another program's insert are both noted and keyed.
    typeFields(window, rowsOf({"Zed", "1", "Vet"}));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    // One row, one key: the Add is keyed by the time the click has returned.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
             QStringList{QStringLiteral("1")});
    // Written past the window, straight into the file, so nothing but a trigger in the file can
    // note it.
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Ann', '31', 'Pilot')"));
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Changed")),
             QStringList{QStringLiteral("1")});
    window.type("Text4", QStringLiteral("ANN"));
    // The comma expression clicks the search anew on each try and then reads the grid, because the
    // window may need a moment to take in the other program's row. ANN has to find Ann, so the
    // name is matched with its case ignored.
    QTRY_COMPARE_WITH_TIMEOUT((window.click("Command8"), window.gridRows()),
                              rowsOf({"Ann|31|Pilot"}), 20000);
    VERIFY_NO_ERRORS(window);
    // Waits for the second key, the one for the inserted row, before that row is deleted below.
    QTRY_COMPARE_WITH_TIMEOUT(
        file.query(QStringLiteral("SELECT count(*) FROM People_Keys")).value(0),
        QStringLiteral("2"), 20000);
    window.selectRow(0);
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Zed|1|Vet"}));
    // One more than before, for the deletion of Ann's row: 302 + 1. The trigger is still at work
    // after Delete All.
    if (othersTrigger)
        QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Gone")),
                 QStringList{QStringLiteral("303")});
}

void MaintenanceTest::editStopsAtTheFailingStatement_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("failingColumn");
    QTest::addColumn<QStringList>("expectedFile");
    for (const Engine engine : PeopleStore::engines()) {
        // Edit changes Name, then Age, then Jop, and what was done before the failure stays.
        // Refused at Name, nothing has changed yet.
        PeopleStore::newRow(engine, "first statement (Name)")
            << QStringLiteral("Name") << rowsOf({"Ann|30|Cook", "Bob|30|Cook"});
        // The rename to Bea is kept, while both ages stay 30 and both jops stay Cook.
        PeopleStore::newRow(engine, "second statement (Age)")
            << QStringLiteral("Age") << rowsOf({"Bea|30|Cook", "Bob|30|Cook"});
        // Name and Age are done, and the age also in Bob's row, since his 30 equals the current
        // one. Both jops are still Cook.
        PeopleStore::newRow(engine, "third statement (Jop)")
            << QStringLiteral("Jop") << rowsOf({"Bea|31|Cook", "Bob|31|Cook"});
    }
}

void MaintenanceTest::editStopsAtTheFailingStatement()
{
    QFETCH(Engine, engine);
    QFETCH(QString, failingColumn);
    QFETCH(QStringList, expectedFile);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|30|Cook"}));
    PeopleWindow window(store.settings());
    // The grid is to show what the last reload read, so it does not follow the file by itself.
    window.form().Data1().setLive(false);
    window.selectRow(0);
    typeFields(window, rowsOf({"Bea", "31", "Baker"}));
    // Another program forbids changes to one column.
    store.refuse(QStringLiteral("UPDATE OF ") + failingColumn, QStringLiteral("no change here"));

    window.click("Command2");
    // Takes the errors out of the window, so that the later checks for no errors speak of the
    // later commands alone.
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(store.isRefusal(errors.first()), qPrintable(errors.first().message()));
    QVERIFY2(errors.first().description().contains(QStringLiteral("no change here")),
             qPrintable(errors.first().description()));
    // Shows that the statements after the failing one did not run: had they gone on after a
    // refusal at Name, Ann would have 31 and Baker here.
    QCOMPARE(store.rows(), sorted(expectedFile));
    // The reload was skipped: the grid shows what it showed before.
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|30|Cook"}));

    // The window goes on: once the trigger is gone, the next commands work.
    store.allowAgain();
    // Reads the whole table afresh. The grid is not live in this test, so until now it still
    // showed the rows from before the Edit, and row 1 is to be picked from what the file holds.
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), expectedFile);
    // Edit More on the second row (Bob's in every case) renames only Bob.
    window.selectRow(1);
    typeFields(window, rowsOf({"Cy", "9", "Chef"}));
    // Goes by the name, so the first row keeps its values even where it shares the age or the jop
    // with Bob.
    window.click("Command3");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), sorted({expectedFile.at(0), QStringLiteral("Cy|9|Chef")}));
    QCOMPARE(window.gridRows(), QStringList({expectedFile.at(0), QStringLiteral("Cy|9|Chef")}));
}

void MaintenanceTest::aFailingCommandKeepsTheFileAndTheGrid_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("event");
    // What the table holds once the command works, Ann's row being the current record.
    QTest::addColumn<QStringList>("after");
    for (const Engine engine : PeopleStore::engines()) {
        // The lists hold Dan, whom another program adds during the test, and are in sorted order,
        // as the store gives them.
        PeopleStore::newRow(engine, "Add")
            << QStringLiteral("Command1") << QStringLiteral("INSERT")
            << rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cy|9|Chef", "Dan|5|Smith"});
        // Ann's row becomes Cy|9|Chef. Sorted it comes after Bob, although in the file it keeps
        // its place.
        PeopleStore::newRow(engine, "Edit More")
            << QStringLiteral("Command3") << QStringLiteral("UPDATE")
            << rowsOf({"Bob|41|Baker", "Cy|9|Chef", "Dan|5|Smith"});
        PeopleStore::newRow(engine, "Delete")
            << QStringLiteral("Command4") << QStringLiteral("DELETE")
            << rowsOf({"Bob|41|Baker", "Dan|5|Smith"});
        // Refused by the same event as Delete, so Delete All must not get around another program's
        // ban on deleting. Once allowed, it takes Dan's row too.
        PeopleStore::newRow(engine, "Delete All")
            << QStringLiteral("Command5") << QStringLiteral("DELETE") << QStringList();
    }
}

void MaintenanceTest::aFailingCommandKeepsTheFileAndTheGrid()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QString, event);
    QFETCH(QStringList, after);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window(store.settings());
    // The grid is to show what the last reload read, so it does not follow the file by itself.
    window.form().Data1().setLive(false);
    window.selectRow(0);
    typeFields(window, rowsOf({"Cy", "9", "Chef"}));
    // Another program adds a row (a reload would show it), then forbids the command's change.
    store.append(rowsOf({"Dan|5|Smith"}));
    store.refuse(event, QStringLiteral("not now"));
    // Taken with Dan's row already in it, so the comparison after the click shows the refused
    // command alone.
    const QStringList before = store.rows();

    window.click(qPrintable(button));
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(store.isRefusal(errors.first()), qPrintable(errors.first().message()));
    QVERIFY2(errors.first().description().contains(QStringLiteral("not now")),
             qPrintable(errors.first().description()));
    QCOMPARE(store.rows(), before);
    // Dan is missing from the grid, which proves that the refused command did not reload it. The
    // current record has not moved either, and the next click relies on that.
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QCOMPARE(position(window), 0);

    // Once the trigger is gone, the same click works and reloads.
    store.allowAgain();
    // Nothing is typed or selected again: the fields and the current record have outlived the
    // failure.
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), after);
    // The grid is sorted for the comparison because its own order can differ: after Edit More it
    // is Cy, Bob, Dan, and the list has Bob, Cy, Dan.
    QCOMPARE(sorted(window.gridRows()), after);
}

void MaintenanceTest::addWaitsForAnotherProgramsLockThenReportsIt_data()
{
    PeopleStore::engineRows();
}

void MaintenanceTest::addWaitsForAnotherProgramsLockThenReportsIt()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(store.settings());
    typeFields(window, rowsOf({"Bob", "41", "Baker"}));
    // Taken after the window has opened and loaded, so that the lock meets the Add and not the
    // opening.
    store.holdLock();
    // The window waits about 5 s for a lock held longer, answering meanwhile, then gives up.
    // After half a second a notice says what it waits for.
    QElapsedTimer sincePress;
    QString typedMeanwhile;
    // Set up before the click, because the click does not return until the wait is over; the step
    // runs in the meantime. Text4 is a field Add does not read, so typing there leaves the row to
    // be added as it was.
    const WhileItWaits step([&] {
        window.type("Text4", QStringLiteral("Zoë"));
        typedMeanwhile = window.field("Text4").text();
    });
    // Started directly before the click, so the time measured is the wait and hardly anything
    // else.
    sincePress.start();
    window.click("Command1");
    const QList<DataError> errors = window.takeErrors();
    const qint64 reportedAfterMs = sincePress.elapsed();
    // The text arrived in the field during the wait, so the window was handling input and had not
    // frozen.
    QCOMPARE(typedMeanwhile, QStringLiteral("Zoë"));
    // The bounds leave room around the half second: earlier than 400 ms, the notice would flash up
    // at short waits; the upper limit of 1100 ms allows for a slow machine.
    QVERIFY2(step.noticeAfterMs() >= 400 && step.noticeAfterMs() <= 1100,
             qPrintable(QStringLiteral("the notice showed after %1 ms").arg(step.noticeAfterMs())));
    // The lower bound catches an Add that gives up without waiting out its time, the upper one an
    // Add that waits twice or without end.
    QVERIFY2(reportedAfterMs >= 4000 && reportedAfterMs <= 8000,
             qPrintable(QStringLiteral("the lock was reported after %1 ms").arg(reportedAfterMs)));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(store.isLockError(errors.first()), qPrintable(errors.first().message()));
    // The lock goes before the rows are read, so that the check itself cannot run into it.
    store.releaseLock();
    // The Add that gave up must not be carried out late, once the lock is gone.
    QCOMPARE(store.rows(), rowsOf({"Ann|30|Cook"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));

    // Adds what is still in the fields from before the wait. Exactly one Bob in the table shows
    // that the first try left nothing behind.
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

// Makes the QApplication the window needs and runs the slots. The .moc include below is needed
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(MaintenanceTest)
#include "tst_maintenance.moc"
