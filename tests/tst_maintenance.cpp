// The buttons that change the people table (Add, Edit, Edit More, Delete, Delete All), driven
// through the real window over a real file; every test checks what the file holds afterwards.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>

namespace {

QStringList sorted(QStringList rows)
{
    std::sort(rows.begin(), rows.end());
    return rows;
}

// What the grid shows when a command is clicked: set up with the view buttons, as a user would.
struct ViewChoice
{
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
    window.type("Text1", fields.value(0));
    window.type("Text2", fields.value(1));
    window.type("Text3", fields.value(2));
}

int position(PeopleWindow& window)
{
    return window.form().Data1().Recordset().AbsolutePosition();
}

// Counts the values that are neither text nor NULL: typed values must always be stored as text.
QString nonTextValues(const PeopleFile& file)
{
    return file
        .query(QStringLiteral("SELECT count(*) FROM Table1 WHERE typeof(Name) NOT IN ('text', "
                              "'null') OR typeof(Age) NOT IN ('text', 'null') OR typeof(Jop) NOT "
                              "IN ('text', 'null')"))
        .value(0);
}

// Another program's connection to the file, kept open (for a write lock that outlives a call).
class OtherConnection
{
public:
    explicit OtherConnection(const QString& path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~OtherConnection() { sqlite3_close(m_db); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;

    int execute(const char* statements)
    {
        return sqlite3_exec(m_db, statements, nullptr, nullptr, nullptr);
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

Q_DECLARE_METATYPE(ViewChoice)

class MaintenanceTest : public QObject
{
    Q_OBJECT

private slots:
    void addInsertsOneRowWithTheTypedValues_data();
    void addInsertsOneRowWithTheTypedValues();
    void addIntoAnEmptyTableNeedsNoCurrentRecord();

    void commandsWithoutACurrentRecordDoNothingAtAll_data();
    void commandsWithoutACurrentRecordDoNothingAtAll();

    void editReplacesEachColumnWhereverTheCurrentValueIs_data();
    void editReplacesEachColumnWhereverTheCurrentValueIs();
    void editActsOnTheRecordChosenWithTheKeyboard();

    void editMoreReplacesEveryRowOfTheCurrentName_data();
    void editMoreReplacesEveryRowOfTheCurrentName();
    void editMoreUnderASearchLeavesTheGridEmptyWhenTheNameChanges();

    void deleteRemovesEveryRowOfTheCurrentName_data();
    void deleteRemovesEveryRowOfTheCurrentName();

    void commandsIgnoreLetterCaseInATableWithoutThatCollation_data();
    void commandsIgnoreLetterCaseInATableWithoutThatCollation();

    void deleteAllEmptiesTheTableWhateverTheView_data();
    void deleteAllEmptiesTheTableWhateverTheView();
    void deleteAllUnderASearchKeepsTheSearch();

    void editStopsAtTheFailingStatement_data();
    void editStopsAtTheFailingStatement();
    void aFailingCommandKeepsTheFileAndTheGrid_data();
    void aFailingCommandKeepsTheFileAndTheGrid();
    void addWaitsForAnotherProgramsLockThenReportsIt();

private:
    void addRunnerColumns();
    void runOnCurrentRecord(const char* button);
};

void MaintenanceTest::addInsertsOneRowWithTheTypedValues_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("plain") << rowsOf({"Bob", "41", "Baker"});
    QTest::newRow("all empty") << rowsOf({"", "", ""});
    QTest::newRow("name only") << rowsOf({"Bob", "", ""});
    QTest::newRow("same as an existing row") << rowsOf({"Ann", "30", "Cook"});
    QTest::newRow("apostrophes") << rowsOf({"O'Neil", "4'1", "'"});
    QTest::newRow("quotes and backslashes") << rowsOf({"\"Bob\"", "\\", "a\\'b\\\\"});
    QTest::newRow("statement text")
        << rowsOf({"'); DROP TABLE Table1; --", "1); DELETE FROM Table1; --", "\" OR 1=1 --"});
    QTest::newRow("non-ASCII") << rowsOf({"Zoë Ærø", "٤٢", "Ψ-Köchin"});
    QTest::newRow("long name") << QStringList{QString(5000, u'n'), QStringLiteral("1"),
                                              QStringLiteral("j")};
}

void MaintenanceTest::addInsertsOneRowWithTheTypedValues()
{
    QFETCH(QStringList, fields);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    const View view = window.form().Data1().recordSource();
    typeFields(window, fields);
    QCOMPARE(window.field("Text1").text(), fields.at(0));

    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    const QString added = joinRow(fields);
    QCOMPARE(file.rows(), sorted({QStringLiteral("Ann|30|Cook"), added}));
    QCOMPARE(nonTextValues(file), QStringLiteral("0"));
    // Empty fields are stored as empty text, never as NULL.
    QCOMPARE(file.query(QStringLiteral("SELECT typeof(Name), typeof(Age), typeof(Jop) FROM Table1 "
                                       "ORDER BY rowid DESC LIMIT 1")),
             QStringList{QStringLiteral("text|text|text")});
    // The grid was reloaded within the same view; the table is intact.
    QCOMPARE(window.form().Data1().recordSource(), view);
    QCOMPARE(window.gridRows(), QStringList({QStringLiteral("Ann|30|Cook"), added}));
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'Table1'")),
             QStringList{QStringLiteral("1")});
    // The typed values stay in the fields.
    QCOMPARE(window.field("Text1").text(), fields.at(0));
}

void MaintenanceTest::addIntoAnEmptyTableNeedsNoCurrentRecord()
{
    PeopleFile file;
    PeopleWindow window;
    QCOMPARE(position(window), -1);
    typeFields(window, rowsOf({"Ann", "30", "Cook"}));
    window.click("Command1");
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Ann|30|Cook"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Ann|30|Cook"}));
    QVERIFY(position(window) >= 0);
}

void MaintenanceTest::commandsWithoutACurrentRecordDoNothingAtAll_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<ViewChoice>("view");
    QTest::addColumn<QString>("laterRow");
    // Rows with NULLs: a command that went on without a current record would match them.
    const QStringList hidden = rowsOf({"<NULL>|<NULL>|<NULL>", "Ann|<NULL>|Cook", "|30|", "Bob||"});
    for (const char* button : {"Command2", "Command3", "Command4"}) {
        QTest::addRow("%s, empty table", button) << QString::fromLatin1(button) << QStringList()
                                                 << wholeTable() << QStringLiteral("New|1|Job");
        QTest::addRow("%s, search without a match", button)
            << QString::fromLatin1(button) << hidden << searchFor("Zed")
            << QStringLiteral("Zed|1|Job");
        QTest::addRow("%s, search more without a match", button)
            << QString::fromLatin1(button) << hidden << searchMoreFor("Ann", "")
            << QStringLiteral("ann||Job");
    }
}

void MaintenanceTest::commandsWithoutACurrentRecordDoNothingAtAll()
{
    QFETCH(QString, button);
    QFETCH(QStringList, rows);
    QFETCH(ViewChoice, view);
    QFETCH(QString, laterRow);
    PeopleFile file;
    file.create(rows);
    PeopleWindow window;
    // What is checked is that the command reloads nothing, so the window does not follow other
    // programs' changes by itself here.
    window.form().Data1().setLive(false);
    choose(window, view);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    typeFields(window, rowsOf({"", "", ""}));

    // Another program adds a row the view would show: a reload would bring it into the grid.
    const QStringList later = laterRow.split(u'|');
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('%1', '%2', '%3')")
                     .arg(later.at(0), later.at(1), later.at(2)));
    const QByteArray before = file.bytes();
    const View currentView = window.form().Data1().recordSource();

    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.bytes(), before);
    QCOMPARE(file.rows(), sorted(rows << laterRow));
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(window.grid().model()->rowCount(), 0);
    QCOMPARE(position(window), -1);
    QCOMPARE(window.form().Data1().recordSource(), currentView);
}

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
    QFETCH(QStringList, rows);
    QFETCH(ViewChoice, view);
    QFETCH(int, current);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, expectedFile);
    QFETCH(QStringList, expectedGrid);
    PeopleFile file;
    file.create(rows);
    PeopleWindow window;
    choose(window, view);
    window.selectRow(current);
    QCOMPARE(position(window), current);
    typeFields(window, fields);
    const View currentView = window.form().Data1().recordSource();

    window.click(button);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), sorted(expectedFile));
    QCOMPARE(nonTextValues(file), QStringLiteral("0"));
    QCOMPARE(window.form().Data1().recordSource(), currentView);
    QCOMPARE(window.gridRows(), expectedGrid);
    QCOMPARE(window.gridColumns(),
             QStringList({QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")}));
}

void MaintenanceTest::editReplacesEachColumnWhereverTheCurrentValueIs_data()
{
    addRunnerColumns();
    QTest::newRow("every row with the name, the age or the jop")
        << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Nurse", "Cid|50|Cook", "Dan|60|Smith"})
        << wholeTable() << 0 << rowsOf({"Bea", "31", "Baker"})
        << rowsOf({"Bea|31|Baker", "Bea|40|Pilot", "Bob|31|Nurse", "Cid|50|Baker", "Dan|60|Smith"})
        << rowsOf({"Bea|31|Baker", "Bea|40|Pilot", "Bob|31|Nurse", "Cid|50|Baker", "Dan|60|Smith"});
    QTest::newRow("letter case ignored")
        << rowsOf({"ann|30|cook", "ANN|40|COOK", "Ann|30|Pilot", "Bob|3|PILOT", "Anna|30x|Pilots"})
        << wholeTable() << 2 << rowsOf({"Bea", "31", "Baker"})
        << rowsOf({"Bea|31|cook", "Bea|40|COOK", "Bea|31|Baker", "Bob|3|Baker", "Anna|30x|Pilots"})
        << rowsOf({"Bea|31|cook", "Bea|40|COOK", "Bea|31|Baker", "Bob|3|Baker", "Anna|30x|Pilots"});
    QTest::newRow("letter case ignored beyond ASCII")
        << rowsOf({"Zoë|30|Köchin", "ZOË|30|KÖCHIN", "zoë|41|köchin", "Zoe|30|Kochin"})
        << wholeTable() << 0 << rowsOf({"Zoé", "31", "Bäcker"})
        << rowsOf({"Zoé|31|Bäcker", "Zoé|31|Bäcker", "Zoé|41|Bäcker", "Zoe|31|Kochin"})
        << rowsOf({"Zoé|31|Bäcker", "Zoé|31|Bäcker", "Zoé|41|Bäcker", "Zoe|31|Kochin"});
    QTest::newRow("search view, whole table changed")
        << rowsOf({"Ann|30|Cook", "Bob|30|Cook", "Ann|40|Nurse"}) << searchFor("bob") << 0
        << rowsOf({"Rob", "31", "Chef"}) << rowsOf({"Ann|31|Chef", "Rob|31|Chef", "Ann|40|Nurse"})
        << QStringList();
    QTest::newRow("search more view, whole table changed")
        << rowsOf({"Ann|30|Cook", "Bob|40|Cook", "Ann|40|Nurse"}) << searchMoreFor("Ann", "40") << 0
        << rowsOf({"Ann", "30", "Cook"}) << rowsOf({"Ann|30|Cook", "Bob|30|Cook", "Ann|30|Cook"})
        << QStringList();
    QTest::newRow("sorted view, the clicked record")
        << rowsOf({"Cid|1|x", "Ann|2|y", "Bob|3|z"}) << sortedByName() << 1
        << rowsOf({"Abe", "2", "x"}) << rowsOf({"Cid|1|x", "Ann|2|y", "Abe|2|x"})
        << rowsOf({"Abe|2|x", "Ann|2|y", "Cid|1|x"});
    // If the record were reloaded between the statements, the search for Ann would be empty after
    // the rename and the later statements would match the NULLs of Zed.
    QTest::newRow("current values as loaded before the first statement")
        << rowsOf({"Ann|30|Cook", "Zed|<NULL>|<NULL>", "Bob|30|Cook"}) << searchFor("Ann") << 0
        << rowsOf({"Bea", "31", "Baker"})
        << rowsOf({"Bea|31|Baker", "Zed|<NULL>|<NULL>", "Bob|31|Baker"}) << QStringList();
    QTest::newRow("current age NULL matches NULL ages, not empty ones")
        << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||Nurse", "<NULL>|5|<NULL>"})
        << wholeTable() << 0 << rowsOf({"Ann", "7", "Cook"})
        << rowsOf({"Ann|7|Cook", "Bob|7|Pilot", "Cid||Nurse", "<NULL>|5|<NULL>"})
        << rowsOf({"Ann|7|Cook", "Bob|7|Pilot", "Cid||Nurse", "<NULL>|5|<NULL>"});
    QTest::newRow("current name and jop NULL")
        << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||", "<NULL>|5|<NULL>"})
        << wholeTable() << 3 << rowsOf({"Nia", "6", "Vet"})
        << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||", "Nia|6|Vet"})
        << rowsOf({"Ann|<NULL>|Cook", "Bob|<NULL>|Pilot", "Cid||", "Nia|6|Vet"});
    QTest::newRow("empty fields store empty text")
        << rowsOf({"Ann|30|Cook", "Bob|41|Baker"}) << wholeTable() << 0 << rowsOf({"", "", ""})
        << rowsOf({"||", "Bob|41|Baker"}) << rowsOf({"||", "Bob|41|Baker"});
    QTest::newRow("current values empty match empty, not NULL")
        << rowsOf({"||", "<NULL>|<NULL>|<NULL>", "Bob||x"}) << wholeTable() << 0
        << rowsOf({"Ann", "30", "Cook"})
        << rowsOf({"Ann|30|Cook", "<NULL>|<NULL>|<NULL>", "Bob|30|x"})
        << rowsOf({"Ann|30|Cook", "<NULL>|<NULL>|<NULL>", "Bob|30|x"});
    QTest::newRow("apostrophes, quotes, backslashes and statement text")
        << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "'); DROP TABLE Table1; --|a\\b|%"})
        << wholeTable() << 0 << rowsOf({"Ann'); DROP TABLE Table1; --", "\"41\"", "back\\slash"})
        << rowsOf({"Ann'); DROP TABLE Table1; --|\"41\"|back\\slash", "Bob|41|Baker",
                   "'); DROP TABLE Table1; --|a\\b|%"})
        << rowsOf({"Ann'); DROP TABLE Table1; --|\"41\"|back\\slash", "Bob|41|Baker",
                   "'); DROP TABLE Table1; --|a\\b|%"});
    QTest::newRow("statement text as the current record")
        << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "'); DROP TABLE Table1; --|a\\b|%"})
        << wholeTable() << 2 << rowsOf({"Eve", "9", "Pilot"})
        << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "Eve|9|Pilot"})
        << rowsOf({"O'Neil|3'0|Co\"ok", "Bob|41|Baker", "Eve|9|Pilot"});
    QTest::newRow("wildcards are plain characters")
        << rowsOf({"A%|1_|x", "Ann|12|xy", "Abe|1a|x%"}) << wholeTable() << 0
        << rowsOf({"Cy", "2", "y"}) << rowsOf({"Cy|2|y", "Ann|12|xy", "Abe|1a|x%"})
        << rowsOf({"Cy|2|y", "Ann|12|xy", "Abe|1a|x%"});
}

void MaintenanceTest::editReplacesEachColumnWhereverTheCurrentValueIs()
{
    runOnCurrentRecord("Command2");
}

void MaintenanceTest::editActsOnTheRecordChosenWithTheKeyboard()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|52|Pilot"}));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&grid, Qt::Key_Up);
    QCOMPARE(position(window), 1);
    typeFields(window, rowsOf({"Rob", "42", "Chef"}));
    window.click("Command2");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Cid|52|Pilot", "Rob|42|Chef"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Rob|42|Chef", "Cid|52|Pilot"}));
}

void MaintenanceTest::editMoreReplacesEveryRowOfTheCurrentName_data()
{
    addRunnerColumns();
    QTest::newRow("every row of the name, letter case ignored")
        << rowsOf({"Ann|30|Cook", "ANN|40|Pilot", "Bob|30|Cook", "Anna|30|Cook", "ann |1|x"})
        << wholeTable() << 1 << rowsOf({"Bea", "31", "Baker"})
        << rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|30|Cook", "Anna|30|Cook", "ann |1|x"})
        << rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|30|Cook", "Anna|30|Cook", "ann |1|x"});
    QTest::newRow("empty fields empty all three columns")
        << rowsOf({"Ann|30|Cook", "ann|40|Pilot", "Bob|30|Cook"}) << wholeTable() << 0
        << rowsOf({"", "", ""}) << rowsOf({"||", "||", "Bob|30|Cook"})
        << rowsOf({"||", "||", "Bob|30|Cook"});
    QTest::newRow("NULL name matches the NULL names")
        << rowsOf({"<NULL>|1|a", "<NULL>|<NULL>|b", "|3|c", "Ann|4|d"}) << wholeTable() << 0
        << rowsOf({"Nia", "5", "Vet"}) << rowsOf({"Nia|5|Vet", "Nia|5|Vet", "|3|c", "Ann|4|d"})
        << rowsOf({"Nia|5|Vet", "Nia|5|Vet", "|3|c", "Ann|4|d"});
    QTest::newRow("empty name matches the empty names")
        << rowsOf({"<NULL>|1|a", "|2|b", "|3|c", "Ann|4|d"}) << wholeTable() << 1
        << rowsOf({"Nia", "5", "Vet"})
        << rowsOf({"<NULL>|1|a", "Nia|5|Vet", "Nia|5|Vet", "Ann|4|d"})
        << rowsOf({"<NULL>|1|a", "Nia|5|Vet", "Nia|5|Vet", "Ann|4|d"});
    QTest::newRow("rows the search more view hides")
        << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Cook"}) << searchMoreFor("ann", "30") << 0
        << rowsOf({"Cy", "1", "x"}) << rowsOf({"Cy|1|x", "Cy|1|x", "Bob|30|Cook"}) << QStringList();
    QTest::newRow("same name kept, shown again by the search")
        << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Cook"}) << searchFor("Ann") << 1
        << rowsOf({"ANN", "50", "Chef"}) << rowsOf({"ANN|50|Chef", "ANN|50|Chef", "Bob|30|Cook"})
        << rowsOf({"ANN|50|Chef", "ANN|50|Chef"});
    QTest::newRow("sorted view, the clicked record's name")
        << rowsOf({"Cid|1|x", "Ann|2|y", "bob|3|z", "Bob|4|w"}) << sortedByName() << 1
        << rowsOf({"Abe", "9", "v"}) << rowsOf({"Cid|1|x", "Ann|2|y", "Abe|9|v", "Abe|9|v"})
        << rowsOf({"Abe|9|v", "Abe|9|v", "Ann|2|y", "Cid|1|x"});
    QTest::newRow("apostrophes and statement text")
        << rowsOf({"O'Neil|1|a", "o'neil|2|b", "ONeil|3|c", "'); DROP TABLE Table1; --|4|d"})
        << wholeTable() << 0 << rowsOf({"'); DROP TABLE Table1; --", "\\", "\"x\""})
        << rowsOf({"'); DROP TABLE Table1; --|\\|\"x\"", "'); DROP TABLE Table1; --|\\|\"x\"",
                   "ONeil|3|c", "'); DROP TABLE Table1; --|4|d"})
        << rowsOf({"'); DROP TABLE Table1; --|\\|\"x\"", "'); DROP TABLE Table1; --|\\|\"x\"",
                   "ONeil|3|c", "'); DROP TABLE Table1; --|4|d"});
    QTest::newRow("letter case ignored beyond ASCII")
        << rowsOf({"Zoë|1|a", "ZOë|2|b", "ZOË|3|c", "Zoe|4|d"}) << wholeTable() << 0
        << rowsOf({"Åsa", "5", "Ærø"}) << rowsOf({"Åsa|5|Ærø", "Åsa|5|Ærø", "Åsa|5|Ærø", "Zoe|4|d"})
        << rowsOf({"Åsa|5|Ærø", "Åsa|5|Ærø", "Åsa|5|Ærø", "Zoe|4|d"});
}

void MaintenanceTest::editMoreReplacesEveryRowOfTheCurrentName()
{
    runOnCurrentRecord("Command3");
}

void MaintenanceTest::editMoreUnderASearchLeavesTheGridEmptyWhenTheNameChanges()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "ann|50|Pilot"}));
    PeopleWindow window;
    choose(window, searchFor("Ann"));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "ann|50|Pilot"}));
    const View search = window.form().Data1().recordSource();
    typeFields(window, rowsOf({"Bea", "31", "Baker"}));
    window.click("Command3");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Bea|31|Baker", "Bea|31|Baker", "Bob|41|Baker"}));
    // The search is still for Ann.
    QCOMPARE(window.form().Data1().recordSource(), search);
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    QCOMPARE(window.field("Text4").text(), QStringLiteral("Ann"));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Bea|31|Baker", "Bob|41|Baker", "Bea|31|Baker"}));
}

void MaintenanceTest::deleteRemovesEveryRowOfTheCurrentName_data()
{
    addRunnerColumns();
    QTest::newRow("every row of the name, letter case ignored")
        << rowsOf({"Ann|30|Cook", "Bob|30|Cook", "ANN|40|Pilot", "Anna|1|x", "Ann |2|y"})
        << wholeTable() << 2 << rowsOf({"Bob", "30", "Cook"})
        << rowsOf({"Bob|30|Cook", "Anna|1|x", "Ann |2|y"})
        << rowsOf({"Bob|30|Cook", "Anna|1|x", "Ann |2|y"});
    QTest::newRow("rows the search more view hides")
        << rowsOf({"Ann|30|Cook", "Ann|40|Pilot", "Bob|30|Cook", "ann|<NULL>|x"})
        << searchMoreFor("Ann", "30") << 0 << rowsOf({"", "", ""}) << rowsOf({"Bob|30|Cook"})
        << QStringList();
    QTest::newRow("sorted view, the clicked record's name")
        << rowsOf({"Cid|1|x", "Ann|2|y", "bob|3|z", "Bob|4|w"}) << sortedByName() << 2
        << rowsOf({"", "", ""}) << rowsOf({"Cid|1|x", "Ann|2|y"}) << rowsOf({"Ann|2|y", "Cid|1|x"});
    QTest::newRow("NULL name deletes the NULL names only")
        << rowsOf({"Ann|1|a", "<NULL>|2|b", "|3|c", "<NULL>|<NULL>|<NULL>"}) << wholeTable() << 1
        << rowsOf({"", "", ""}) << rowsOf({"Ann|1|a", "|3|c"}) << rowsOf({"Ann|1|a", "|3|c"});
    QTest::newRow("empty name deletes the empty names only")
        << rowsOf({"Ann|1|a", "<NULL>|2|b", "|3|c", "||"}) << wholeTable() << 2
        << rowsOf({"", "", ""}) << rowsOf({"Ann|1|a", "<NULL>|2|b"})
        << rowsOf({"Ann|1|a", "<NULL>|2|b"});
    QTest::newRow("apostrophe") << rowsOf({"O'Neil|1|a", "o'NEIL|2|b", "ONeil|3|c", "O''Neil|4|d"})
                                << wholeTable() << 0 << rowsOf({"", "", ""})
                                << rowsOf({"ONeil|3|c", "O''Neil|4|d"})
                                << rowsOf({"ONeil|3|c", "O''Neil|4|d"});
    QTest::newRow("statement text, quotes and backslashes")
        << rowsOf({"'); DROP TABLE Table1; --|1|a", "a\\b|2|b", "\"q\"|3|c", "a\\\\b|4|d"})
        << wholeTable() << 1 << rowsOf({"", "", ""})
        << rowsOf({"'); DROP TABLE Table1; --|1|a", "\"q\"|3|c", "a\\\\b|4|d"})
        << rowsOf({"'); DROP TABLE Table1; --|1|a", "\"q\"|3|c", "a\\\\b|4|d"});
    QTest::newRow("wildcards are plain characters")
        << rowsOf({"A%|1|a", "Ann|2|b", "A_|3|c", "Ab|4|d"}) << wholeTable() << 2
        << rowsOf({"", "", ""}) << rowsOf({"A%|1|a", "Ann|2|b", "Ab|4|d"})
        << rowsOf({"A%|1|a", "Ann|2|b", "Ab|4|d"});
    QTest::newRow("letter case ignored beyond ASCII")
        << rowsOf({"Zoë|1|a", "ZOë|2|b", "ZOË|3|c", "Zoe|4|d"}) << wholeTable() << 0
        << rowsOf({"", "", ""}) << rowsOf({"Zoe|4|d"}) << rowsOf({"Zoe|4|d"});
    QTest::newRow("the last rows") << rowsOf({"Ann|1|a", "ann|2|b"}) << wholeTable() << 1
                                   << rowsOf({"", "", ""}) << QStringList() << QStringList();
}

void MaintenanceTest::deleteRemovesEveryRowOfTheCurrentName()
{
    runOnCurrentRecord("Command4");
}

void MaintenanceTest::commandsIgnoreLetterCaseInATableWithoutThatCollation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("expectedFile");
    QTest::newRow("Edit") << QStringLiteral("Command2")
                          << rowsOf({"Bea|31|Baker", "Bea|40|Baker", "Bob|31|Baker", "Zoë|9|x"});
    QTest::newRow("Edit More") << QStringLiteral("Command3")
                               << rowsOf(
                                      {"Bea|31|Baker", "Bea|31|Baker", "Bob|30|COOK", "Zoë|9|x"});
    QTest::newRow("Delete") << QStringLiteral("Command4") << rowsOf({"Bob|30|COOK", "Zoë|9|x"});
}

// Another program may have created the table with plain columns: the commands still match names,
// ages and jops with ASCII letter case ignored.
void MaintenanceTest::commandsIgnoreLetterCaseInATableWithoutThatCollation()
{
    QFETCH(QString, button);
    QFETCH(QStringList, expectedFile);
    PeopleFile file;
    file.execute(text("CREATE TABLE Table1 (Name TEXT, Age TEXT, Jop TEXT); "
                      "INSERT INTO Table1 VALUES ('Ann', '30', 'Cook'), ('ANN', '40', 'cook'), "
                      "('Bob', '30', 'COOK'), ('Zoë', '9', 'x');"));
    PeopleWindow window;
    window.selectRow(0);
    typeFields(window, rowsOf({"Bea", "31", "Baker"}));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), sorted(expectedFile));
    QStringList shown = window.gridRows();
    QCOMPARE(sorted(shown), sorted(expectedFile));
}

void MaintenanceTest::deleteAllEmptiesTheTableWhateverTheView_data()
{
    QTest::addColumn<ViewChoice>("view");
    QTest::newRow("whole table") << wholeTable();
    QTest::newRow("sorted") << sortedByName();
    QTest::newRow("search") << searchFor("Ann");
    QTest::newRow("search without a match, no current record") << searchFor("Nobody");
    QTest::newRow("search more") << searchMoreFor("Bob", "41");
}

void MaintenanceTest::deleteAllEmptiesTheTableWhateverTheView()
{
    QFETCH(ViewChoice, view);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "<NULL>|<NULL>|<NULL>", "||"}));
    file.appendGenerated(500);
    PeopleWindow window;
    choose(window, view);
    const View currentView = window.form().Data1().recordSource();
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), QStringList());
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(position(window), -1);
    QCOMPARE(window.form().Data1().recordSource(), currentView);
    // The table itself stays, and so do the name keys, with nothing left in them.
    QCOMPARE(file.query(QStringLiteral("SELECT name FROM sqlite_master WHERE name IN ('Table1', "
                                       "'People_Keys') ORDER BY name")),
             QStringList({QStringLiteral("People_Keys"), QStringLiteral("Table1")}));
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
             QStringList{QStringLiteral("0")});
    // Once more on the empty table: no guard, no error.
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), QStringList());
}

void MaintenanceTest::deleteAllUnderASearchKeepsTheSearch()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    choose(window, searchFor("Ann"));
    window.click("Command5");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), QStringList());
    QCOMPARE(window.gridRows(), QStringList());

    typeFields(window, rowsOf({"ANN", "1", "x"}));
    window.click("Command1");
    typeFields(window, rowsOf({"Bob", "2", "y"}));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"ANN|1|x", "Bob|2|y"}));
    QCOMPARE(window.gridRows(), rowsOf({"ANN|1|x"}));
}

void MaintenanceTest::editStopsAtTheFailingStatement_data()
{
    QTest::addColumn<QString>("failingColumn");
    QTest::addColumn<QStringList>("expectedFile");
    QTest::newRow("first statement (Name)")
        << QStringLiteral("Name") << rowsOf({"Ann|30|Cook", "Bob|30|Cook"});
    QTest::newRow("second statement (Age)")
        << QStringLiteral("Age") << rowsOf({"Bea|30|Cook", "Bob|30|Cook"});
    QTest::newRow("third statement (Jop)")
        << QStringLiteral("Jop") << rowsOf({"Bea|31|Cook", "Bob|31|Cook"});
}

void MaintenanceTest::editStopsAtTheFailingStatement()
{
    QFETCH(QString, failingColumn);
    QFETCH(QStringList, expectedFile);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|30|Cook"}));
    PeopleWindow window;
    // The grid is to show what the last reload read, so it does not follow the file by itself.
    window.form().Data1().setLive(false);
    window.selectRow(0);
    typeFields(window, rowsOf({"Bea", "31", "Baker"}));
    // Another program forbids changes to one column.
    file.execute(QStringLiteral("CREATE TRIGGER NoChange BEFORE UPDATE OF %1 ON Table1 BEGIN "
                                "SELECT RAISE(ABORT, 'no change here'); END")
                     .arg(failingColumn));

    window.click("Command2");
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    // The engine's constraint failure: 19, or its extended form for a trigger (1811).
    QCOMPARE(errors.first().number() & 0xff, 19);
    QVERIFY2(errors.first().description().contains(QStringLiteral("no change here")),
             qPrintable(errors.first().description()));
    QCOMPARE(file.rows(), sorted(expectedFile));
    // The reload was skipped: the grid shows what it showed before.
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|30|Cook"}));

    // The window goes on: once the trigger is gone, the next commands work.
    file.execute(QStringLiteral("DROP TRIGGER NoChange"));
    window.click("Command9");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), expectedFile);
    // Edit More on the second row (Bob's in every case) renames only Bob.
    window.selectRow(1);
    typeFields(window, rowsOf({"Cy", "9", "Chef"}));
    window.click("Command3");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), sorted({expectedFile.at(0), QStringLiteral("Cy|9|Chef")}));
    QCOMPARE(window.gridRows(), QStringList({expectedFile.at(0), QStringLiteral("Cy|9|Chef")}));
}

void MaintenanceTest::aFailingCommandKeepsTheFileAndTheGrid_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("event");
    QTest::newRow("Add") << QStringLiteral("Command1") << QStringLiteral("INSERT");
    QTest::newRow("Edit More") << QStringLiteral("Command3") << QStringLiteral("UPDATE");
    QTest::newRow("Delete") << QStringLiteral("Command4") << QStringLiteral("DELETE");
    QTest::newRow("Delete All") << QStringLiteral("Command5") << QStringLiteral("DELETE");
}

void MaintenanceTest::aFailingCommandKeepsTheFileAndTheGrid()
{
    QFETCH(QString, button);
    QFETCH(QString, event);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    // The grid is to show what the last reload read, so it does not follow the file by itself.
    window.form().Data1().setLive(false);
    window.selectRow(0);
    typeFields(window, rowsOf({"Cy", "9", "Chef"}));
    // Another program adds a row (a reload would show it), then forbids the command's change.
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Dan', '5', 'Smith'); "
                                "CREATE TRIGGER NoChange BEFORE %1 ON Table1 BEGIN "
                                "SELECT RAISE(ABORT, 'not now'); END")
                     .arg(event));
    const QStringList before = file.rows();

    window.click(qPrintable(button));
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().number() != 0);
    QVERIFY2(errors.first().description().contains(QStringLiteral("not now")),
             qPrintable(errors.first().description()));
    QCOMPARE(file.rows(), before);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QCOMPARE(position(window), 0);

    // Once the trigger is gone, the same click works and reloads.
    file.execute(QStringLiteral("DROP TRIGGER NoChange"));
    window.click(qPrintable(button));
    VERIFY_NO_ERRORS(window);
    QVERIFY(file.rows() != before);
    QStringList shown = window.gridRows();
    QCOMPARE(sorted(shown), file.rows());
}

void MaintenanceTest::addWaitsForAnotherProgramsLockThenReportsIt()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    typeFields(window, rowsOf({"Bob", "41", "Baker"}));
    {
        OtherConnection other(file.path());
        QCOMPARE(other.execute("BEGIN IMMEDIATE; INSERT INTO Table1 VALUES ('Dan', '5', 'x');"),
                 SQLITE_OK);
        // The window waits for the lock for a while, then gives up.
        window.click("Command1");
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().number(), 5); // the engine's "database is locked"
        QCOMPARE(other.execute("ROLLBACK"), SQLITE_OK);
    }
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));

    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
}

QTEST_MAIN(MaintenanceTest)
#include "tst_maintenance.moc"
