// Another program's commits of a few rows while the window shows a view of many pages, after the
// view's positions have been marked: rows added, deleted and renamed before, at and after marked
// rows and the current record, in one commit and in several. Afterwards every row is in place
// in rowid order and by name, as is the current record, the row at the top of the grid,
// Ctrl+End and the scroll bar; and so after the window's own Add, Delete and undo by name.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <sqlite3.h>

#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>

namespace {

constexpr int tableRows = 5000;
constexpr int waitMs = 60000;

const Recordset& modelOf(PeopleWindow& window)
{
    return window.form().Data1().model();
}

// The view's order as the file has it. The names made here are letters and digits, capitals
// first, which sort the same byte by byte as they do by the window's alphabet.
QString orderOf(bool byName)
{
    return byName ? QStringLiteral("Name COLLATE BINARY, rowid") : QStringLiteral("rowid");
}

QStringList fileNames(const PeopleFile& file, bool byName)
{
    return file.query(QStringLiteral("SELECT Name FROM Table1 ORDER BY %1").arg(orderOf(byName)));
}

QStringList fileRowids(const PeopleFile& file, bool byName)
{
    return file.query(QStringLiteral("SELECT rowid FROM Table1 ORDER BY %1").arg(orderOf(byName)));
}

// One commit of another program's, from operations on the rows at positions of the view as it
// was before any of them: "delete P", "rename P Name", "null P" (its Name made NULL), "replace P
// Name" (INSERT OR REPLACE by its rowid), "insert Name", "insert Name at P" (with the rowid of
// the row at P, deleted by an earlier commit).
QString statementsOf(const QString& commit, const QStringList& rowids)
{
    QStringList statements{QStringLiteral("BEGIN")};
    for (const QString& operation : commit.split(u';')) {
        const QStringList words = operation.trimmed().split(u' ');
        const QString& verb = words.at(0);
        const auto rowidAt = [&](int word) {
            return rowids.at(words.at(word).toInt());
        };
        if (verb == u"delete")
            statements << QStringLiteral("DELETE FROM Table1 WHERE rowid = %1").arg(rowidAt(1));
        else if (verb == u"rename")
            statements << QStringLiteral("UPDATE Table1 SET Name = '%1' WHERE rowid = %2")
                              .arg(words.at(2), rowidAt(1));
        else if (verb == u"null")
            statements
                << QStringLiteral("UPDATE Table1 SET Name = NULL WHERE rowid = %1").arg(rowidAt(1));
        else if (verb == u"replace")
            statements << QStringLiteral("INSERT OR REPLACE INTO Table1 (rowid, Name, Age, Jop) "
                                         "VALUES (%1, '%2', '7', 'New')")
                              .arg(rowidAt(1), words.at(2));
        else if (verb == u"insert" && words.size() == 4)
            statements << QStringLiteral("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES (%1, "
                                         "'%2', '7', 'New')")
                              .arg(rowidAt(3), words.at(1));
        else if (verb == u"insert")
            statements
                << QStringLiteral("INSERT INTO Table1 VALUES ('%1', '7', 'New')").arg(words.at(1));
        else
            qFatal("unknown operation %s", qPrintable(operation));
    }
    statements << QStringLiteral("COMMIT");
    return statements.join(u';');
}

// Where the view, in the file's order now, has the row of that rowid; when it is gone, the row
// now at its place.
int expectedPosition(const PeopleFile& file, bool byName, const QString& rowid, int oldPosition)
{
    const QStringList rowids = fileRowids(file, byName);
    const qsizetype at = rowids.indexOf(rowid);
    if (at >= 0)
        return int(at);
    return std::min(oldPosition, int(rowids.size()) - 1);
}

// Waits until the window shows the rows as the file holds them after every commit so far.
void waitForTheWindow(PeopleWindow& window)
{
    const Database& database = window.form().Data1().Database();
    const Recordset& model = modelOf(window);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isReloadPending() && !model.isReading() &&
                                 database.othersCommitsNow() == model.shownVersion(),
                             waitMs);
    window.waitUntilIdle();
}

// Every row shown in order against the file, Ctrl+End and the rows at several scroll-bar
// positions.
void checkEveryRow(PeopleWindow& window, const PeopleFile& file, bool byName)
{
    const QStringList expected = fileNames(file, byName);
    const Recordset& model = modelOf(window);
    QCOMPARE(model.rowCount(), expected.size());
    QStringList shown;
    window.readViewNames(shown);
    QCOMPARE(shown, expected);
    DBGrid& grid = window.grid();
    QScrollBar& bar = *grid.verticalScrollBar();
    for (const int top : {bar.maximum() / 2, 1020, 2047, 3075, 4090, bar.maximum(), 0}) {
        bar.setValue(std::min(top, bar.maximum()));
        QTRY_COMPARE_WITH_TIMEOUT(window.topName(), expected.at(bar.value()), waitMs);
    }
    window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(model.AbsolutePosition(), int(expected.size()) - 1);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentName(), expected.last(), waitMs);
}

// The steps SQLite's engine takes for the statements of every connection opened while it
// lives, as the window's are: what the window reads, whatever it reads it with.
class StatementSteps
{
public:
    StatementSteps() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    ~StatementSteps() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    StatementSteps(const StatementSteps&) = delete;
    StatementSteps& operator=(const StatementSteps&) = delete;
    static qint64 take() { return steps.exchange(0); }

private:
    static int watch(sqlite3* connection, const char**, const sqlite3_api_routines*)
    {
        sqlite3_trace_v2(connection, SQLITE_TRACE_PROFILE, &noteSteps, nullptr);
        return SQLITE_OK;
    }
    static int noteSteps(unsigned, void*, void* statement, void*)
    {
        steps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement),
                                     SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
    }
    static inline std::atomic<qint64> steps = 0;
};

// What the window reads after another program's commit of two rows, in the middle of a table of
// that many rows in the view's order, once the view's positions are marked.
void stepsAfterACommit(int rows, bool byName, qint64& steps)
{
    steps = -1;
    const StatementSteps watched;
    PeopleFile file;
    file.create();
    file.appendGenerated(rows);
    PeopleWindow window;
    window.showOrder(byName, rows, true);
    const Recordset& model = modelOf(window);
    window.clickRecord(rows / 2);
    const QStringList rowids = fileRowids(file, byName);
    StatementSteps::take();
    file.execute(statementsOf(QStringLiteral("delete %1; insert Gus").arg(rows / 2 - 10), rowids));
    waitForTheWindow(window);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), waitMs);
    steps = StatementSteps::take();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(model.AbsolutePosition(),
             expectedPosition(file, byName, rowids.at(rows / 2), rows / 2));
}

// Shows the rowid order, after the name order, once another program's commit has left the
// table as it is: its marks are not kept from before the commit.
void showTheRowidOrderAfter(PeopleWindow& window, PeopleFile& file, const QString& commit, int rows)
{
    window.showOrder(true, rows, true);
    file.execute(statementsOf(commit, fileRowids(file, false)));
    waitForTheWindow(window);
    const int rowsNow = int(fileRowids(file, false).size());
    StatementSteps::take();
    const Recordset& model = modelOf(window);
    window.click("Command9");
    window.waitUntilIdle();
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), rowsNow, waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), waitMs);
}

// What the window reads to show the rowid order and mark its positions, on a table of that many
// rows less its first: rowids without a gap.
void stepsToMarkTheRowidOrder(int rows, qint64& steps)
{
    steps = -1;
    const StatementSteps watched;
    PeopleFile file;
    file.create();
    file.appendGenerated(rows);
    PeopleWindow window;
    showTheRowidOrderAfter(window, file, QStringLiteral("delete 0"), rows);
    steps = StatementSteps::take();
    VERIFY_NO_ERRORS(window);
    window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentName(), fileNames(file, false).constLast(), waitMs);
}

// The steps counted at 3,000 and at 30,000 rows: ten times the rows may not come near ten times
// the steps.
void checkStepsDoNotGrow(const std::function<void(int rows, qint64& steps)>& stepsAt)
{
    qint64 small = 0;
    stepsAt(3000, small);
    qint64 large = 0;
    stepsAt(30000, large);
    if (QTest::currentTestFailed())
        return;
    qInfo("%lld steps at 3,000 rows, %lld at 30,000", small, large);
    QVERIFY2(
        large < 2 * small,
        qPrintable(QStringLiteral("%1 steps at 3,000 rows, %2 at 30,000").arg(small).arg(large)));
}

} // namespace

class OthersMarksTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRowIsInPlaceAfterAnotherProgramsCommits_data();
    void everyRowIsInPlaceAfterAnotherProgramsCommits();
    void everyRowIsInPlaceAfterTheWindowsOwnChangesByName_data();
    void everyRowIsInPlaceAfterTheWindowsOwnChangesByName();
    void whatTheWindowReadsAfterACommitDoesNotGrowWithTheTable_data();
    void whatTheWindowReadsAfterACommitDoesNotGrowWithTheTable();
    void everyRowIsInPlaceInTheRowidOrderShownAfterACommit_data();
    void everyRowIsInPlaceInTheRowidOrderShownAfterACommit();
    void theRowidOrdersMarksAreNotReadWhenItsRowidsLeaveNoGap();
};

void OthersMarksTest::everyRowIsInPlaceInTheRowidOrderShownAfterACommit_data()
{
    // Rows of a table whose rowids run from 1 on without a gap, taken and added (see
    // statementsOf) before the rowid order is shown.
    QTest::addColumn<QString>("commit");
    QTest::newRow("as made") << QStringLiteral("rename 7 Zoe");
    QTest::newRow("the first rows deleted") << QStringLiteral("delete 0; delete 1; delete 2");
    QTest::newRow("the last row deleted") << QStringLiteral("delete 4999");
    QTest::newRow("a row deleted in the middle") << QStringLiteral("delete 2500");
    QTest::newRow("a row deleted before a mark") << QStringLiteral("delete 1023");
    QTest::newRow("the first row deleted, one added at the end")
        << QStringLiteral("delete 0; insert Zed");
    QTest::newRow("a row in the middle deleted, one added at the end")
        << QStringLiteral("delete 2500; insert Zed");
    QTest::newRow("a row put back into its gap")
        << QStringLiteral("delete 2500; insert Gus at 2500");
}

void OthersMarksTest::everyRowIsInPlaceInTheRowidOrderShownAfterACommit()
{
    QFETCH(QString, commit);
    PeopleFile file;
    file.create();
    file.appendGenerated(tableRows);
    PeopleWindow window;
    showTheRowidOrderAfter(window, file, commit, tableRows);
    VERIFY_NO_ERRORS(window);
    checkEveryRow(window, file, false);
    VERIFY_NO_ERRORS(window);
}

void OthersMarksTest::theRowidOrdersMarksAreNotReadWhenItsRowidsLeaveNoGap()
{
    // Reading the marks walks every row of the view: ten times the rows would be about ten
    // times the steps.
    checkStepsDoNotGrow([](int rows, qint64& steps) { stepsToMarkTheRowidOrder(rows, steps); });
}

void OthersMarksTest::whatTheWindowReadsAfterACommitDoesNotGrowWithTheTable_data()
{
    QTest::addColumn<bool>("byName");
    QTest::newRow("rowid order") << false;
    QTest::newRow("by name") << true;
}

void OthersMarksTest::whatTheWindowReadsAfterACommitDoesNotGrowWithTheTable()
{
    // Reading the marks again, or the page of the current record by its position, reads every
    // row before it: ten times the rows would be about ten times the steps.
    QFETCH(bool, byName);
    checkStepsDoNotGrow(
        [byName](int rows, qint64& steps) { stepsAfterACommit(rows, byName, steps); });
}

void OthersMarksTest::everyRowIsInPlaceAfterAnotherProgramsCommits_data()
{
    QTest::addColumn<bool>("byName");
    // The other program's commits, each a list of operations (see statementsOf).
    QTest::addColumn<QStringList>("commits");
    // The view's position made current before them.
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("marksRead");
    // Marks stand at every 1024th row of the view: 1024, 2048, 3072 and 4096 are marked rows.
    const struct
    {
        const char* name;
        QStringList commits;
        int current;
        bool marksRead;
    } cases[] = {
        {"deleted before, at and after marks and the current record",
         {QStringLiteral("delete 3; delete 1024; delete 2047; delete 2600; delete 4999")},
         2600,
         true},
        {"deleted just before the current record, across a page boundary",
         {QStringLiteral("delete 1279; delete 1278")},
         1280,
         true},
        {"added at the end", {QStringLiteral("insert Zoe; insert Aaron; insert Mia7")}, 3000, true},
        {"renamed before, at and after marks",
         {QStringLiteral("rename 5 Zoe; rename 1024 Aaron; rename 3072 Mia3; rename 4500 Ann")},
         2048,
         true},
        {"the current record renamed", {QStringLiteral("rename 2500 Aaa")}, 2500, true},
        {"the current record deleted, rows before it added and deleted",
         {QStringLiteral("delete 2500; delete 10; delete 11; insert Aab; insert Hana3x")},
         2500,
         true},
        {"names made NULL, which come first", {QStringLiteral("null 2000; null 4000")}, 3000, true},
        {"replaced by rowid", {QStringLiteral("replace 1024 Zz; replace 30 Bob")}, 1500, true},
        {"a row put back into a gap of rowids",
         {QStringLiteral("delete 2000"), QStringLiteral("insert Eve1999x at 2000")},
         2100,
         true},
        {"several commits, before and after the current record",
         {QStringLiteral("delete 100"), QStringLiteral("insert Gus"),
          QStringLiteral("rename 3000 Ann5"), QStringLiteral("delete 4095; delete 4096")},
         3500,
         true},
        {"a row added, then renamed, then deleted",
         {QStringLiteral("insert Carl"), QStringLiteral("rename 1500 Bo"),
          QStringLiteral("delete 1500")},
         1700,
         true},
        {"the first and the last row deleted",
         {QStringLiteral("delete 0; delete 4999")},
         4999,
         true},
        {"before the marks are read", {QStringLiteral("delete 3; insert Abe")}, 2600, false},
    };
    for (const bool byName : {false, true}) {
        for (const auto& entry : cases) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                byName ? QStringLiteral("by name") : QStringLiteral("rowid order"),
                QLatin1String(entry.name))))
                << byName << entry.commits << entry.current << entry.marksRead;
        }
    }
}

void OthersMarksTest::everyRowIsInPlaceAfterAnotherProgramsCommits()
{
    QFETCH(bool, byName);
    QFETCH(QStringList, commits);
    QFETCH(int, current);
    QFETCH(bool, marksRead);
    PeopleFile file;
    file.create();
    file.appendGenerated(tableRows);
    PeopleWindow window;
    window.showOrder(byName, tableRows, marksRead);
    if (marksRead) {
        QStringList before;
        window.readViewNames(before);
        QCOMPARE(before, fileNames(file, byName));
    }
    const QStringList rowids = fileRowids(file, byName);
    const QString currentRowid = rowids.at(current);
    window.clickRecord(current);
    QCOMPARE(modelOf(window).AbsolutePosition(), current);
    DBGrid& grid = window.grid();
    const int top = grid.indexAt(QPoint(2, 2)).row();
    const QString topRowid = rowids.at(top);
    const QString topOldName = window.topName();

    for (const QString& commit : std::as_const(commits))
        file.execute(statementsOf(commit, rowids));
    waitForTheWindow(window);
    VERIFY_NO_ERRORS(window);

    // The current record, or the row now at its place, is current; the record at the top of
    // the grid is still there when it was kept.
    const Recordset& model = modelOf(window);
    const int now = expectedPosition(file, byName, currentRowid, current);
    QCOMPARE(model.AbsolutePosition(), now);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentName(), fileNames(file, byName).at(now), waitMs);
    const QStringList names = fileNames(file, byName);
    const qsizetype topNow = fileRowids(file, byName).indexOf(topRowid);
    // Unless the view has become too short for it to stay at the top.
    if (topNow >= 0 && names.at(topNow) == topOldName &&
        grid.verticalScrollBar()->value() < grid.verticalScrollBar()->maximum())
        QCOMPARE(grid.indexAt(QPoint(2, 2)).row(), int(topNow));
    checkEveryRow(window, file, byName);
    VERIFY_NO_ERRORS(window);
}

void OthersMarksTest::everyRowIsInPlaceAfterTheWindowsOwnChangesByName_data()
{
    // What the window does, in name order: press a button with Name typed, or undo and redo.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("current");
    QTest::newRow("Add") << QStringList{QStringLiteral("add Bob2000x")} << 3000;
    QTest::newRow("Add before the current record")
        << QStringList{QStringLiteral("add Aaron")} << 3000;
    QTest::newRow("Delete of a name's rows") << QStringList{QStringLiteral("rename Dora")} << 2000;
    QTest::newRow("Delete, undone, redone")
        << QStringList{QStringLiteral("rename Dora"), QStringLiteral("undo"),
                       QStringLiteral("redo")}
        << 2000;
    QTest::newRow("Add, undone") << QStringList{QStringLiteral("add Aaron"), QStringLiteral("undo")}
                                 << 3000;
}

void OthersMarksTest::everyRowIsInPlaceAfterTheWindowsOwnChangesByName()
{
    QFETCH(QStringList, steps);
    QFETCH(int, current);
    PeopleFile file;
    file.create();
    file.appendGenerated(tableRows);
    // Rows of one name before, at and after marks, for the Delete.
    file.execute(QStringLiteral("UPDATE Table1 SET Name = 'Dora' WHERE rowid IN (4, 1300, 2100, "
                                "3001, 4999)"));
    PeopleWindow window;
    window.showOrder(true, tableRows, true);
    window.clickRecord(current);
    for (const QString& step : std::as_const(steps)) {
        const QStringList words = step.split(u' ');
        if (words.at(0) == u"add") {
            window.type("Text1", words.at(1));
            window.type("Text2", QStringLiteral("7"));
            window.type("Text3", QStringLiteral("New"));
            window.click("Command1");
        } else if (words.at(0) == u"rename") {
            // The current record becomes one of the name's rows, which Delete deletes.
            const int at = int(fileNames(file, true).indexOf(words.at(1)));
            window.clickRecord(at);
            window.click("Command4");
        } else if (words.at(0) == u"undo") {
            window.pressInGrid(Qt::Key_Z, Qt::ControlModifier);
        } else {
            window.pressInGrid(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        }
        window.waitUntilIdle();
        VERIFY_NO_ERRORS(window);
        checkEveryRow(window, file, true);
        if (QTest::currentTestFailed())
            return;
    }
    VERIFY_NO_ERRORS(window);
}

QTEST_MAIN(OthersMarksTest)
#include "tst_othersmarks.moc"
