// The buttons that choose what the grid shows (Sort by name, Show all, Search, Search More),
// driven through the real window over a real file: the rows and columns shown, how later commands
// reload within the view, and that none of them writes to the file.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <initializer_list>

namespace {

QStringList peopleColumns()
{
    return {QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")};
}

int position(PeopleWindow& window)
{
    return window.form().Data1().Recordset().AbsolutePosition();
}

QString viewStatement(PeopleWindow& window)
{
    return window.form().Data1().recordSource().statement();
}

// A table in which searches must tell near misses apart: letter case, blanks, wildcards,
// apostrophes, statement text, NULL and empty values, non-ASCII letters.
QStringList searchFixture()
{
    return rowsOf({"Ann|30|Cook", "ann|31|Pilot", "Anna|32|Nurse", "An|33|Smith", "Ann |34|Vet",
                   "<NULL>|35|Clerk", "|36|Chef", "O'Neil|37|Cook", "o'neil|38|Baker",
                   "'); DROP TABLE Table1; --|39|Spy", "a\\b|40|Coder", "\"q\"|41|Poet",
                   "Zoë|42|Judge", "ZOË|43|Nun", "zoë|44|Monk", "%|45|Joker", "A_n|46|Odd"});
}

} // namespace

class ViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void sortByNameShowsEveryRowInNameOrderIgnoringCase();
    void sortByNameReadsALargeTableInOrder();
    void showAllShowsTheWholeTableAfterASearch();

    void searchShowsExactlyTheRowsWithTheName_data();
    void searchShowsExactlyTheRowsWithTheName();
    void searchMoreShowsTheRowsWithTheNameAndTheAge_data();
    void searchMoreShowsTheRowsWithTheNameAndTheAge();
    void searchFindsOneNameAmongManyRows();
    void searchesIgnoreLetterCaseInATableWithoutThatCollation_data();
    void searchesIgnoreLetterCaseInATableWithoutThatCollation();

    void searchTextsAreReadWhenTheButtonIsPressed_data();
    void searchTextsAreReadWhenTheButtonIsPressed();
    void aSearchRunsFromTheKeyboard();

    void viewCommandsLeaveTheFileUntouched_data();
    void viewCommandsLeaveTheFileUntouched();

    void anAddedRowAppearsInItsSortedPlace();
    void anAddedRowShowsUnderASearchOnlyWhenItMatches_data();
    void anAddedRowShowsUnderASearchOnlyWhenItMatches();
    void deleteUnderASearchEmptiesTheGridAndKeepsOtherNames();

    void readsAnyViewExactlyAsSqliteDoes_data();
    void readsAnyViewExactlyAsSqliteDoes();
    void editsTheRightRowOfATableWithARowidColumn();
    void worksOnATableWithoutRowids();
};

void ViewsTest::sortByNameShowsEveryRowInNameOrderIgnoringCase()
{
    PeopleFile file;
    file.create(rowsOf({"bob|41|Baker", "Ann|30|Cook", "carl|5|Vet", "ANDY|7|Chef", "<NULL>|1|n",
                        "|2|e", "Bea|3|Nurse", "O'Neil|4|Pilot", "anne|6|Smith"}));
    PeopleWindow window;
    const QByteArray before = file.bytes();
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(viewStatement(window),
             QStringLiteral("Select Name,Age,Jop From Table1 Order by name"));
    QCOMPARE(window.gridColumns(), peopleColumns());
    // NULL sorts first, then the empty name, then the names with letter case ignored.
    QCOMPARE(window.gridRows(),
             rowsOf({"<NULL>|1|n", "|2|e", "ANDY|7|Chef", "Ann|30|Cook", "anne|6|Smith",
                     "Bea|3|Nurse", "bob|41|Baker", "carl|5|Vet", "O'Neil|4|Pilot"}));
    QCOMPARE(position(window), 0);
    QCOMPARE(file.bytes(), before);
}

void ViewsTest::sortByNameReadsALargeTableInOrder()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(700); // more rows than a few pages of the record set
    PeopleWindow window;
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    const QStringList shown = window.gridRows();
    QCOMPARE(shown.size(), 700);
    QStringList expected = file.rows();
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        return QString::compare(a.section(u'|', 0, 0), b.section(u'|', 0, 0), Qt::CaseInsensitive) <
               0;
    });
    QCOMPARE(shown, expected);
    // Moving to the end with the keyboard reaches the last name in order.
    DBGrid& grid = window.grid();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(position(window), 699);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             expected.last().section(u'|', 0, 0));
}

void ViewsTest::showAllShowsTheWholeTableAfterASearch()
{
    PeopleFile file;
    const QStringList rows =
        rowsOf({"bob|41|Baker", "Ann|30|Cook", "<NULL>|<NULL>|<NULL>", "||", "Ann|30|Cook"});
    file.create(rows);
    PeopleWindow window;
    window.type("Text4", QStringLiteral("Ann"));
    window.click("Command8");
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Ann|30|Cook"}));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(viewStatement(window), QStringLiteral("Select * From Table1"));
    QCOMPARE(window.gridColumns(), peopleColumns());
    QCOMPARE(window.gridRows(), rows);
    // After sorting, Show all returns to the table's own order.
    window.click("Command6");
    QCOMPARE(window.gridRows().first(), QStringLiteral("<NULL>|<NULL>|<NULL>"));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rows);
}

void ViewsTest::searchShowsExactlyTheRowsWithTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("name") << QStringLiteral("Ann") << rowsOf({"Ann|30|Cook", "ann|31|Pilot"});
    QTest::newRow("other letter case")
        << QStringLiteral("aNN") << rowsOf({"Ann|30|Cook", "ann|31|Pilot"});
    QTest::newRow("empty finds the empty name") << QString() << rowsOf({"|36|Chef"});
    QTest::newRow("prefix is not a match") << QStringLiteral("An") << rowsOf({"An|33|Smith"});
    QTest::newRow("trailing blank counts") << QStringLiteral("Ann ") << rowsOf({"Ann |34|Vet"});
    QTest::newRow("apostrophe") << QStringLiteral("O'NEIL")
                                << rowsOf({"O'Neil|37|Cook", "o'neil|38|Baker"});
    QTest::newRow("statement text")
        << text("'); DROP TABLE Table1; --") << rowsOf({"'); DROP TABLE Table1; --|39|Spy"});
    QTest::newRow("backslash") << text("a\\b") << rowsOf({"a\\b|40|Coder"});
    QTest::newRow("quotes") << text("\"q\"") << rowsOf({"\"q\"|41|Poet"});
    QTest::newRow("letter case ignored beyond ASCII")
        << text("zOë") << rowsOf({"Zoë|42|Judge", "ZOË|43|Nun", "zoë|44|Monk"});
    QTest::newRow("accents count") << text("Zoe") << QStringList();
    QTest::newRow("percent is a plain character") << QStringLiteral("%") << rowsOf({"%|45|Joker"});
    QTest::newRow("wildcards do not match") << QStringLiteral("A%") << QStringList();
    QTest::newRow("underscore is a plain character")
        << QStringLiteral("A_n") << rowsOf({"A_n|46|Odd"});
    QTest::newRow("no such name") << QStringLiteral("Nobody") << QStringList();
    QTest::newRow("always-true text") << QStringLiteral("' OR '1'='1") << QStringList();
}

void ViewsTest::searchShowsExactlyTheRowsWithTheName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.create(searchFixture());
    PeopleWindow window;
    const QByteArray before = file.bytes();
    window.type("Text4", name);
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
    QCOMPARE(window.gridRows(), expected);
    QCOMPARE(position(window), expected.isEmpty() ? -1 : 0);
    QCOMPARE(file.bytes(), before);
    // The search text stays in its field.
    QCOMPARE(window.field("Text4").text(), name);
}

void ViewsTest::searchMoreShowsTheRowsWithTheNameAndTheAge_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("name and age") << QStringLiteral("Ann") << QStringLiteral("30")
                                  << rowsOf({"Ann|30|Cook", "ann|30|Pilot"});
    QTest::newRow("other letter case")
        << QStringLiteral("ANN") << QStringLiteral("30") << rowsOf({"Ann|30|Cook", "ann|30|Pilot"});
    QTest::newRow("another age") << QStringLiteral("Ann") << QStringLiteral("31")
                                 << rowsOf({"Ann|31|Nurse"});
    QTest::newRow("empty age finds the empty age only")
        << QStringLiteral("Ann") << QString() << rowsOf({"Ann||Clerk"});
    QTest::newRow("trailing blank in the age counts")
        << QStringLiteral("Ann") << QStringLiteral("30 ") << rowsOf({"Ann|30 |Spy"});
    QTest::newRow("age matches, name does not")
        << QStringLiteral("Bob") << QStringLiteral("31") << QStringList();
    QTest::newRow("empty name") << QString() << QStringLiteral("30") << rowsOf({"|30|Chef"});
    QTest::newRow("both empty") << QString() << QString() << QStringList();
    QTest::newRow("age letter case ignored")
        << QStringLiteral("cid") << QStringLiteral("AB") << rowsOf({"Cid|ab|Vet"});
    QTest::newRow("apostrophes") << QStringLiteral("O'Neil") << QStringLiteral("4'0")
                                 << rowsOf({"O'Neil|4'0|Poet"});
    QTest::newRow("always-true text in the age")
        << QStringLiteral("Ann") << QStringLiteral("' OR ''='") << QStringList();
}

void ViewsTest::searchMoreShowsTheRowsWithTheNameAndTheAge()
{
    QFETCH(QString, name);
    QFETCH(QString, age);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "ann|30|Pilot", "Ann|31|Nurse", "Ann||Clerk",
                        "Ann|<NULL>|Monk", "Bob|30|Baker", "Ann|30 |Spy", "|30|Chef",
                        "<NULL>|30|Nun", "Cid|ab|Vet", "O'Neil|4'0|Poet", "O'Neil|40|Coder"}));
    PeopleWindow window;
    const QByteArray before = file.bytes();
    window.type("Text4", name);
    window.type("Text5", age);
    window.click("Command7");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridColumns(), peopleColumns());
    QCOMPARE(window.gridRows(), expected);
    QCOMPARE(position(window), expected.isEmpty() ? -1 : 0);
    QCOMPARE(file.bytes(), before);
}

void ViewsTest::searchFindsOneNameAmongManyRows()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(1000); // names like Cid2, Cid10, Cid106
    PeopleWindow window;
    window.type("Text4", QStringLiteral("cid10"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(),
             file.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 WHERE Name = 'Cid10'")));
    QCOMPARE(window.gridRows().size(), 1);
}

void ViewsTest::searchesIgnoreLetterCaseInATableWithoutThatCollation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Search") << QStringLiteral("Command8")
                            << rowsOf({"Ann|30|Cook", "ANN|ab|Pilot", "ann|AB|Nurse"});
    QTest::newRow("Search More") << QStringLiteral("Command7")
                                 << rowsOf({"ANN|ab|Pilot", "ann|AB|Nurse"});
}

// Another program may have created the table with plain columns: searches still ignore ASCII
// letter case.
void ViewsTest::searchesIgnoreLetterCaseInATableWithoutThatCollation()
{
    QFETCH(QString, button);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name TEXT, Age TEXT, Jop TEXT); "
                                "INSERT INTO Table1 VALUES ('Ann', '30', 'Cook'), "
                                "('ANN', 'ab', 'Pilot'), ('Bob', 'Ab', 'Baker'), "
                                "('ann', 'AB', 'Nurse');"));
    PeopleWindow window;
    window.type("Text4", QStringLiteral("aNn"));
    window.type("Text5", QStringLiteral("aB"));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), expected);
}

void ViewsTest::searchTextsAreReadWhenTheButtonIsPressed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("foundLater");
    QTest::newRow("Search") << QStringLiteral("Command8") << rowsOf({"Ann|30|Cook", "Ann|31|Pilot"})
                            << rowsOf({"Bob|41|Baker", "Bob|42|Smith", "Bob|41|New"});
    QTest::newRow("Search More") << QStringLiteral("Command7") << rowsOf({"Ann|30|Cook"})
                                 << rowsOf({"Bob|41|Baker", "Bob|41|New"});
}

void ViewsTest::searchTextsAreReadWhenTheButtonIsPressed()
{
    QFETCH(QString, button);
    QFETCH(QStringList, found);
    QFETCH(QStringList, foundLater);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Ann|31|Pilot", "Bob|42|Smith"}));
    PeopleWindow window;
    window.type("Text4", QStringLiteral("Ann"));
    window.type("Text5", QStringLiteral("30"));
    window.click(qPrintable(button));
    QCOMPARE(window.gridRows(), found);

    // Typing other search texts changes nothing, not even when a command reloads.
    window.type("Text4", QStringLiteral("Bob"));
    window.type("Text5", QStringLiteral("41"));
    QCOMPARE(window.gridRows(), found);
    window.type("Text1", QStringLiteral("Bob"));
    window.type("Text2", QStringLiteral("41"));
    window.type("Text3", QStringLiteral("New"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows().size(), 5);
    QCOMPARE(window.gridRows(), found);

    // Pressing the button again reads the new texts.
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), foundLater);
}

void ViewsTest::aSearchRunsFromTheKeyboard()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    window.type("Text4", QStringLiteral("bob"));
    QPushButton& search = window.button("Command8");
    search.setFocus();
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
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("searchText");
    for (const char* button : {"Command6", "Command7", "Command8", "Command9"}) {
        QTest::addRow("%s, name", button) << QString::fromLatin1(button) << QStringLiteral("Ann");
        QTest::addRow("%s, statement text", button)
            << QString::fromLatin1(button) << text("x'); DELETE FROM Table1; --");
    }
}

void ViewsTest::viewCommandsLeaveTheFileUntouched()
{
    QFETCH(QString, button);
    QFETCH(QString, searchText);
    PeopleFile file;
    file.create(searchFixture());
    const QStringList rows = file.rows();
    PeopleWindow window;
    const QByteArray before = file.bytes();
    window.type("Text4", searchText);
    window.type("Text5", searchText);
    window.click(qPrintable(button));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.bytes(), before);
    QCOMPARE(file.rows(), rows);
}

void ViewsTest::anAddedRowAppearsInItsSortedPlace()
{
    PeopleFile file;
    file.create(rowsOf({"Cid|1|x", "Ann|2|y", "Eve|3|z"}));
    PeopleWindow window;
    window.click("Command6");
    window.type("Text1", QStringLiteral("bob"));
    window.type("Text2", QStringLiteral("4"));
    window.type("Text3", QStringLiteral("w"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|2|y", "bob|4|w", "Cid|1|x", "Eve|3|z"}));
    window.type("Text1", QStringLiteral("AARON"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(viewStatement(window),
             QStringLiteral("Select Name,Age,Jop From Table1 Order by name"));
    QCOMPARE(window.gridRows(), rowsOf({"AARON|4|w", "Ann|2|y", "bob|4|w", "Cid|1|x", "Eve|3|z"}));
    QCOMPARE(file.rows(), rowsOf({"AARON|4|w", "Ann|2|y", "Cid|1|x", "Eve|3|z", "bob|4|w"}));
}

void ViewsTest::anAddedRowShowsUnderASearchOnlyWhenItMatches_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("age");
    QTest::addColumn<QStringList>("expectedGrid");
    QTest::newRow("Search, matching")
        << QStringLiteral("Command8") << QStringLiteral("ANN") << QStringLiteral("9")
        << rowsOf({"Ann|30|Cook", "ANN|9|New"});
    QTest::newRow("Search, another name") << QStringLiteral("Command8") << QStringLiteral("Anne")
                                          << QStringLiteral("30") << rowsOf({"Ann|30|Cook"});
    QTest::newRow("Search More, matching")
        << QStringLiteral("Command7") << QStringLiteral("ann") << QStringLiteral("30")
        << rowsOf({"Ann|30|Cook", "ann|30|New"});
    QTest::newRow("Search More, another age") << QStringLiteral("Command7") << QStringLiteral("Ann")
                                              << QStringLiteral("31") << rowsOf({"Ann|30|Cook"});
}

void ViewsTest::anAddedRowShowsUnderASearchOnlyWhenItMatches()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QString, age);
    QFETCH(QStringList, expectedGrid);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    window.type("Text4", QStringLiteral("Ann"));
    window.type("Text5", QStringLiteral("30"));
    window.click(qPrintable(button));
    window.type("Text1", name);
    window.type("Text2", age);
    window.type("Text3", QStringLiteral("New"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows().size(), 3);
    QVERIFY(file.rows().contains(joinRow({name, age, QStringLiteral("New")})));
    QCOMPARE(window.gridRows(), expectedGrid);
}

void ViewsTest::deleteUnderASearchEmptiesTheGridAndKeepsOtherNames()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "ann|50|Pilot"}));
    PeopleWindow window;
    window.type("Text4", QStringLiteral("Ann"));
    window.click("Command8");
    window.selectRow(1);
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Bob|41|Baker"}));
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    // With no current record left, a second Delete does nothing.
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Bob|41|Baker"}));
}

void ViewsTest::readsAnyViewExactlyAsSqliteDoes_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("editable"); // whether the rewrite keeps each row's identity
    QTest::newRow("order by a column number")
        << QStringLiteral("Select Name, Age From Table1 Order By 2") << false;
    QTest::newRow("order by a column number, descending")
        << QStringLiteral("Select Jop, Age From Table1 Order By 2 DESC") << false;
    QTest::newRow("keywords inside a string")
        << QStringLiteral("Select * From Table1 Where Jop = 'x order by y' Or Jop = 'a where b'")
        << true;
    QTest::newRow("order by an alias")
        << QStringLiteral("Select Name AS person, Age From Table1 Order By person DESC") << false;
    QTest::newRow("a comment") << QStringLiteral("Select * From Table1 -- every row") << false;
    QTest::newRow("a comment mark inside a string")
        << QStringLiteral("Select * From Table1 Where Name <> 'a -- b' Order By Age") << true;
    QTest::newRow("two order terms")
        << QStringLiteral("Select Name, Age From Table1 Order By Jop DESC, Age") << true;
    QTest::newRow("quoted table name")
        << QStringLiteral("Select \"Name\" From \"Table1\" Where Age >= '33'") << true;
}

void ViewsTest::readsAnyViewExactlyAsSqliteDoes()
{
    QFETCH(QString, statement);
    QFETCH(bool, editable);
    PeopleFile file;
    file.create(rowsOf({"Cid|35|x order by y", "ann|31|Cook", "Bob|33|a where b", "a -- b|32|Cook",
                        "Dan|34|Pilot", "eve|30|x order by y"}));
    PeopleWindow window;
    RecordSource& source = window.form().Data1();
    source.setRecordSource(View(statement));
    source.Refresh();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), file.query(statement));
    QCOMPARE(bool(window.grid().model()->index(0, 0).flags() & Qt::ItemIsEditable), editable);
}

void ViewsTest::editsTheRightRowOfATableWithARowidColumn()
{
    PeopleFile file;
    // A column called rowid hides the row id under that name; the rows are alike but for it.
    file.execute(QStringLiteral("CREATE TABLE Table1 (rowid, Name, Age, Jop); INSERT INTO Table1 "
                                "VALUES (1, 'Ann', '30', 'Cook'), (1, 'Ann', '30', 'Cook'), "
                                "(7, 'Bob', '41', 'Baker');"));
    PeopleWindow window;
    VERIFY_NO_ERRORS(window);
    window.editCell(1, 3, QStringLiteral("Chef"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT rowid, Name, Jop FROM Table1 ORDER BY _rowid_")),
             QStringList({QStringLiteral("1|Ann|Cook"), QStringLiteral("1|Ann|Chef"),
                          QStringLiteral("7|Bob|Baker")}));
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Ann|30|Chef"),
                          QStringLiteral("Bob|41|Baker")}));
}

void ViewsTest::worksOnATableWithoutRowids()
{
    PeopleFile file;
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
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(),
             QStringList({QStringLiteral("ANNA|31|Vet"), QStringLiteral("bob|41|Baker")}));
}

QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
