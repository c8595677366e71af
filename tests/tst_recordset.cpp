// The record set under the grid: paging from either end and keeping the current record when the
// rows around it change, in every kind of view order, against positions counted by SQLite itself.
#include "PeopleFile.h"
#include "RecordSource.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <algorithm>

#include <random>

// Compares what a RecordSource's model shows, row by row, with the same query run by SQLite
// through PeopleFile. The tests fill the file before they open the source; those that change the
// table do it through PeopleFile, as another program would, or through the source's own
// Database(), and then call Refresh, which has to bring the change in. Rows are read through
// rowText, which waits for counting and page reads to end, and are compared with expectedRows in
// the same text form. Qt Test runs a slot ending in _data first, then the slot of the same name
// once for each of its rows.
class RecordsetTest : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryRowInViewOrder_data();
    void readsEveryRowInViewOrder();
    void readsTheRightRowsWhileOldPagesAreDropped();
    void readsFarPagesExactlyBeforeAndAfterChanges_data();
    void readsFarPagesExactlyBeforeAndAfterChanges();
    void keepsTheCurrentRecordWhenRowsMoveAroundIt_data();
    void keepsTheCurrentRecordWhenRowsMoveAroundIt();
    void movesToTheSamePositionWhenTheRecordLeavesTheView();
    void startsANewViewAtItsFirstRow();
    void keepsItsValuesUntilTheNextRefresh();
    void leavesTheRecordSetAsItWasWhenRefreshFails();
    void countsAgainWheneverTheFileMayHaveChanged();
    void showsItsOwnChangesInEveryCachedPage_data();
    void showsItsOwnChangesInEveryCachedPage();
};

namespace {

// A table with duplicates, NULLs and mixed letter case, enough rows for several pages.
void fillTable(PeopleFile& file, int rows, unsigned seed)
{
    // The same seed gives the same sequence on every platform, so a row that fails will fail again
    // in the next run.
    std::mt19937 random(seed);
    // The text <NULL> stands for a NULL, as in rowText. The empty name beside it must stay
    // distinct from it.
    const QStringList names{QStringLiteral("ann"), QStringLiteral("Ann"),    QStringLiteral("bob"),
                            QStringLiteral("Cid"), QStringLiteral("<NULL>"), QStringLiteral(""),
                            QStringLiteral("Zoë"), QStringLiteral("eve")};
    QStringList values;
    for (int i = 0; i < rows; ++i) {
        const QString name = names.at(int(random() % names.size()));
        const QString age =
            random() % 10 == 0 ? QStringLiteral("<NULL>") : QString::number(20 + random() % 30);
        // The row's number makes each Jop its own, as in "Ann|27|job5" for the sixth row, so a
        // test can tell by the Jop which record it has.
        values.append(name + u'|' + age + QStringLiteral("|job") + QString::number(i));
    }
    file.create(values);
}

// Gives one row as the grid shows it, columns joined by "|". Asking for the first column's data
// requests the row's page, and qWaitFor keeps handling events so that the page can arrive. Running
// out of time only warns here; the caller's comparison decides.
QString rowText(const Recordset& model, int row)
{
    // The rows after the first page are there once they have been counted.
    if (!QTest::qWaitFor([&model] { return !model.isCounting(); }, 60000))
        qWarning("rows were still being counted after a minute");
    // A row whose page is still being read shows empty until the page arrives; rows shown anew
    // meanwhile, by a reload of the live view, are asked for again.
    for (int tries = 0; tries < 3 && !model.index(row, 0).data(Qt::EditRole).isValid(); ++tries) {
        // A reload still pending would show the rows anew after the page had arrived, so the wait
        // is for the end of both.
        if (!QTest::qWaitFor([&model] { return !model.isReading() && !model.isReloadPending(); },
                             60000))
            qWarning("rows were still being read after a minute");
    }
    QStringList values;
    for (int column = 0; column < model.columnCount(); ++column) {
        // An invalid value is a NULL; an empty string is valid and stays empty.
        const QVariant value = model.index(row, column).data();
        values.append(value.isValid() ? value.toString() : QStringLiteral("<NULL>"));
    }
    return values.join(u'|');
}

// What SQLite itself returns for the view, in the order the grid must show it (ties by rowid).
QStringList expectedRows(const PeopleFile& file, const QString& where, const QString& order)
{
    // An order of "Age" becomes ORDER BY Age, rowid. Without the rowid SQLite may return equal
    // rows in any order, and the comparison would depend on its query plan. Both texts go into one
    // arg call, so a % in the condition is not taken for a place marker.
    return file.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 %1 ORDER BY %2")
                          .arg(where, order.isEmpty() ? QStringLiteral("rowid")
                                                      : order + QStringLiteral(", rowid")));
}

void addViews()
{
    // The condition brings its own WHERE, while the order comes without ORDER BY: viewOf and
    // expectedRows paste both in as they are and add only the latter.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("order");
    QTest::newRow("rowid order") << QString() << QString();
    QTest::newRow("by name") << QString() << QStringLiteral("Name");
    // The tie by rowid still ascends here, so this is not simply the name order read backwards:
    // rows of equal name keep their order.
    QTest::newRow("by name, descending") << QString() << QStringLiteral("Name DESC");
    QTest::newRow("by age, NULLs first") << QString() << QStringLiteral("Age");
    QTest::newRow("by age descending, NULLs last") << QString() << QStringLiteral("Age DESC");
    QTest::newRow("two terms") << QString() << QStringLiteral("Age, Name DESC");
    QTest::newRow("search") << QStringLiteral("WHERE Name = 'ann'") << QString();
    QTest::newRow("search by age order")
        << QStringLiteral("WHERE Name = 'ann' OR Name IS NULL") << QStringLiteral("Age");
}

// "WHERE Name = 'ann'" and "Age" give "Select Name, Age, Jop From Table1 WHERE Name = 'ann' Order
// By Age". The tie by rowid is left out on purpose: the record set has to keep equal rows in that
// order by itself.
View viewOf(const QString& where, const QString& order)
{
    QString statement = QStringLiteral("Select Name, Age, Jop From Table1");
    if (!where.isEmpty())
        statement += u' ' + where;
    if (!order.isEmpty())
        statement += QStringLiteral(" Order By ") + order;
    return View(statement);
}

} // namespace

void RecordsetTest::readsEveryRowInViewOrder_data()
{
    addViews();
}

void RecordsetTest::readsEveryRowInViewOrder()
{
    QFETCH(QString, where);
    QFETCH(QString, order);
    PeopleFile file;
    fillTable(file, 700, 1);
    RecordSource source;
    source.open();
    // Made before the new view is set, so that the model's signals during Refresh are checked too;
    // an inconsistency fails the test.
    QAbstractItemModelTester tester(&source.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    source.setRecordSource(viewOf(where, order));
    source.Refresh();
    const QStringList expected = expectedRows(file, where, order);
    // Compared straight after Refresh, without a wait: the full count has to be known by then.
    QCOMPARE(source.model().rowCount(), expected.size());
    // Read from the far end first, so pages are read backwards, then forwards.
    for (int row = int(expected.size()) - 1; row >= 0; row -= 37)
        QCOMPARE(rowText(source.model(), row), expected.at(row));
    // In a view of all 700 rows the pass above took 699, 662 and so on down to 33. This one leaves
    // out no row, so the joins between pages are checked as well.
    for (int row = 0; row < expected.size(); ++row)
        QCOMPARE(rowText(source.model(), row), expected.at(row));
}

void RecordsetTest::readsTheRightRowsWhileOldPagesAreDropped()
{
    // Far more pages than the cache holds, read in random order as a scrolling user would.
    PeopleFile file;
    file.create();
    file.appendGenerated(60000);
    RecordSource source;
    source.open();
    // No view was set and Refresh was not called: open alone shows the whole table in rowid order,
    // which is what an empty condition and order ask for here.
    const QStringList expected = expectedRows(file, QString(), QString());
    std::mt19937 random(5);
    for (int i = 0; i < 3000; ++i) {
        // Later draws return to pages read earlier, and those dropped since must be read again at
        // the right place.
        const int row = int(random() % expected.size());
        QCOMPARE(rowText(source.model(), row), expected.at(row));
    }
}

void RecordsetTest::readsFarPagesExactlyBeforeAndAfterChanges_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("order");
    QTest::newRow("rowid order") << QString() << QString();
    QTest::newRow("by name, NULLs first") << QString() << QStringLiteral("Name");
    QTest::newRow("search") << QStringLiteral("WHERE Name = 'ann' OR Name IS NULL") << QString();
}

void RecordsetTest::readsFarPagesExactlyBeforeAndAfterChanges()
{
    // Jumps far into a view of many pages, both ends among them, while the marks of its
    // positions are still being read and once they are, and again after each kind of change.
    QFETCH(QString, where);
    QFETCH(QString, order);
    PeopleFile file;
    fillTable(file, 12000, 3);
    RecordSource source;
    source.open();
    // As the window does: the name order then goes through the kept keys' index.
    source.prepareTextKeys();
    const Recordset& model = source.model();
    source.setRecordSource(viewOf(where, order));
    // One engine serves all the jumps below, so each jump picks other rows, yet each run of the
    // test picks the same ones.
    std::mt19937 random(11);
    const auto jumpAround = [&](const char* after) {
        // Asked of SQLite anew at each call, as the table changes between calls. The view must
        // have rows: with none, the remainder below would divide by zero.
        const QStringList expected = expectedRows(file, where, order);
        QCOMPARE(model.rowCount(), expected.size());
        QList<int> rows{0, int(expected.size()) - 1};
        for (int i = 0; i < 40; ++i)
            rows.append(int(random() % expected.size()));
        for (const int row : std::as_const(rows)) {
            if (rowText(model, row) != expected.at(row))
                QFAIL(qPrintable(
                    QStringLiteral("row %1 after %2: %3, expected %4")
                        .arg(row)
                        .arg(QLatin1String(after), rowText(model, row), expected.at(row))));
        }
    };
    // Jumps twice after one Refresh: at once, when far rows may have to be found without the
    // marks, and again when marking has ended. Both ways must give the same rows.
    const auto refreshAndJump = [&](const char* after) {
        source.Refresh();
        jumpAround(after);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), 60000);
        jumpAround(after);
    };
    refreshAndJump("the first read");
    // Rowids 3, 10, 17 and so on go, so positions shift more and more towards the end. The new
    // rows come last in rowid order; the search takes in the NULL and 'ann' but not 'aaa'.
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE rowid % 7 = 3; INSERT INTO Table1 "
                                "VALUES ('aaa', 1, 'x'), (NULL, 2, 'y'), ('ann', 3, 'z')"));
    refreshAndJump("another program's deletes and inserts");
    // By name these rows form one unbroken block. The search shows no 'bob', so its rows must stay
    // as they were.
    source.Database().Execute(QStringLiteral("DELETE FROM Table1 WHERE Name = ?"),
                              {QStringLiteral("bob")});
    refreshAndJump("a delete of the program's own");
    // The current record alone, in the middle of the view (every Jop is its row's own): the
    // page around it is read first, then pages anywhere.
    const auto deleteTheCurrentRecord = [&](const char* after) {
        // The row picked is current only once its page has been read, so it is settled before its
        // position and its Jop are used; the delete finds its row by that Jop.
        source.model().setCurrentRow(model.rowCount() / 2);
        source.model().settleCurrentRow();
        // Taken before the delete. The rows behind the deleted one move up by one, so the last
        // place of this page goes to the first row of the next page, if there is one.
        const int page = model.AbsolutePosition() / Recordset::pageSize;
        source.Database().Execute(QStringLiteral("DELETE FROM Table1 WHERE Jop = ?"),
                                  {source.Recordset().Fields(QStringLiteral("Jop")).Value()});
        source.Refresh();
        const QStringList expected = expectedRows(file, where, order);
        QCOMPARE(model.rowCount(), expected.size());
        for (int row = page * Recordset::pageSize;
             row < std::min(int(expected.size()), (page + 1) * Recordset::pageSize); ++row)
            QCOMPARE(rowText(model, row), expected.at(row));
        jumpAround(after);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), 60000);
        jumpAround(after);
    };
    deleteTheCurrentRecord("the program's delete of the current record, the marks read");
    // Another program's commit: the view is read again, and its marks are not read yet.
    file.execute(QStringLiteral("UPDATE Table1 SET Age = Age WHERE rowid = 2"));
    // A plain Refresh, because refreshAndJump would wait until the marks are read and so lose the
    // case tested next. The update above sets Age to itself: the commit matters, not a new value.
    source.Refresh();
    deleteTheCurrentRecord("the program's delete of the current record, before the marks");
    // The rows changed to 'ann' keep their places in rowid order, but move in the name order and
    // enter the search if they were not in it.
    source.Database().Execute(QStringLiteral("UPDATE Table1 SET Name = ? WHERE rowid % 5 = 0"),
                              {QStringLiteral("ann")});
    source.Database().Execute(QStringLiteral("INSERT INTO Table1 VALUES (?, ?, ?)"),
                              {QStringLiteral("Cid"), 7, QStringLiteral("new")});
    refreshAndJump("the program's own updates and insert");
}

void RecordsetTest::keepsTheCurrentRecordWhenRowsMoveAroundIt_data()
{
    addViews();
}

void RecordsetTest::keepsTheCurrentRecordWhenRowsMoveAroundIt()
{
    QFETCH(QString, where);
    QFETCH(QString, order);
    PeopleFile file;
    fillTable(file, 600, 2);
    RecordSource source;
    source.open();
    source.setRecordSource(viewOf(where, order));
    source.Refresh();
    std::mt19937 random(3);
    // Each round copies about a third of the rows and then deletes about a seventh: 600 rows
    // become about 800, then about 686, in the first round. The remainders change with the round,
    // so that other rows are hit.
    for (int round = 0; round < 12; ++round) {
        // A search may have no rows left, and a remainder by zero is undefined, so the rounds end
        // there.
        const int count = source.model().rowCount();
        if (count == 0)
            break;
        const int row = int(random() % count);
        source.model().setCurrentRow(row);
        // As before a command: the row picked is current once its page has been read.
        source.model().settleCurrentRow();
        // The delete below spares this Jop, and the record is known by it afterwards. The record's
        // own new copy would have the same Name and Age, and only the added 'x' tells the two
        // apart. In the statement, the space after each SQL % keeps arg from taking it for a place
        // marker.
        const QString job = source.Recordset().Fields(QStringLiteral("Jop")).Value().toString();
        // Another program adds and removes many rows on both sides of it.
        file.execute(QStringLiteral("INSERT INTO Table1 SELECT Name, Age, Jop || 'x' FROM Table1 "
                                    "WHERE rowid % 3 = %1; DELETE FROM Table1 WHERE rowid % 7 = "
                                    "%2 AND Jop <> '%3';")
                         .arg(round % 3)
                         .arg(round % 7)
                         .arg(job));
        source.Refresh();
        const QStringList expected = expectedRows(file, where, order);
        QCOMPARE(source.model().rowCount(), expected.size());
        // The position may change, the record may not. The field's value, SQLite's row at this
        // position and the grid's row there must all agree.
        const int position = source.Recordset().AbsolutePosition();
        QCOMPARE(source.Recordset().Fields(QStringLiteral("Jop")).Value().toString(), job);
        // Section 2 is the third field: of "ann|30|job5" it leaves "job5".
        QCOMPARE(expected.at(position).section(u'|', 2), job);
        QCOMPARE(rowText(source.model(), position), expected.at(position));
    }
}

void RecordsetTest::movesToTheSamePositionWhenTheRecordLeavesTheView()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|1|a"), QStringLiteral("Bob|2|b"), QStringLiteral("Cid|3|c")});
    RecordSource source;
    source.open();
    // Bob stands at 1. When he goes, 1 belongs to Cid; when Cid goes too, 1 is past the end and
    // the position falls back to 0; with no rows left it is -1.
    source.model().setCurrentRow(1);
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Bob'"));
    source.Refresh();
    QCOMPARE(source.Recordset().AbsolutePosition(), 1);
    QCOMPARE(source.Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Cid"));
    // The last row went: the new last row is current.
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Cid'"));
    source.Refresh();
    QCOMPARE(source.Recordset().AbsolutePosition(), 0);
    file.execute(QStringLiteral("DELETE FROM Table1"));
    source.Refresh();
    QCOMPARE(source.Recordset().AbsolutePosition(), -1);
    // Without a current record, asking for the field already throws, before any Value is read.
    QVERIFY_THROWS_EXCEPTION(DataError, source.Recordset().Fields(QStringLiteral("Name")));
}

void RecordsetTest::startsANewViewAtItsFirstRow()
{
    PeopleFile file;
    file.create({QStringLiteral("Cid|3|c"), QStringLiteral("Ann|1|a"), QStringLiteral("Bob|2|b")});
    RecordSource source;
    source.open();
    // Bob is at 2 in rowid order and would be at 1 by name. Position 0 after the Refresh therefore
    // shows that a new view starts at its first row instead of following the record, as a Refresh
    // of an unchanged view does.
    source.model().setCurrentRow(2);
    source.setRecordSource(View(QStringLiteral("Select Name,Age,Jop From Table1 Order by name")));
    QCOMPARE(source.Recordset().AbsolutePosition(), 2); // not before the next Refresh
    source.Refresh();
    QCOMPARE(source.Recordset().AbsolutePosition(), 0);
    QCOMPARE(source.Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Ann"));
}

void RecordsetTest::keepsItsValuesUntilTheNextRefresh()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook")});
    RecordSource source;
    source.open();
    source.Database().Execute(QStringLiteral("UPDATE Table1 SET Name = ?"), {QStringLiteral("X")});
    // The file holds X by now, but the record keeps the value it was read with. Letter case in the
    // field's name does not matter.
    QCOMPARE(source.Recordset().Fields(QStringLiteral("name")).Value().toString(),
             QStringLiteral("Ann"));
    source.Refresh();
    QCOMPARE(source.Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("X"));
}

void RecordsetTest::leavesTheRecordSetAsItWasWhenRefreshFails()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    RecordSource source;
    source.open();
    source.model().setCurrentRow(1);
    // This stands outside the try, so it must not throw: the missing table is to be noticed by
    // Refresh.
    source.setRecordSource(View(QStringLiteral("Select * From NoSuchTable")));
    try {
        source.Refresh();
        QFAIL("a view of a missing table was built");
    } catch (const DataError& error) {
        QCOMPARE(error.number(), 1);
        QVERIFY(error.description().contains(QStringLiteral("NoSuchTable")));
    }
    // Rows, position and values are still those of the earlier view, so none of them may be given
    // up before the new view is known to work.
    QCOMPARE(source.model().rowCount(), 2);
    QCOMPARE(source.Recordset().AbsolutePosition(), 1);
    QCOMPARE(rowText(source.model(), 1), QStringLiteral("Bob|41|Baker"));
}

void RecordsetTest::countsAgainWheneverTheFileMayHaveChanged()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    RecordSource source;
    source.open();
    // Both views show every row of one table, so a count carried over from one to the other would
    // look plausible. The table changes before each switch, from 2 rows to 3 and back to 2, to
    // make such a count wrong.
    const View sorted(QStringLiteral("Select Name,Age,Jop From Table1 Order by name"));
    const View whole(QStringLiteral("Select * From Table1"));
    // Another program's change, then a new view over the same rows.
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Cid', '5', 'Pilot')"));
    source.setRecordSource(sorted);
    source.Refresh();
    QCOMPARE(source.model().rowCount(), 3);
    // The program's own change, then another view over the same rows.
    source.Database().Execute(QStringLiteral("DELETE FROM Table1 WHERE Name = ?"),
                              {QStringLiteral("Ann")});
    source.setRecordSource(whole);
    source.Refresh();
    QCOMPARE(source.model().rowCount(), 2);
    // A statement that failed after changing rows counts as a change too.
    file.execute(QStringLiteral("CREATE TRIGGER stop AFTER INSERT ON Table1 WHEN NEW.Name = 'X' "
                                "BEGIN SELECT RAISE(FAIL, 'stopped'); END"));
    // Reads the file with the trigger in place, so that the failed statement is the only change
    // left for the last Refresh to notice.
    source.Refresh();
    QVERIFY_THROWS_EXCEPTION(
        DataError, source.Database().Execute(QStringLiteral("INSERT INTO Table1 (Name) SELECT ? "
                                                            "UNION ALL SELECT ?"),
                                             {QStringLiteral("Y"), QStringLiteral("X")}));
    // RAISE(FAIL) stops the statement but keeps what it has done so far: Y goes in first and
    // stays, then X meets the trigger. Had the file not changed, the count below would prove
    // nothing.
    QVERIFY(file.rows().size() > 2);
    source.setRecordSource(sorted);
    source.Refresh();
    QCOMPARE(source.model().rowCount(), file.rows().size());
}

void RecordsetTest::showsItsOwnChangesInEveryCachedPage_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("byAnotherProgram");
    // Run on the file before the source opens it. It holds any preparing statements, not only a
    // trigger: some cases make the table anew or add a second one.
    QTest::addColumn<QString>("trigger");
    const QString update = QStringLiteral("UPDATE Table1 SET Jop = 'changed' WHERE rowid % 5 = 0");
    const QString insert = QStringLiteral("INSERT INTO Table1 VALUES ('new', '1', 'x')");
    QTest::newRow("own update") << update << QString() << QString();
    QTest::newRow("own insert") << insert << QString() << QString();
    QTest::newRow("own insert of many rows")
        << QStringLiteral("INSERT INTO Table1 SELECT Name, Age, 'copy' FROM Table1 LIMIT 300")
        << QString() << QString();
    QTest::newRow("own delete") << QStringLiteral("DELETE FROM Table1 WHERE rowid % 3 = 0")
                                << QString() << QString();
    // A table made elsewhere whose names are unique, a conflict replacing the older row.
    const QString replacing = QStringLiteral(
        "DROP TABLE Table1; CREATE TABLE Table1 (Name TEXT UNIQUE ON CONFLICT REPLACE, Age TEXT, "
        "Jop TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
        "1000) INSERT INTO Table1 SELECT 'p' || i, i % 50, 'job' || i FROM n;");
    // The older p10 goes and the new one gets rowid 1001: the count stays at 1000, yet a row
    // leaves near the start and another appears at the end.
    QTest::newRow("own insert replacing a row by a unique name")
        << QStringLiteral("INSERT INTO Table1 VALUES ('p10', '1', 'again')") << QString()
        << replacing;
    // The 41 rows get only the names p1 to p4; 300 % 4 + 1, for example, gives p1. Each update
    // removes the row that held the name, first rowids 1 to 4, then rows renamed just before, so
    // 959 of the 1000 are left.
    QTest::newRow("own update replacing rows by a unique name")
        << QStringLiteral("UPDATE Table1 SET Name = 'p' || (rowid % 4 + 1) WHERE rowid BETWEEN 300 "
                          "AND 340")
        << QString() << replacing;
    QTest::newRow("own insert into another table")
        << QStringLiteral("INSERT INTO Other VALUES (1)") << QString()
        << QStringLiteral("CREATE TABLE Other (x)");
    QTest::newRow("own delete, then another program's insert")
        << QStringLiteral("DELETE FROM Table1 WHERE Jop = 'job7'")
        << QStringLiteral("INSERT INTO Table1 VALUES ('o', 'o', 'o')") << QString();
    QTest::newRow("own update, another program's delete")
        << update << QStringLiteral("DELETE FROM Table1 WHERE rowid < 50") << QString();
    // The statement adds one row, but its trigger removes up to 99 at the start, so the
    // statement's text alone does not tell what changed.
    QTest::newRow("own insert, a trigger that deletes")
        << insert << QString()
        << QStringLiteral("CREATE TRIGGER t AFTER INSERT ON Table1 BEGIN DELETE FROM Table1 "
                          "WHERE rowid < 100; END");
    // The update touches rowids 5, 10, 15 and so on; the WHEN lets the trigger act for rowid 5
    // alone, so just one row is added.
    QTest::newRow("own update, a trigger that inserts")
        << update << QString()
        << QStringLiteral("CREATE TRIGGER t AFTER UPDATE ON Table1 WHEN NEW.rowid = 5 BEGIN "
                          "INSERT INTO Table1 VALUES ('t', 't', 't'); END");
}

void RecordsetTest::showsItsOwnChangesInEveryCachedPage()
{
    QFETCH(QString, statement);
    QFETCH(QString, byAnotherProgram);
    QFETCH(QString, trigger);
    PeopleFile file;
    fillTable(file, 1000, 4);
    if (!trigger.isEmpty())
        file.execute(trigger);
    RecordSource source;
    source.open();
    // Pages near the start, the middle and the end are cached, the current record in the middle.
    for (const int row : {3, 200, 999, 620}) {
        // The last of the four, 620, stays current. Each is settled before the next is picked, so
        // that its page has been read.
        source.model().setCurrentRow(row);
        source.model().settleCurrentRow();
    }
    const QString job = source.Recordset().Fields(QStringLiteral("Jop")).Value().toString();
    // Neither statement gets a Refresh of its own: the one below has to bring in the program's
    // change and the other program's together.
    source.Database().Execute(statement);
    if (!byAnotherProgram.isEmpty())
        file.execute(byAnotherProgram);
    source.Refresh();
    const QStringList expected = expectedRows(file, QString(), QString());
    QCOMPARE(source.model().rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row)
        QCOMPARE(rowText(source.model(), row), expected.at(row));
    // The current record is the row it was before the change while that row is still there (each
    // row's Jop is its own), and its fields are what the row holds now.
    const int position = source.Recordset().AbsolutePosition();
    // Keeps the at(position) calls below inside the list.
    QVERIFY2(position >= 0 && position < expected.size(), qPrintable(QString::number(position)));
    const auto jopOf = [](const QString& row) {
        return row.section(u'|', 2);
    };
    // When no row has this Jop any more, because the record was deleted or its Jop changed, only
    // the agreement of position, grid row and field is checked.
    if (std::any_of(expected.cbegin(), expected.cend(),
                    [&](const QString& row) { return jopOf(row) == job; }))
        QCOMPARE(jopOf(expected.at(position)), job);
    QCOMPARE(rowText(source.model(), position), expected.at(position));
    QCOMPARE(source.Recordset().Fields(QStringLiteral("Jop")).Value().toString(),
             jopOf(expected.at(position)));
}

// The class is defined in a .cpp file, so the moc output has to be included here for its slots to
// be found and linked.
QTEST_MAIN(RecordsetTest)
#include "tst_recordset.moc"
