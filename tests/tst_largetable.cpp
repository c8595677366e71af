// The grid over a table longer than the window of rows its view holds at a time: the scroll bar,
// the keys, the record selector, the current record and the editing in place reach every row of
// the table, as they do over a short one. The window is made small, so that a few thousand rows
// are far more than it holds and it moves many times.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"
#include "RowWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace {

constexpr int tableRows = 3000;
constexpr int windowRows = 64;
constexpr int waitMs = 60000;

// The Name generatedPeople() gives the row at this position.
QString generatedName(int row)
{
    static const char* names[] = {"Ann", "Bob", "Cid", "Dora", "Eve", "Finn", "Gus", "Hana"};
    return QStringLiteral("%1%2").arg(QLatin1String(names[row % 8])).arg(row);
}

int currentPosition(PeopleWindow& window)
{
    return window.form().Data1().model().AbsolutePosition();
}

// How many rows one screen of the grid shows, the last one perhaps in part.
int rowsOnOneScreen(DBGrid& grid)
{
    const int height = grid.rowHeight(0);
    return (grid.viewport()->height() + height - 1) / height;
}

// The current record is where the grid marks it: selected, on the screen, with the marker.
void verifyTheCurrentRecordIsShown(PeopleWindow& window)
{
    DBGrid& grid = window.grid();
    const int position = currentPosition(window);
    const QModelIndex current = grid.currentIndex();
    QVERIFY(current.isValid());
    QCOMPARE(grid.recordRow(current), position);
    QVERIFY(grid.selectionModel()->isRowSelected(current.row(), {}));
    QVERIFY(grid.viewport()->rect().contains(grid.visualRect(current)));
    QCOMPARE(grid.model()->headerData(current.row(), Qt::Vertical).toString(),
             QStringLiteral("\u25B6"));
    const QModelIndex name = grid.model()->index(current.row(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(name.data().toString(), generatedName(position), waitMs);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             generatedName(position));
}

} // namespace

class LargeTableTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theViewHoldsOnlyAWindowOfTheRows();
    void theScrollBarReachesEveryRow_data();
    void theScrollBarReachesEveryRow();
    void keysMoveOverTheWholeTable_data();
    void keysMoveOverTheWholeTable();
    void theCurrentRecordStaysMarkedAfterScrollingFarAway();
    void aCellFarDownIsEditedInItsOwnRow();
    void sizingOneRowSizesThemAll();
    void anEditorScrolledFarAwayStaysOrWritesWhatWasTyped_data();
    void anEditorScrolledFarAwayStaysOrWritesWhatWasTyped();

private:
    std::unique_ptr<PeopleFile> m_file;
    std::unique_ptr<PeopleWindow> m_window;
};

void LargeTableTest::init()
{
    m_file = std::make_unique<PeopleFile>();
    m_file->create();
    m_file->appendGenerated(tableRows);
    m_window = std::make_unique<PeopleWindow>();
    m_window->waitUntilIdle();
    m_window->grid().rowWindow().setCapacity(windowRows);
    m_window->grid().setFocus();
}

void LargeTableTest::cleanup()
{
    if (m_window)
        VERIFY_NO_ERRORS(*m_window);
    m_window.reset();
    m_file.reset();
}

void LargeTableTest::theViewHoldsOnlyAWindowOfTheRows()
{
    DBGrid& grid = m_window->grid();
    QCOMPARE(m_window->form().Data1().model().rowCount(), tableRows);
    QCOMPARE(grid.model()->rowCount(), windowRows);
    QCOMPARE(grid.verticalHeader()->count(), windowRows);
    QCOMPARE(grid.verticalScrollBar()->maximum(),
             tableRows - grid.viewport()->height() / grid.rowHeight(0));
}

void LargeTableTest::theScrollBarReachesEveryRow_data()
{
    QTest::addColumn<int>("percent");
    for (const int percent : {10, 50, 90, 100})
        QTest::addRow("%d%%", percent) << percent;
}

void LargeTableTest::theScrollBarReachesEveryRow()
{
    QFETCH(int, percent);
    DBGrid& grid = m_window->grid();
    QScrollBar& bar = *grid.verticalScrollBar();
    const int top = bar.maximum() * percent / 100;
    bar.setValue(top);
    QCOMPARE(grid.topRow(), top);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->topName(), generatedName(top), waitMs);
    // The record selector's sections go with the rows beside them.
    const QHeaderView& selectors = *grid.verticalHeader();
    QCOMPARE(grid.recordRow(grid.model()->index(selectors.logicalIndexAt(2), 0)), top);
    if (percent == 100) {
        // The last row is wholly on the screen.
        const QModelIndex last = grid.indexOfRecord(tableRows - 1, 0);
        QVERIFY(grid.viewport()->rect().contains(grid.visualRect(last)));
        QTRY_COMPARE_WITH_TIMEOUT(last.data().toString(), generatedName(tableRows - 1), waitMs);
    }
    // And back to the top.
    bar.setValue(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->topName(), generatedName(0), waitMs);
}

void LargeTableTest::keysMoveOverTheWholeTable_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // How far the current record goes, in rows, or in screens for a page key.
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("screens");
    QTest::addColumn<int>("expected"); // where it goes, when it is a fixed row
    const int none = Qt::NoModifier;
    const int control = Qt::ControlModifier;
    QTest::newRow("Ctrl+End from the top")
        << 0 << int(Qt::Key_End) << control << 0 << 0 << tableRows - 1;
    QTest::newRow("Ctrl+Home from the middle")
        << 1700 << int(Qt::Key_Home) << control << 0 << 0 << 0;
    QTest::newRow("Down from the middle") << 1500 << int(Qt::Key_Down) << none << 1 << 0 << -1;
    QTest::newRow("Up from the middle") << 1500 << int(Qt::Key_Up) << none << -1 << 0 << -1;
    QTest::newRow("Page Down from the middle")
        << 1500 << int(Qt::Key_PageDown) << none << 0 << 1 << -1;
    QTest::newRow("Page Up from near the end")
        << tableRows - 2 << int(Qt::Key_PageUp) << none << 0 << -1 << -1;
    QTest::newRow("Down at the last row stays")
        << tableRows - 1 << int(Qt::Key_Down) << none << 0 << 0 << tableRows - 1;
}

void LargeTableTest::keysMoveOverTheWholeTable()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, rows);
    QFETCH(int, screens);
    QFETCH(int, expected);
    PeopleWindow& window = *m_window;
    DBGrid& grid = window.grid();
    window.clickRecord(from, 1);
    QCOMPARE(currentPosition(window), from);
    if (expected < 0)
        expected = from + rows + screens * rowsOnOneScreen(grid);
    window.pressInGrid(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(currentPosition(window), expected);
    verifyTheCurrentRecordIsShown(window);
    if (QTest::currentTestFailed())
        return;
    // A hundred rows down one at a time, across the window's edge more than once.
    const int start = std::min(currentPosition(window), tableRows - 101);
    window.clickRecord(start, 0);
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(&grid, Qt::Key_Down);
    window.waitUntilIdle();
    QCOMPARE(currentPosition(window), start + 100);
    verifyTheCurrentRecordIsShown(window);
}

void LargeTableTest::theCurrentRecordStaysMarkedAfterScrollingFarAway()
{
    PeopleWindow& window = *m_window;
    DBGrid& grid = window.grid();
    window.clickRecord(40, 2);
    QCOMPARE(currentPosition(window), 40);
    // Far beyond the window of rows: the current record's row is not among those the view holds.
    grid.verticalScrollBar()->setValue(2500);
    QTRY_COMPARE_WITH_TIMEOUT(window.topName(), generatedName(2500), waitMs);
    QVERIFY(!grid.rowWindow().holds(40));
    QCOMPARE(currentPosition(window), 40);
    // A key moves on from the current record, wherever the grid was scrolled to.
    window.pressInGrid(Qt::Key_Down);
    QCOMPARE(currentPosition(window), 41);
    QCOMPARE(grid.currentIndex().column(), 2);
    verifyTheCurrentRecordIsShown(window);
    grid.verticalScrollBar()->setValue(2000);
    QTRY_COMPARE_WITH_TIMEOUT(window.topName(), generatedName(2000), waitMs);
    // Scrolled back, it is selected and marked where it is.
    grid.verticalScrollBar()->setValue(40);
    QTRY_COMPARE_WITH_TIMEOUT(window.topName(), generatedName(40), waitMs);
    QCOMPARE(currentPosition(window), 41);
    verifyTheCurrentRecordIsShown(window);
    QTest::keySequence(&grid, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text().section(u'\t', 0, 0), generatedName(41));
}

void LargeTableTest::aCellFarDownIsEditedInItsOwnRow()
{
    PeopleWindow& window = *m_window;
    DBGrid& grid = window.grid();
    const int row = 2345;
    window.clickRecord(row, 2);
    QTest::keyClick(&grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->text(), m_file
                                 ->query(QStringLiteral("SELECT Jop FROM Table1 WHERE rowid = "
                                                        "%1")
                                             .arg(row + 1))
                                 .value(0));
    editor->selectAll();
    typeText(editor, QStringLiteral("Far"));
    QTest::keyClick(editor, Qt::Key_Return);
    window.waitUntilIdle();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_file->query(QStringLiteral("SELECT Name, Jop FROM Table1 WHERE Jop = 'Far'")),
        QStringList{generatedName(row) + QStringLiteral("|Far")}, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(grid.indexOfRecord(row, 2).data().toString(), QStringLiteral("Far"),
                              waitMs);
    QCOMPARE(currentPosition(window), row);
}

void LargeTableTest::sizingOneRowSizesThemAll()
{
    DBGrid& grid = m_window->grid();
    const int before = grid.rowHeight(0);
    grid.verticalHeader()->resizeSection(3, before + 9);
    QCOMPARE(grid.rowHeight(0), before + 9);
    QCOMPARE(grid.rowHeight(windowRows - 1), before + 9);
    // Rows the view takes in later are as high.
    grid.verticalScrollBar()->setValue(2000);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->topName(), generatedName(2000), waitMs);
    QCOMPARE(grid.rowHeight(grid.rowAt(2)), before + 9);
    QCOMPARE(grid.verticalScrollBar()->maximum(),
             tableRows - grid.viewport()->height() / (before + 9));
}

void LargeTableTest::anEditorScrolledFarAwayStaysOrWritesWhatWasTyped_data()
{
    QTest::addColumn<int>("scrolledTo");
    QTest::addColumn<bool>("stillOpen");
    // Within the window of rows the editor stays open, as in any table; beyond it, the edit ends
    // as when the user leaves the cell, with what was typed written.
    QTest::newRow("a few screens away") << 40 << true;
    QTest::newRow("far beyond the window") << 2500 << false;
}

void LargeTableTest::anEditorScrolledFarAwayStaysOrWritesWhatWasTyped()
{
    QFETCH(int, scrolledTo);
    QFETCH(bool, stillOpen);
    PeopleWindow& window = *m_window;
    DBGrid& grid = window.grid();
    window.clickRecord(5, 2);
    QTest::keyClick(&grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    typeText(editor, QStringLiteral("Typed"));
    grid.verticalScrollBar()->setValue(scrolledTo);
    const Recordset& rows = window.form().Data1().model();
    QCOMPARE(rows.editorOpen(), stillOpen);
    if (stillOpen) {
        QTRY_COMPARE_WITH_TIMEOUT(window.topName(), generatedName(scrolledTo), waitMs);
        // Back at its row, it is where it was, with what was typed.
        grid.verticalScrollBar()->setValue(0);
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), waitMs);
        QCOMPARE(editor->text(), QStringLiteral("Typed"));
        QTest::keyClick(editor, Qt::Key_Return);
    }
    window.waitUntilIdle();
    QTRY_COMPARE_WITH_TIMEOUT(
        m_file->query(QStringLiteral("SELECT Jop FROM Table1 WHERE rowid = 6")),
        QStringList{QStringLiteral("Typed")}, waitMs);
    QCOMPARE(m_file->query(QStringLiteral("SELECT count(*) FROM Table1 WHERE Jop = 'Typed'")),
             QStringList{QStringLiteral("1")});
    // The grid goes on as before: a key moves on from the current record.
    window.pressInGrid(Qt::Key_Down);
    QCOMPARE(currentPosition(window), 6);
}

QTEST_MAIN(LargeTableTest)
#include "tst_largetable.moc"
