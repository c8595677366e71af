// The window's own Delete of a few rows in a view of many pages, after the view's positions have
// been marked: every row, the current record, Ctrl+End and the scroll bar are right afterwards,
// in rowid order and by name, wherever the deleted rows stood: before the current record, at a
// marked row, beside one, after it, at either end; on the file, and in rowid order on a server.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QScrollBar>
#include <QTest>

#include <algorithm>

namespace {

constexpr int tableRows = 5000;
constexpr int waitMs = 60000;

const Recordset& modelOf(PeopleWindow& window)
{
    return window.form().Data1().model();
}

} // namespace

class OwnDeletesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }
    void everyRowIsInPlaceAfterTheWindowsOwnDelete_data();
    void everyRowIsInPlaceAfterTheWindowsOwnDelete();
};

void OwnDeletesTest::everyRowIsInPlaceAfterTheWindowsOwnDelete_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<bool>("byName");
    QTest::addColumn<QString>("name");
    // The rows (0-based, in rowid order) given the name, and the one of them made current.
    QTest::addColumn<QList<int>>("named");
    QTest::addColumn<int>("current");
    // Whether the Delete comes once the marks are read, or straight after another program's
    // commit, before they are read again.
    QTest::addColumn<bool>("marksRead");
    // Marks stand at every 1024th row: 1024, 2048 and 3072 are marked rows.
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "rowid order, before, at and after marks")
            << false << QStringLiteral("Dora") << QList<int>{3, 1023, 1024, 2048, 2600, 4000, 4999}
            << 2600 << true;
        PeopleStore::newRow(engine, "rowid order, all before the current record")
            << false << QStringLiteral("Dora") << QList<int>{10, 20, 30, 1030, 4990} << 4990
            << true;
        PeopleStore::newRow(engine, "rowid order, the first row current, the rest after")
            << false << QStringLiteral("Dora") << QList<int>{0, 2100, 3071, 3072, 4500} << 0
            << true;
        PeopleStore::newRow(engine, "rowid order, the current record alone")
            << false << QStringLiteral("Dora") << QList<int>{2500} << 2500 << true;
        PeopleStore::newRow(engine, "rowid order, the last row alone")
            << false << QStringLiteral("Dora") << QList<int>{4999} << 4999 << true;
        PeopleStore::newRow(engine, "rowid order, before and after, the marks not read")
            << false << QStringLiteral("Dora") << QList<int>{3, 1024, 2600, 2601, 4000} << 2600
            << false;
        PeopleStore::newRow(engine, "rowid order, a page boundary, the marks not read")
            << false << QStringLiteral("Dora") << QList<int>{10, 11, 12, 1279, 1280, 1281} << 1280
            << false;
        // By name the rows the server removed are not placed from their ids.
        if (engine == Engine::Server)
            continue;
        PeopleStore::newRow(engine, "by name, at the start")
            << true << QStringLiteral("Ann") << QList<int>{100, 2000, 4000} << 2000 << true;
        PeopleStore::newRow(engine, "by name, in the middle, at marks")
            << true << QStringLiteral("Dora") << QList<int>{5, 1024, 2048, 3000, 4999} << 3000
            << true;
        PeopleStore::newRow(engine, "by name, at the end")
            << true << QStringLiteral("Zed") << QList<int>{1500, 2500, 4998} << 4998 << true;
    }
}

void OwnDeletesTest::everyRowIsInPlaceAfterTheWindowsOwnDelete()
{
    QFETCH(Engine, engine);
    QFETCH(bool, byName);
    QFETCH(QString, name);
    QFETCH(QList<int>, named);
    QFETCH(int, current);
    QFETCH(bool, marksRead);
    PeopleStore file(engine);
    VERIFY_READY(file);
    // The rows are given the name as they are made: a server's table has its identities only once
    // the window has opened it.
    QStringList rows = generatedPeople(tableRows);
    for (const int row : std::as_const(named))
        rows[row] = name + rows.at(row).mid(rows.at(row).indexOf(u'|'));
    file.create();
    file.append(rows);
    const QString rowid = file.onServer() ? QStringLiteral("people_id") : QStringLiteral("rowid");
    PeopleWindow window(file.settings());
    window.showOrder(byName, tableRows, false);
    const Recordset& model = modelOf(window);
    QStringList before;
    if (marksRead) {
        // Once the rows are counted, their positions are marked.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), waitMs);
        window.readViewNames(before);
        if (QTest::currentTestFailed())
            return;
    } else {
        // At once, while the marks are still to be read: the rows as the file holds them.
        before = file.query(QStringLiteral("SELECT Name FROM Table1 ORDER BY %1").arg(rowid));
    }
    // Of the rows of one name, the view shows them in rowid order.
    const int position = byName ? int(before.indexOf(name) + named.indexOf(current)) : current;
    window.clickRecord(position);
    QCOMPARE(model.AbsolutePosition(), position);
    QCOMPARE(window.currentName(), name);

    window.click("Command4");
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);

    // The file holds every other row, and the window shows exactly those, in the view's order.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1")),
             QStringList{QString::number(tableRows - named.size())});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE Name = '%1'").arg(name)),
             QStringList{QStringLiteral("0")});
    QStringList expected = before;
    expected.removeAll(name);
    if (!byName)
        QCOMPARE(file.query(QStringLiteral("SELECT Name FROM Table1 ORDER BY %1").arg(rowid)),
                 expected);
    QCOMPARE(model.rowCount(), expected.size());
    // The row now at the deleted record's place is current.
    const int now = std::min(position, int(expected.size()) - 1);
    QCOMPARE(model.AbsolutePosition(), now);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentName(), expected.at(now), waitMs);
    QStringList after;
    window.readViewNames(after);
    QCOMPARE(after, expected);

    DBGrid& grid = window.grid();
    window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(model.AbsolutePosition(), int(expected.size()) - 1);
    QTRY_COMPARE_WITH_TIMEOUT(window.currentName(), expected.last(), waitMs);
    QScrollBar& bar = *grid.verticalScrollBar();
    for (const int top : {bar.maximum() / 2, 1030, 2047, 3070, bar.maximum(), 0}) {
        bar.setValue(top);
        QTRY_COMPARE_WITH_TIMEOUT(window.topName(), expected.at(top), waitMs);
    }
    VERIFY_NO_ERRORS(window);
}

QTEST_MAIN(OwnDeletesTest)
#include "tst_owndeletes.moc"
