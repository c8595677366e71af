// The buttons that choose what the grid shows (Sort by name, Show all, Search, Search More),
// driven through the real window over a real file and over a database on a throwaway PostgreSQL
// server: the rows and columns shown, how later commands reload within the view, and that none of
// them writes to the table. Every case runs on both engines but the last two, whose tables (with a
// column called rowid, without row ids) only a file can have.
#include "DBGrid.h"
#include "DataError.h"
#include "Form1.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <initializer_list>

namespace {

// Headings of the sorted view and of both searches, in grid order. They are compared as exact
// text, so "Jop" has to be spelled as the table's column is.
QStringList peopleColumns()
{
    return {QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")};
}

// Zero-based place of the current record in the window's record set. The cases below rely on 0 for
// the first row and on -1 when the view holds no rows.
int position(PeopleWindow& window)
{
    return window.form().Data1().Recordset().AbsolutePosition();
}

// A table in which searches must tell near misses apart: letter case, blanks, wildcards,
// apostrophes, statement text, NULL and empty values, non-ASCII letters.
QStringList searchFixture()
{
    // Each text is one row, with its fields split by bars: <NULL> stands for a missing value, and
    // nothing between two bars for an empty text. The ages run from 30 to 46 without repeating, so
    // a wrongly matched row can be told at once. Searches are expected to list their matches in
    // this order, so moving a row here can change the expected lists.
    return rowsOf({"Ann|30|Cook", "ann|31|Pilot", "Anna|32|Nurse", "An|33|Smith", "Ann |34|Vet",
                   "<NULL>|35|Clerk", "|36|Chef", "O'Neil|37|Cook", "o'neil|38|Baker",
                   "'); DROP TABLE Table1; --|39|Spy", "a\\b|40|Coder", "\"q\"|41|Poet",
                   "Zoë|42|Judge", "ZOË|43|Nun", "zoë|44|Monk", "%|45|Joker", "A_n|46|Odd"});
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Before a case it calls the slot
// of the same name ending in _data, which fills a table, and the case then runs once for each row
// of that table. A renamed case therefore needs its _data slot renamed with it, or its QFETCH
// calls find no data.
class ViewsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, ahead of all cases, so the server is started a single time and shared by the
    // cases. Each case still creates a store of its own.
    void initTestCase() { PeopleStore::startServer(); }
    // Runs once after the last case, also when cases have failed, so the server does not outlive
    // the test run.
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void sortByNameShowsEveryRowInNameOrderIgnoringCase_data();
    void sortByNameShowsEveryRowInNameOrderIgnoringCase();
    void sortByNameReadsALargeTableInOrder_data();
    void sortByNameReadsALargeTableInOrder();
    void showAllShowsTheWholeTableAfterASearch_data();
    void showAllShowsTheWholeTableAfterASearch();

    void searchShowsExactlyTheRowsWithTheName_data();
    void searchShowsExactlyTheRowsWithTheName();
    void searchMoreShowsTheRowsWithTheNameAndTheAge_data();
    void searchMoreShowsTheRowsWithTheNameAndTheAge();
    void searchFindsOneNameAmongManyRows_data();
    void searchFindsOneNameAmongManyRows();
    void searchesIgnoreLetterCaseInATableWithoutThatCollation_data();
    void searchesIgnoreLetterCaseInATableWithoutThatCollation();

    void searchTextsAreReadWhenTheButtonIsPressed_data();
    void searchTextsAreReadWhenTheButtonIsPressed();
    void aSearchRunsFromTheKeyboard_data();
    void aSearchRunsFromTheKeyboard();

    void viewCommandsLeaveTheFileUntouched_data();
    void viewCommandsLeaveTheFileUntouched();

    void anAddedRowAppearsInItsSortedPlace_data();
    void anAddedRowAppearsInItsSortedPlace();
    void anAddedRowShowsUnderASearchOnlyWhenItMatches_data();
    void anAddedRowShowsUnderASearchOnlyWhenItMatches();
    void deleteUnderASearchEmptiesTheGridAndKeepsOtherNames_data();
    void deleteUnderASearchEmptiesTheGridAndKeepsOtherNames();

    void readsAnyViewExactlyAsTheEngineDoes_data();
    void readsAnyViewExactlyAsTheEngineDoes();
    // Tables only a file can have.
    void editsTheRightRowOfATableWithARowidColumn();
    // This case and the one above have no _data slot, so each runs once, and they build their
    // table through PeopleFile instead of PeopleStore.
    void worksOnATableWithoutRowids();
};

void ViewsTest::sortByNameShowsEveryRowInNameOrderIgnoringCase_data()
{
    // Supplies the "engine" column that QFETCH reads in the case. Cases that need no other data
    // use this call alone; the others add the column with addEngineColumn and build their rows
    // themselves.
    PeopleStore::engineRows();
}

void ViewsTest::sortByNameShowsEveryRowInNameOrderIgnoringCase()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // The names mix letter case on purpose. By plain character codes "O'Neil" would come before
    // "anne" and "bob", as capitals precede small letters; with case ignored it comes last.
    store.create(rowsOf({"bob|41|Baker", "Ann|30|Cook", "carl|5|Vet", "ANDY|7|Chef", "<NULL>|1|n",
                         "|2|e", "Bea|3|Nurse", "O'Neil|4|Pilot", "anne|6|Smith"}));
    PeopleWindow window(store.settings());
    // Taken once the window is open, so that the comparison at the end covers what the button does
    // and not what opening the window may do.
    const QByteArray before = store.snapshot();
    // Command6 is Sort by name. Of the other buttons, Command9 is Show all, Command8 is Search,
    // Command7 is Search More, Command1 adds a row and Command4 deletes.
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
    // NULL sorts first, then the empty name, then the names with letter case ignored.
    QCOMPARE(window.gridRows(),
             rowsOf({"<NULL>|1|n", "|2|e", "ANDY|7|Chef", "Ann|30|Cook", "anne|6|Smith",
                     "Bea|3|Nurse", "bob|41|Baker", "carl|5|Vet", "O'Neil|4|Pilot"}));
    // Sorting makes the first row of the new order current, here the one with the NULL name.
    QCOMPARE(position(window), 0);
    QCOMPARE(store.snapshot(), before);
}

void ViewsTest::sortByNameReadsALargeTableInOrder_data()
{
    PeopleStore::engineRows();
}

void ViewsTest::sortByNameReadsALargeTableInOrder()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create();
    store.appendGenerated(700); // more rows than a few pages of the record set
    PeopleWindow window(store.settings());
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    const QStringList shown = window.gridRows();
    QCOMPARE(shown.size(), 700);
    // The expected order is worked out here rather than asked of the engine, so the two are
    // checked against each other. Names are compared letter by letter, which puts Cid10 before
    // Cid2.
    QStringList expected = store.rows();
    // Compares the text before the first bar, which is the name. std::sort does not keep equal
    // items in their order, so the exact comparison below needs generated names that differ by
    // more than letter case.
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return QString::compare(a.section(u'|', 0, 0), b.section(u'|', 0, 0), Qt::CaseInsensitive) <
               0;
    });
    QCOMPARE(shown, expected);
    // Moving to the end with the keyboard reaches the last name in order.
    DBGrid& grid = window.grid();
    // The key press goes to the grid, so the grid takes the focus first. Ctrl+End then asks for
    // the last row, which lies far beyond what the grid shows at first.
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    // Positions count from 0, so the last of 700 rows is 699.
    QCOMPARE(position(window), 699);
    // Reads the name through the record set and not through the grid, which shows that the current
    // record really moved along with the grid's cursor.
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             expected.last().section(u'|', 0, 0));
}

void ViewsTest::showAllShowsTheWholeTableAfterASearch_data()
{
    PeopleStore::engineRows();
}

void ViewsTest::showAllShowsTheWholeTableAfterASearch()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    const QStringList rows =
        rowsOf({"bob|41|Baker", "Ann|30|Cook", "<NULL>|<NULL>|<NULL>", "||", "Ann|30|Cook"});
    store.create(rows);
    PeopleWindow window(store.settings());
    window.type("Text4", QStringLiteral("Ann"));
    window.click("Command8");
    // Checks that the search did narrow the grid; without this, Show all could pass below by doing
    // nothing.
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Ann|30|Cook"}));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
    QCOMPARE(window.gridRows(), rows);
    // After sorting, Show all returns to the table's own order.
    window.click("Command6");
    // The NULL name was third in the table and is now first, so the order did change before Show
    // all has to restore it.
    QCOMPARE(window.gridRows().first(), QStringLiteral("<NULL>|<NULL>|<NULL>"));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rows);
    // The whole table: a column another program added to the file shows too, while the sorted
    // view keeps to the three.
    if (store.onServer())
        return;
    // Reached with the file engine alone. The column is added while the window is open, so the
    // next Show all has to read the column list anew instead of keeping the earlier one.
    store.execute(QStringLiteral("ALTER TABLE Table1 ADD COLUMN Note TEXT"));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns().size(), 4);
    // Compared in lower case, so the check does not depend on the letter case in which the heading
    // is shown.
    QCOMPARE(window.gridColumns().last().toLower(), QStringLiteral("note"));
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
}

void ViewsTest::searchShowsExactlyTheRowsWithTheName_data()
{
    // The columns must be declared before any row is added, and the values streamed into a row
    // must follow their order and types. newRow fills in the engine, so the values streamed below
    // begin with the name.
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "name")
            << QStringLiteral("Ann") << rowsOf({"Ann|30|Cook", "ann|31|Pilot"});
        PeopleStore::newRow(engine, "other letter case")
            << QStringLiteral("aNN") << rowsOf({"Ann|30|Cook", "ann|31|Pilot"});
        // An empty search text is a value to look for, not a request for all rows. It finds the
        // row of age 36, whose name is empty, and not the row of age 35, whose name is NULL.
        PeopleStore::newRow(engine, "empty finds the empty name")
            << QString() << rowsOf({"|36|Chef"});
        PeopleStore::newRow(engine, "prefix is not a match")
            << QStringLiteral("An") << rowsOf({"An|33|Smith"});
        // The blank is part of the name: "Ann " finds the row of age 34 and neither "Ann" nor
        // "ann". Trimming the search text, or a comparison that disregards trailing blanks, would
        // fail here.
        PeopleStore::newRow(engine, "trailing blank counts")
            << QStringLiteral("Ann ") << rowsOf({"Ann |34|Vet"});
        PeopleStore::newRow(engine, "apostrophe")
            << QStringLiteral("O'NEIL") << rowsOf({"O'Neil|37|Cook", "o'neil|38|Baker"});
        // The leading apostrophe would end a quoted text if the name were pasted into the
        // statement. It has to be found as an ordinary name, with the table still there
        // afterwards.
        PeopleStore::newRow(engine, "statement text")
            << text("'); DROP TABLE Table1; --") << rowsOf({"'); DROP TABLE Table1; --|39|Spy"});
        PeopleStore::newRow(engine, "backslash") << text("a\\b") << rowsOf({"a\\b|40|Coder"});
        PeopleStore::newRow(engine, "quotes") << text("\"q\"") << rowsOf({"\"q\"|41|Poet"});
        // Folding ASCII letters alone, as SQLite's NOCASE does, would turn "zOë" into "zoë" and
        // miss "ZOË", so the row of age 43 is the one that proves Ë and ë are treated as equal.
        PeopleStore::newRow(engine, "letter case ignored beyond ASCII")
            << text("zOë") << rowsOf({"Zoë|42|Judge", "ZOË|43|Nun", "zoë|44|Monk"});
        PeopleStore::newRow(engine, "accents count") << text("Zoe") << QStringList();
        // As a LIKE pattern, "%" would match each name that is not NULL; here it finds the one row
        // named "%".
        PeopleStore::newRow(engine, "percent is a plain character")
            << QStringLiteral("%") << rowsOf({"%|45|Joker"});
        PeopleStore::newRow(engine, "wildcards do not match")
            << QStringLiteral("A%") << QStringList();
        // As a LIKE pattern, "A_n" would also match "Ann", since "_" stands for any one character.
        PeopleStore::newRow(engine, "underscore is a plain character")
            << QStringLiteral("A_n") << rowsOf({"A_n|46|Odd"});
        PeopleStore::newRow(engine, "no such name") << QStringLiteral("Nobody") << QStringList();
        // Pasted between apostrophes this would read Name = '' OR '1'='1', which is true for each
        // row. Taken as a name it matches none.
        PeopleStore::newRow(engine, "always-true text")
            << QStringLiteral("' OR '1'='1") << QStringList();
    }
}

void ViewsTest::searchShowsExactlyTheRowsWithTheName()
{
    QFETCH(Engine, engine);
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(searchFixture());
    PeopleWindow window(store.settings());
    // Taken before the search text is typed, so the comparison below covers both the typing and
    // the search.
    const QByteArray before = store.snapshot();
    window.type("Text4", name);
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
    QCOMPARE(window.gridRows(), expected);
    // A search without matches leaves no current record, which shows as -1. Otherwise the first
    // match becomes current.
    QCOMPARE(position(window), expected.isEmpty() ? -1 : 0);
    QCOMPARE(store.snapshot(), before);
    // The search text stays in its field.
    QCOMPARE(window.field("Text4").text(), name);
}

void ViewsTest::searchMoreShowsTheRowsWithTheNameAndTheAge_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QStringList>("expected");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "name and age") << QStringLiteral("Ann") << QStringLiteral("30")
                                                    << rowsOf({"Ann|30|Cook", "ann|30|Pilot"});
        PeopleStore::newRow(engine, "other letter case")
            << QStringLiteral("ANN") << QStringLiteral("30")
            << rowsOf({"Ann|30|Cook", "ann|30|Pilot"});
        PeopleStore::newRow(engine, "another age")
            << QStringLiteral("Ann") << QStringLiteral("31") << rowsOf({"Ann|31|Nurse"});
        // Finds "Ann||Clerk" but not "Ann|<NULL>|Monk": an empty age and a missing age are
        // different values, as they are for names.
        PeopleStore::newRow(engine, "empty age finds the empty age only")
            << QStringLiteral("Ann") << QString() << rowsOf({"Ann||Clerk"});
        // Ages are compared as text, so "30 " and "30" differ. A comparison as numbers would bring
        // in the rows of Cook and Pilot too.
        PeopleStore::newRow(engine, "trailing blank in the age counts")
            << QStringLiteral("Ann") << QStringLiteral("30 ") << rowsOf({"Ann|30 |Spy"});
        // Both values are in the table, but Bob's age is 30 and 31 belongs to an Ann. Both
        // conditions must hold for the same row.
        PeopleStore::newRow(engine, "age matches, name does not")
            << QStringLiteral("Bob") << QStringLiteral("31") << QStringList();
        PeopleStore::newRow(engine, "empty name")
            << QString() << QStringLiteral("30") << rowsOf({"|30|Chef"});
        // The table has a row with an empty name and one with an empty age, but none with both, so
        // nothing is found. Two empty fields do not mean "show all".
        PeopleStore::newRow(engine, "both empty") << QString() << QString() << QStringList();
        PeopleStore::newRow(engine, "age letter case ignored")
            << QStringLiteral("cid") << QStringLiteral("AB") << rowsOf({"Cid|ab|Vet"});
        // The table also holds O'Neil with the age 40, which must not be taken for 4'0.
        PeopleStore::newRow(engine, "apostrophes")
            << QStringLiteral("O'Neil") << QStringLiteral("4'0") << rowsOf({"O'Neil|4'0|Poet"});
        PeopleStore::newRow(engine, "always-true text in the age")
            << QStringLiteral("Ann") << QStringLiteral("' OR ''='") << QStringList();
    }
}

void ViewsTest::searchMoreShowsTheRowsWithTheNameAndTheAge()
{
    QFETCH(Engine, engine);
    QFETCH(QString, name);
    QFETCH(QString, age);
    QFETCH(QStringList, expected);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // Most rows differ from another in one field, so that leaving out or loosening either
    // condition of the search brings in a row that is not expected.
    store.create(rowsOf({"Ann|30|Cook", "ann|30|Pilot", "Ann|31|Nurse", "Ann||Clerk",
                         "Ann|<NULL>|Monk", "Bob|30|Baker", "Ann|30 |Spy", "|30|Chef",
                         "<NULL>|30|Nun", "Cid|ab|Vet", "O'Neil|4'0|Poet", "O'Neil|40|Coder"}));
    PeopleWindow window(store.settings());
    const QByteArray before = store.snapshot();
    // Both search fields are filled before the click, because Search More reads the name from
    // Text4 and the age from Text5.
    window.type("Text4", name);
    window.type("Text5", age);
    window.click("Command7");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
    QCOMPARE(window.gridRows(), expected);
    QCOMPARE(position(window), expected.isEmpty() ? -1 : 0);
    QCOMPARE(store.snapshot(), before);
}

void ViewsTest::searchFindsOneNameAmongManyRows_data()
{
    PeopleStore::engineRows();
}

void ViewsTest::searchFindsOneNameAmongManyRows()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create();
    store.appendGenerated(1000); // names like Cid2, Cid10, Cid106
    PeopleWindow window(store.settings());
    // Typed in lower case and a prefix of longer names: "cid10" must find Cid10 and leave out
    // names such as Cid106.
    window.type("Text4", QStringLiteral("cid10"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(),
             store.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 WHERE Name = 'Cid10'")));
    // Needed besides the comparison above, which would also hold if the grid and the query were
    // both empty.
    QCOMPARE(window.gridRows().size(), 1);
}

void ViewsTest::searchesIgnoreLetterCaseInATableWithoutThatCollation_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expected");
    for (const Engine engine : PeopleStore::engines()) {
        // The age typed in the case is "aB", yet the row of age 30 is expected: Search goes by the
        // name alone. Search More, below, drops that row.
        PeopleStore::newRow(engine, "Search")
            << QStringLiteral("Command8")
            << rowsOf({"Ann|30|Cook", "ANN|ab|Pilot", "ann|AB|Nurse"});
        PeopleStore::newRow(engine, "Search More")
            << QStringLiteral("Command7") << rowsOf({"ANN|ab|Pilot", "ann|AB|Nurse"});
    }
}

// Another program may have created the table with plain columns: searches still ignore ASCII
// letter case.
void ViewsTest::searchesIgnoreLetterCaseInATableWithoutThatCollation()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QStringList, expected);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // createPlain builds the table with plain columns, so ignoring letter case has to come from
    // the search itself. Bob's row has a matching age, "Ab", and must stay out because of its
    // name.
    store.createPlain(rowsOf({"Ann|30|Cook", "ANN|ab|Pilot", "Bob|Ab|Baker", "ann|AB|Nurse"}));
    PeopleWindow window(store.settings());
    window.type("Text4", QStringLiteral("aNn"));
    window.type("Text5", QStringLiteral("aB"));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), expected);
}

void ViewsTest::searchTextsAreReadWhenTheButtonIsPressed_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("foundLater");
    for (const Engine engine : PeopleStore::engines()) {
        // The first list is for the search for Ann and 30, the second for Bob and 41. The second
        // includes "Bob|41|New", which is not among the first rows but is added by the case
        // between the two searches.
        PeopleStore::newRow(engine, "Search")
            << QStringLiteral("Command8") << rowsOf({"Ann|30|Cook", "Ann|31|Pilot"})
            << rowsOf({"Bob|41|Baker", "Bob|42|Smith", "Bob|41|New"});
        PeopleStore::newRow(engine, "Search More")
            << QStringLiteral("Command7") << rowsOf({"Ann|30|Cook"})
            << rowsOf({"Bob|41|Baker", "Bob|41|New"});
    }
}

void ViewsTest::searchTextsAreReadWhenTheButtonIsPressed()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QStringList, found);
    QFETCH(QStringList, foundLater);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Ann|31|Pilot", "Bob|42|Smith"}));
    PeopleWindow window(store.settings());
    window.type("Text4", QStringLiteral("Ann"));
    window.type("Text5", QStringLiteral("30"));
    window.click(qPrintable(button));
    QCOMPARE(window.gridRows(), found);

    // Typing other search texts changes nothing, not even when a command reloads.
    window.type("Text4", QStringLiteral("Bob"));
    window.type("Text5", QStringLiteral("41"));
    QCOMPARE(window.gridRows(), found);
    // Text1, Text2 and Text3 hold the name, age and Jop of a row to add. This one matches the
    // search texts now in the fields but not those the view was opened with.
    window.type("Text1", QStringLiteral("Bob"));
    window.type("Text2", QStringLiteral("41"));
    window.type("Text3", QStringLiteral("New"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    // Four rows were created, so five prove that the row was added and that the unchanged grid
    // below is not due to a failed command.
    QCOMPARE(store.rows().size(), 5);
    // The view keeps the texts it was opened with. If the reload read the fields again, the grid
    // would now show Bob's rows.
    QCOMPARE(window.gridRows(), found);

    // Pressing the button again reads the new texts.
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), foundLater);
}

void ViewsTest::aSearchRunsFromTheKeyboard_data()
{
    PeopleStore::engineRows();
}

void ViewsTest::aSearchRunsFromTheKeyboard()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window(store.settings());
    window.type("Text4", QStringLiteral("bob"));
    QPushButton& search = window.button("Command8");
    search.setFocus();
    // Focus can arrive some time after setFocus, so this keeps processing events until the button
    // has it. Space then presses the button as a user would, without a mouse click.
    QTRY_VERIFY(search.hasFocus());
    QTest::keyClick(&search, Qt::Key_Space);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Bob|41|Baker"}));
    // Space on the focused Show all button shows everything again.
    QPushButton& showAll = window.button("Command9");
    showAll.setFocus();
    QTRY_VERIFY(showAll.hasFocus());
    QTest::keyClick(&showAll, Qt::Key_Space);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

void ViewsTest::viewCommandsLeaveTheFileUntouched_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("searchText");
    for (const Engine engine : PeopleStore::engines()) {
        // Sort by name and Show all are run with the same texts as the searches, although neither
        // filters by them: a filled search field must not make any of the four write.
        for (const char* button : {"Command6", "Command7", "Command8", "Command9"}) {
            PeopleStore::newRow(engine, QStringLiteral("%1, name").arg(QLatin1String(button)))
                << QString::fromLatin1(button) << QStringLiteral("Ann");
            PeopleStore::newRow(engine,
                                QStringLiteral("%1, statement text").arg(QLatin1String(button)))
                << QString::fromLatin1(button) << text("x'); DELETE FROM Table1; --");
        }
    }
}

void ViewsTest::viewCommandsLeaveTheFileUntouched()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QString, searchText);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(searchFixture());
    // Read before the window opens, whereas the snapshot is taken after. The comparison of rows at
    // the end therefore covers the opening of the window as well.
    const QStringList rows = store.rows();
    PeopleWindow window(store.settings());
    const QByteArray before = store.snapshot();
    window.type("Text4", searchText);
    window.type("Text5", searchText);
    // Pressed twice so that the command also runs when its own view is already the one shown.
    window.click(qPrintable(button));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.snapshot(), before);
    QCOMPARE(store.rows(), rows);
}

void ViewsTest::anAddedRowAppearsInItsSortedPlace_data()
{
    PeopleStore::engineRows();
}

void ViewsTest::anAddedRowAppearsInItsSortedPlace()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Cid|1|x", "Ann|2|y", "Eve|3|z"}));
    PeopleWindow window(store.settings());
    // The sorted view is chosen first; the rows added next must then show in name order and not at
    // the end, where they would stand in the table's own order.
    window.click("Command6");
    window.type("Text1", QStringLiteral("bob"));
    window.type("Text2", QStringLiteral("4"));
    window.type("Text3", QStringLiteral("w"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    // "bob" lands between "Ann" and "Cid". By plain character codes it would come after "Eve".
    QCOMPARE(window.gridRows(), rowsOf({"Ann|2|y", "bob|4|w", "Cid|1|x", "Eve|3|z"}));
    // The name alone is typed again. The expected "AARON|4|w" relies on the age and Jop fields
    // keeping their texts after a row is added.
    window.type("Text1", QStringLiteral("AARON"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"AARON|4|w", "Ann|2|y", "bob|4|w", "Cid|1|x", "Eve|3|z"}));
    // The store lists its rows in an order that minds letter case, so "bob" comes last here
    // although the grid shows it third.
    QCOMPARE(store.rows(), rowsOf({"AARON|4|w", "Ann|2|y", "Cid|1|x", "Eve|3|z", "bob|4|w"}));
}

void ViewsTest::anAddedRowShowsUnderASearchOnlyWhenItMatches_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QStringList>("expectedGrid");
    for (const Engine engine : PeopleStore::engines()) {
        // Search ignores the age, so the new row shows although its age is 9 and Text5 holds 30.
        // In the last row of this table the age 31 is enough to keep Ann out, as Search More
        // compares it.
        PeopleStore::newRow(engine, "Search, matching")
            << QStringLiteral("Command8") << QStringLiteral("ANN") << QStringLiteral("9")
            << rowsOf({"Ann|30|Cook", "ANN|9|New"});
        PeopleStore::newRow(engine, "Search, another name")
            << QStringLiteral("Command8") << QStringLiteral("Anne") << QStringLiteral("30")
            << rowsOf({"Ann|30|Cook"});
        PeopleStore::newRow(engine, "Search More, matching")
            << QStringLiteral("Command7") << QStringLiteral("ann") << QStringLiteral("30")
            << rowsOf({"Ann|30|Cook", "ann|30|New"});
        PeopleStore::newRow(engine, "Search More, another age")
            << QStringLiteral("Command7") << QStringLiteral("Ann") << QStringLiteral("31")
            << rowsOf({"Ann|30|Cook"});
    }
}

void ViewsTest::anAddedRowShowsUnderASearchOnlyWhenItMatches()
{
    QFETCH(Engine, engine);
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, age);
    QFETCH(QStringList, expectedGrid);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window(store.settings());
    window.type("Text4", QStringLiteral("Ann"));
    window.type("Text5", QStringLiteral("30"));
    // The view must be opened before the row is added: the case is about the reload that follows
    // adding, not about a new search.
    window.click(qPrintable(button));
    window.type("Text1", name);
    window.type("Text2", age);
    window.type("Text3", QStringLiteral("New"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows().size(), 3);
    // The row has to be in the table, exactly as typed, even where the grid does not show it. A
    // row hidden by the search is not a row refused.
    QVERIFY(store.rows().contains(joinRow({name, age, QStringLiteral("New")})));
    QCOMPARE(window.gridRows(), expectedGrid);
}

void ViewsTest::deleteUnderASearchEmptiesTheGridAndKeepsOtherNames_data()
{
    PeopleStore::engineRows();
}

void ViewsTest::deleteUnderASearchEmptiesTheGridAndKeepsOtherNames()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "ann|50|Pilot"}));
    PeopleWindow window(store.settings());
    window.type("Text4", QStringLiteral("Ann"));
    window.click("Command8");
    // Rows count from 0, so this selects the second match, "ann|50|Pilot". One Delete is then
    // expected to remove "Ann|30|Cook" as well, since the names are equal with letter case
    // ignored.
    window.selectRow(1);
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Bob|41|Baker"}));
    QCOMPARE(window.gridRows(), QStringList());
    // The search view stays in force after the delete, so the grid is empty although Bob is still
    // in the table, and no record is current.
    QCOMPARE(position(window), -1);
    // With no current record left, a second Delete does nothing.
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Bob|41|Baker"}));
}

void ViewsTest::readsAnyViewExactlyAsTheEngineDoes_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("editable"); // whether the rewrite keeps each row's identity
    for (const Engine engine : PeopleStore::engines()) {
        // The number 2 means the second selected column, Age. Were a row id selected in front of
        // the others, the same number would mean Name and change the order, so such a view is
        // expected to be read-only.
        PeopleStore::newRow(engine, "order by a column number")
            << QStringLiteral("Select Name, Age From Table1 Order By 2") << false;
        PeopleStore::newRow(engine, "order by a column number, descending")
            << QStringLiteral("Select Jop, Age From Table1 Order By 2 DESC") << false;
        // The words order by and where stand inside quoted values here. Splitting the statement at
        // the bare words would cut those values apart; both kinds of row must be found and stay
        // editable.
        PeopleStore::newRow(engine, "keywords inside a string")
            << QStringLiteral(
                   "Select * From Table1 Where Jop = 'x order by y' Or Jop = 'a where b'")
            << true;
        // The name person exists nowhere but in the select list, so the order clause cannot be
        // used without that list. The view is expected to be shown but not edited.
        PeopleStore::newRow(engine, "order by an alias")
            << QStringLiteral("Select Name AS person, Age From Table1 Order By person DESC")
            << false;
        // Anything appended after the comment mark would become part of the comment. The view is
        // expected to show its rows and be read-only.
        PeopleStore::newRow(engine, "a comment")
            << QStringLiteral("Select * From Table1 -- every row") << false;
        // Between apostrophes the two dashes are plain text, so Order By still counts and the view
        // stays editable. The table holds a row with this very name, which must be left out.
        PeopleStore::newRow(engine, "a comment mark inside a string")
            << QStringLiteral("Select * From Table1 Where Name <> 'a -- b' Order By Age") << true;
        // Jop is ordered by without being selected, and Age settles equal Jops: with "x order by
        // y" shared by ages 35 and 30, eve comes before Cid.
        PeopleStore::newRow(engine, "two order terms")
            << QStringLiteral("Select Name, Age From Table1 Order By Jop DESC, Age") << true;
        // A quoted name keeps its letter case: the server's names are in lower case.
        PeopleStore::newRow(engine, "quoted table name")
            << (engine == Engine::File
                    ? QStringLiteral("Select \"Name\" From \"Table1\" Where Age >= '33'")
                    : QStringLiteral("Select \"name\" From \"table1\" Where Age >= '33'"))
            << true;
    }
}

// Any statement set as the record source shows the rows the engine itself returns for it, in its
// order.
void ViewsTest::readsAnyViewExactlyAsTheEngineDoes()
{
    QFETCH(Engine, engine);
    QFETCH(QString, statement);
    QFETCH(bool, editable);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Cid|35|x order by y", "ann|31|Cook", "Bob|33|a where b", "a -- b|32|Cook",
                         "Dan|34|Pilot", "eve|30|x order by y"}));
    PeopleWindow window(store.settings());
    RecordSource& source = window.form().Data1();
    // Setting the source is one step and loading it another: the new statement is shown after
    // Refresh. A failure there arrives as a DataError, which is turned into a test failure that
    // carries the engine's message.
    source.setRecordSource(View(statement));
    try {
        source.Refresh();
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
    VERIFY_NO_ERRORS(window);
    // The server's table has the program's identity column last, which the grid does not show.
    const QStringList columns = window.gridColumns();
    QVERIFY2(!columns.contains(QStringLiteral("people_id")), qPrintable(columns.join(u',')));
    QStringList expected = store.query(statement);
    // Cuts each expected row to as many fields as the grid has columns. With three columns,
    // "Cid|35|x order by y|1" loses its last field; where the statement names its columns there is
    // nothing to cut. This works because the extra column comes last.
    for (QString& row : expected)
        row = row.section(u'|', 0, int(columns.size()) - 1);
    QCOMPARE(window.gridRows(), expected);
    // The first cell speaks for the view, so each statement in the data has to return at least one
    // row.
    QCOMPARE(bool(window.grid().model()->index(0, 0).flags() & Qt::ItemIsEditable), editable);
}

void ViewsTest::editsTheRightRowOfATableWithARowidColumn()
{
    // The file and its table are set up before the window is created, because the window is
    // expected to show the table without errors as soon as it opens.
    PeopleFile file;
    // A column called rowid hides the row id under that name; the rows are alike but for it.
    file.execute(QStringLiteral("CREATE TABLE Table1 (rowid, Name, Age, Jop); INSERT INTO Table1 "
                                "VALUES (1, 'Ann', '30', 'Cook'), (1, 'Ann', '30', 'Cook'), "
                                "(7, 'Bob', '41', 'Baker');"));
    PeopleWindow window;
    VERIFY_NO_ERRORS(window);
    // Row and column count from 0: row 1 is the second of the two equal rows, and column 3 is Jop,
    // after rowid, Name and Age. An update that looked for rowid = 1 would change both rows.
    window.editCell(1, 3, QStringLiteral("Chef"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    // SQLite also knows the row id as _rowid_, a name that no column of this table hides, so this
    // lists the rows in the order they were inserted.
    QCOMPARE(file.query(QStringLiteral("SELECT rowid, Name, Jop FROM Table1 ORDER BY _rowid_")),
             QStringList({QStringLiteral("1|Ann|Cook"), QStringLiteral("1|Ann|Chef"),
                          QStringLiteral("7|Bob|Baker")}));
    // The sorted view selects its three columns, so the rowid column is gone from the grid. The
    // two Anns have equal names and are expected in the order of the table.
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Ann|30|Chef"),
                          QStringLiteral("Bob|41|Baker")}));
}

void ViewsTest::worksOnATableWithoutRowids()
{
    PeopleFile file;
    // The key on Name minds letter case, as SQLite's default comparison does. The search below
    // must still ignore case, and "ANNA" serves as a near miss for "ann".
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name TEXT PRIMARY KEY, Age, Jop) WITHOUT "
                                "ROWID; INSERT INTO Table1 VALUES ('bob', '41', 'Baker'), "
                                "('Ann', '30', 'Cook'), ('ANNA', '31', 'Vet');"));
    PeopleWindow window;
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows().size(), 3);
    // Its rows cannot be told apart by a row id, so they are not edited in place.
    QVERIFY(!(window.grid().model()->index(0, 0).flags() & Qt::ItemIsEditable));
    window.type("Text4", QStringLiteral("ann"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Ann|30|Cook")});
    // Delete has to work here even though the cells cannot be edited. It removes Ann, the current
    // record, and leaves ANNA, whose name merely begins with the same letters.
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(),
             QStringList({QStringLiteral("ANNA|31|Vet"), QStringLiteral("bob|41|Baker")}));
}

// Supplies main, which creates the application object the window needs and runs the slots of the
// class. The moc output is included below because the class with Q_OBJECT is declared in a source
// file and not in a header; without it the link fails.
QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
