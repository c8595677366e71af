// After another program's commit the window's row count follows from the rows the change log
// noted as added and removed, where that tells the count, and from a new count where it does
// not: either way the grid has exactly the rows of its view, as the file holds them.
#include "DBGrid.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QTest>

namespace {

// Milliseconds. The QTRY macros return as soon as their condition holds, so this long limit costs
// time only when the window fails to follow.
constexpr int followsWithin = 30000;

} // namespace

// Qt Test calls a function once for each row its _data() twin makes, and each call builds its own
// file or store and its own window, so no case sees rows left by another. The fixture itself holds
// no state.
class CountFollowsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, and cleanupTestCase() once after the last, so the cases of
    // all engines share one server start.
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }
    void theCountFollowsOthersCommits_data();
    void theCountFollowsOthersCommits();
    void eachEngineFollowsOthersCommits_data();
    void eachEngineFollowsOthersCommits();
    void rowsChangedWithTheTriggersOffWhileClosedAreCounted();
    void theCountHoldsAfterTheWindowsOwnDeleteAll();
};

// Each case lists commits that are run and checked one at a time, so a miscount shows at the
// commit that caused it. The cases differ in whether the rows added and removed can be told from
// what the triggers note.
void CountFollowsTest::theCountFollowsOthersCommits_data()
{
    QTest::addColumn<QString>("search"); // the Name the window searches for; empty: Show all
    QTest::addColumn<QStringList>("commits");
    // Applies to all commits of the case. A single commit can ask for the same with the prefix
    // "TRIGGERS OFF: ", which the test cuts off before running it.
    QTest::addColumn<bool>("triggersOff");
    // Adds five rows, one of them named Bob: the whole table grows by 5, a search for Bob by 1.
    const QString inserts =
        QStringLiteral("INSERT INTO Table1 VALUES ('New1', '1', 'a'), ('New2', '2', 'b'), "
                       "('Bob', '3', 'c'), ('New4', '4', 'd'), ('New5', '5', 'e')");
    const QString deletes = QStringLiteral("DELETE FROM Table1 WHERE rowid IN (2, 40, 300)");
    QTest::newRow("inserts and deletes, whole table")
        << QString() << QStringList{inserts, deletes} << false;
    // The window gets both changes as one step: 1000 rows become 1000 + 5 - 3 = 1002, with no
    // state of 1005 in between to follow.
    QTest::newRow("both in one commit, whole table")
        << QString() << QStringList{QStringLiteral("BEGIN; %1; %2; COMMIT").arg(inserts, deletes)}
        << false;
    // Neither commit changes the count. The second still has to move the window's shown version,
    // because the test waits for that after every commit.
    QTest::newRow("a row changed, added and deleted again, whole table")
        << QString()
        << QStringList{QStringLiteral("UPDATE Table1 SET Name = 'Changed' WHERE rowid = 7"),
                       QStringLiteral("BEGIN; INSERT INTO Table1 VALUES ('Gone', '1', 'x'); "
                                      "DELETE FROM Table1 WHERE Name = 'Gone'; COMMIT")}
        << false;
    // The table goes from 1000 rows to 0 and then to 1. SQLite gives the first row of an emptied
    // table rowid 1 again, so a rowid known from before now names another row.
    QTest::newRow("every row deleted, then one added, whole table")
        << QString()
        << QStringList{QStringLiteral("DELETE FROM Table1"),
                       QStringLiteral("INSERT INTO Table1 VALUES ('Only', '1', 'a')")}
        << false;
    // The same statements as the first case, but with nothing noted by the triggers, so 1005 and
    // then 1002 can come only from a new count.
    QTest::newRow("triggers off, whole table")
        << QString() << QStringList{inserts, deletes} << true;
    // A row put in the place of another with the same rowid replaces it, and the DELETE trigger
    // does not fire for the row replaced.
    QTest::newRow("a row replaced by its rowid, whole table")
        << QString()
        << QStringList{QStringLiteral("INSERT OR REPLACE INTO Table1 (rowid, Name, Age, Jop) "
                                      "VALUES (5, 'Replaced', '1', 'a'), (5000, 'New', '2', 'b')")}
        << false;
    // The INSERT meets the existing rowid 6 and becomes an update, so the count stays 1000; taking
    // the statement for an added row would give 1001.
    QTest::newRow("an insert that updates instead, whole table")
        << QString()
        << QStringList{QStringLiteral("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES (6, "
                                      "'Upsert', '1', 'a') ON CONFLICT DO UPDATE SET Age = '99'")}
        << false;
    // Two INSERT statements but one new row: rowid 7 is taken, so the first does nothing, and the
    // count is 1001, not 1002.
    QTest::newRow("an insert ignored, then one added, whole table")
        << QString()
        << QStringList{QStringLiteral("BEGIN; INSERT OR IGNORE INTO Table1 (rowid, Name, Age, "
                                      "Jop) VALUES (7, 'Ignored', '1', 'a'); INSERT INTO Table1 "
                                      "VALUES ('After', '2', 'b'); COMMIT")}
        << false;
    // An UPDATE can remove a row too: row 9 takes rowid 8 and the old row 8 goes, leaving 999. The
    // second commit moves row 10 to a free rowid, and the count stays 999.
    QTest::newRow("a rowid moved onto another row's, whole table")
        << QString()
        << QStringList{QStringLiteral("UPDATE OR REPLACE Table1 SET rowid = 8 WHERE rowid = 9"),
                       QStringLiteral("UPDATE Table1 SET rowid = 9000 WHERE rowid = 10")}
        << false;
    // A row added without a rowid of its own looks, to a trigger that runs before it, like one
    // with rowid -1.
    QTest::newRow("rows added beside a row with rowid -1, whole table")
        << QString()
        << QStringList{QStringLiteral("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES (-1, "
                                      "'Minus', '1', 'a')"),
                       QStringLiteral("INSERT INTO Table1 VALUES ('After', '2', 'b')"),
                       QStringLiteral("DELETE FROM Table1 WHERE rowid = 11")}
        << false;
    // Changes 49 rows without adding or removing one, and leaves alone the column searches go by.
    QTest::newRow("only Age and Jop changed, whole table")
        << QString() << QStringList{QStringLiteral("UPDATE Table1 SET Age = '7' WHERE rowid < 50")}
        << false;
    // Rows added and removed with the triggers off, then a commit that leaves the rows alone.
    QTest::newRow("triggers off, then an Age changed, whole table")
        << QString()
        << QStringList{QStringLiteral("TRIGGERS OFF: %1; %2").arg(inserts, deletes),
                       QStringLiteral("UPDATE Table1 SET Age = '8' WHERE rowid = 12")}
        << false;
    // Of rowids 1 to 99, ten are Bobs and 89 are deleted. The view of Bobs must stay at 100, so
    // removed rows may not simply be subtracted from the shown count.
    QTest::newRow("rows the search does not show deleted")
        << QStringLiteral("Bob")
        << QStringList{QStringLiteral("DELETE FROM Table1 WHERE Name "
                                      "<> 'Bob' AND rowid < 100")}
        << false;
    // The opposite direction: the table grows by 2 while the view stays at 100.
    QTest::newRow("rows the search excludes added")
        << QStringLiteral("Bob")
        << QStringList{QStringLiteral("INSERT INTO Table1 VALUES ('Nobody', '1', 'a'), "
                                      "('Nobody', '2', 'b')")}
        << false;
    QTest::newRow("rows the search shows added and deleted")
        << QStringLiteral("Bob") << QStringList{inserts, deletes} << false;
}

// Opens a window on 1000 rows, runs the case's commits from outside it, and after each compares
// the window's count with one made by the file itself. At the end it checks the last row and an
// Add made in the window.
void CountFollowsTest::theCountFollowsOthersCommits()
{
    QFETCH(QString, search);
    QFETCH(QStringList, commits);
    QFETCH(bool, triggersOff);
    PeopleFile file;
    file.create();
    QStringList rows;
    // Every i ending in 3 is a Bob, 100 in all. Rowids start at 1, so rowid n holds the row made
    // for i = n - 1: rowid 7 is P6.
    for (int i = 0; i < 1000; ++i)
        rows.append(QStringLiteral("%1|%2|Job")
                        .arg(i % 10 == 3 ? QStringLiteral("Bob") : QStringLiteral("P%1").arg(i))
                        .arg(i));
    file.append(rows);
    PeopleWindow window;
    // Must select the same rows as the window's search. SQLite's = heeds letter case, which does
    // no harm here because every Bob in the data is spelled alike.
    const QString condition =
        search.isEmpty() ? QString() : QStringLiteral(" WHERE Name = '%1'").arg(search);
    if (!search.isEmpty()) {
        window.type("Text4", search);
        window.click("Command8");
    }
    window.waitUntilIdle();
    // A reference, so each rowCount() below reads the window's current count and not a copy taken
    // here.
    const Recordset& shown = window.form().Data1().model();
    const auto countInTheFile = [&] {
        return file.query(QStringLiteral("SELECT count(*) FROM Table1") + condition)
            .value(0)
            .toInt();
    };
    // The count has to be right before any commit, 1000 or 100 for Bob; otherwise a later mismatch
    // would say nothing about following.
    QCOMPARE(shown.rowCount(), countInTheFile());
    for (const QString& commit : commits) {
        // Read before the commit runs. Read afterwards, it could already be the new version, and
        // the wait below would time out.
        const qint64 before = shown.shownVersion();
        static const QString off = QStringLiteral("TRIGGERS OFF: ");
        if (triggersOff || commit.startsWith(off))
            file.executeWithTriggersOff(commit.startsWith(off) ? commit.mid(off.size()) : commit);
        else
            file.execute(commit);
        // The window follows each commit by itself before the next one comes.
        QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
        // Waiting for idle alone is not enough: a window that has not yet noticed the commit is
        // idle too. So the version must move first, and then the work it started must end.
        window.waitUntilIdle();
        QCOMPARE(shown.rowCount(), countInTheFile());
    }
    // Its last row is the view's last, and it says so: the count has no row too many or too few.
    const int expected = countInTheFile();
    // An emptied view has no last row to move to, and expected - 1 would be -1.
    if (expected > 0) {
        window.grid().setFocus();
        window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
        // Positions count from 0: with 1002 rows the last is 1001.
        QCOMPARE(shown.AbsolutePosition(), expected - 1);
        // The view is in rowid order, so its last row has the highest rowid. After row 10 was
        // moved to 9000, for example, that is P9.
        QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value(),
                 QVariant(file.query(QStringLiteral("SELECT Name FROM Table1%1 ORDER BY rowid "
                                                    "DESC LIMIT 1")
                                         .arg(condition))
                              .value(0)));
    }
    // And the window's own Add counts on from there.
    window.type("Text1", search.isEmpty() ? QStringLiteral("Mine") : search);
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    // Under a search the added row carries the searched name, so it belongs to the view and the
    // count must rise there as well.
    QCOMPARE(shown.rowCount(), countInTheFile());
}

// Changes the file between two windows, so the second one starts from a stored count that is wrong
// and has to find that out by itself.
void CountFollowsTest::rowsChangedWithTheTriggersOffWhileClosedAreCounted()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(3000);
    {
        PeopleWindow window;
        window.waitUntilIdle();
        QCOMPARE(window.form().Data1().model().rowCount(), 3000);
    }
    // The count kept in the file no longer holds, and nothing in the file says so.
    file.executeWithTriggersOff(
        QStringLiteral("DELETE FROM Table1 WHERE rowid % 7 = 0; INSERT INTO "
                       "Table1 VALUES ('Late', '1', 'a')"));
    // Of rowids 1 to 3000, 428 are multiples of 7, so 3000 - 428 + 1 = 2573 rows remain.
    const int rows = file.query(QStringLiteral("SELECT count(*) FROM Table1")).value(0).toInt();
    PeopleWindow window;
    const Recordset& shown = window.form().Data1().model();
    // The keys are compared with their rows after the open, and the rows counted again once
    // the comparison finds them changed.
    QTRY_COMPARE_WITH_TIMEOUT(shown.rowCount(), rows, followsWithin);
    window.grid().setFocus();
    window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(shown.AbsolutePosition(), rows - 1);
    // Late was added after the deletes and got rowid 3001, the highest, so it must be the last row
    // of the view.
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value(),
             QVariant(QStringLiteral("Late")));
}

void CountFollowsTest::theCountHoldsAfterTheWindowsOwnDeleteAll()
{
    // Delete All empties the table with the counting triggers off; the count kept in the file
    // must say so, for this window, for another program's commits after it, and for the next open.
    PeopleFile file;
    file.create();
    file.appendGenerated(500);
    // A count the file kept wrong, which the window has had to correct, before the Delete All.
    file.executeWithTriggersOff(QStringLiteral("INSERT INTO Table1 VALUES ('Late1', '1', 'a'), "
                                               "('Late2', '2', 'b')"));
    const auto countInTheFile = [&] {
        return file.query(QStringLiteral("SELECT count(*) FROM Table1")).value(0).toInt();
    };
    {
        PeopleWindow window;
        const Recordset& shown = window.form().Data1().model();
        // The two rows added with the triggers off may be counted only some time after the open,
        // hence a wait for 502 and not a plain compare.
        QTRY_COMPARE_WITH_TIMEOUT(shown.rowCount(), 502, followsWithin);
        window.click("Command5");
        VERIFY_NO_ERRORS(window);
        QCOMPARE(shown.rowCount(), 0);
        // Taken after the Delete All, so that the window's own change of version is not mistaken
        // for the other program's commit.
        const qint64 before = shown.shownVersion();
        file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('After1', '1', 'a'), "
                                    "('After2', '2', 'b'), ('After3', '3', 'c')"));
        QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
        window.waitUntilIdle();
        // Shows first that the file itself holds 3 rows, so a failure of the next line lies with
        // the window.
        QCOMPARE(countInTheFile(), 3);
        QCOMPARE(shown.rowCount(), 3);
    }
    // The first window is gone with its block, so this one has only what the file stored to start
    // from.
    PeopleWindow window;
    window.waitUntilIdle();
    QCOMPARE(window.form().Data1().model().rowCount(), 3);
    // The stored count is checked by itself, since a window could show 3 after counting again even
    // with a wrong number in the file.
    QCOMPARE(file.query(QStringLiteral("SELECT rows FROM People_Count")).value(0).toInt(), 3);
}

void CountFollowsTest::eachEngineFollowsOthersCommits_data()
{
    // The engine is the first column, and PeopleStore::newRow() fills it, which is why the rows
    // below stream only the search and the commits.
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("commits");
    const QString inserts =
        QStringLiteral("INSERT INTO Table1 (Name, Age, Jop) VALUES ('New1', '1', 'a'), ('Bob', "
                       "'3', 'c'), ('New4', '4', 'd')");
    // Picks rows by Name where the SQLite cases use rowid, which is not standard SQL. All three
    // names exist among the 400 rows, since none of their numbers ends in 3.
    const QString deletes =
        QStringLiteral("DELETE FROM Table1 WHERE Name IN ('P2', 'P40', 'P300')");
    for (const Engine engine : PeopleStore::engines()) {
        // 400 rows become 403 and then 400 again, so the count is checked in between as well as at
        // the end.
        PeopleStore::newRow(engine, "inserts and deletes, whole table")
            << QString() << QStringList{inserts, deletes};
        PeopleStore::newRow(engine, "both in one commit, whole table")
            << QString()
            << QStringList{QStringLiteral("BEGIN; %1; %2; COMMIT").arg(inserts, deletes)};
        PeopleStore::newRow(engine, "a row changed, added and deleted again, whole table")
            << QString()
            << QStringList{QStringLiteral("UPDATE Table1 SET Name = 'Changed' WHERE Name = 'P7'"),
                           QStringLiteral("BEGIN; INSERT INTO Table1 (Name, Age, Jop) VALUES "
                                          "('Gone', '1', 'x'); DELETE FROM Table1 WHERE Name = "
                                          "'Gone'; COMMIT")};
        PeopleStore::newRow(engine, "every row deleted, then one added, whole table")
            << QString()
            << QStringList{QStringLiteral("DELETE FROM Table1"),
                           QStringLiteral("INSERT INTO Table1 (Name, Age, Jop) VALUES ('Only', "
                                          "'1', 'a')")};
        // Matches all 400 rows, since each is made with the Jop "Job": a commit that touches the
        // whole table without changing its count.
        PeopleStore::newRow(engine, "only Age changed, whole table")
            << QString()
            << QStringList{QStringLiteral("UPDATE Table1 SET Age = '7' WHERE Jop = 'Job'")};
        PeopleStore::newRow(engine, "rows the search does not show deleted")
            << QStringLiteral("Bob")
            << QStringList{QStringLiteral("DELETE FROM Table1 WHERE Name IN ('P1', 'P4', 'P5')")};
        PeopleStore::newRow(engine, "rows the search excludes added")
            << QStringLiteral("Bob")
            << QStringList{QStringLiteral("INSERT INTO Table1 (Name, Age, Jop) VALUES ('Nobody', "
                                          "'1', 'a'), ('Nobody', '2', 'b')")};
        // The 40 Bobs become 41. The DELETE then takes the three of ages 3, 13 and 23 and also the
        // new Bob, who is 3 as well, leaving 37.
        PeopleStore::newRow(engine, "rows the search shows added and deleted")
            << QStringLiteral("Bob")
            << QStringList{inserts, QStringLiteral("DELETE FROM Table1 WHERE Name = 'Bob' AND Age "
                                                   "IN ('3', '13', '23')")};
    }
}

// The same course as theCountFollowsOthersCommits(), run against each engine's store, with 400
// rows of which 40 are Bobs.
void CountFollowsTest::eachEngineFollowsOthersCommits()
{
    QFETCH(Engine, engine);
    QFETCH(QString, search);
    QFETCH(QStringList, commits);
    PeopleStore store(engine);
    VERIFY_READY(store);
    QStringList rows;
    for (int i = 0; i < 400; ++i)
        rows.append(QStringLiteral("%1|%2|Job")
                        .arg(i % 10 == 3 ? QStringLiteral("Bob") : QStringLiteral("P%1").arg(i))
                        .arg(i));
    store.create(rows);
    // The settings point the window at this engine's store; windows made without them open the
    // people file.
    PeopleWindow window(store.settings());
    if (!search.isEmpty()) {
        window.type("Text4", search);
        window.click("Command8");
    }
    window.waitUntilIdle();
    const Recordset& shown = window.form().Data1().model();
    const QString condition =
        search.isEmpty() ? QString() : QStringLiteral(" WHERE Name = '%1'").arg(search);
    const auto countInTheStore = [&] {
        return store.query(QStringLiteral("SELECT count(*) FROM Table1") + condition)
            .value(0)
            .toInt();
    };
    QCOMPARE(shown.rowCount(), countInTheStore());
    for (const QString& commit : commits) {
        // As in the file test, the version is read before the commit, then has to move, and the
        // count is compared once the window is idle.
        const qint64 before = shown.shownVersion();
        store.execute(commit);
        QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
        window.waitUntilIdle();
        QCOMPARE(shown.rowCount(), countInTheStore());
    }
    const int expected = countInTheStore();
    if (expected > 0) {
        window.grid().setFocus();
        window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
        // Reaching position expected - 1 with Ctrl+End shows that the grid's rows end where the
        // store's do, and not only that the two numbers agree.
        QCOMPARE(shown.AbsolutePosition(), expected - 1);
    }
    window.type("Text1", search.isEmpty() ? QStringLiteral("Mine") : search);
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    // The window's own Add must build on the count it followed to: 37 Bobs become 38 in the last
    // case.
    QCOMPARE(shown.rowCount(), countInTheStore());
}

// Makes the application object that the window needs, then runs the slots in the order they are
// declared. The moc file is included after it because the Q_OBJECT class is defined in this source
// and not in a header.
QTEST_MAIN(CountFollowsTest)
#include "tst_countfollows.moc"
