// The grid and the window behave as people's hands expect: moving on from one cell editor to the
// next selects its text, so typing replaces it; Enter presses a focused button and runs a search
// field's search; Ctrl+C copies the current row; the window can be resized, the grid growing with
// it; the last column reaches the grid's edge; a file that can only be read says so in the caption.
#include "CellDelegate.h"
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

constexpr int patience = 10000; // ms; what a check waits at most for the window to catch up

// Lets the window handle what a user's key press sets off (an editor closing, the write, the
// reload after it) before the next key, as between a person's key presses.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The cell editor that has the focus, if one has.
QLineEdit* openEditor(DBGrid& grid)
{
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return editor && grid.isAncestorOf(editor) ? editor : nullptr;
}

// Presses the keys of a step on the widget with the focus: "<Tab>", "<Shift+Tab>", "<Return>",
// "<Enter>" (the keypad's), "<F2>", or else the text typed key by key.
void press(const QString& step)
{
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target);
    if (step == u"<Tab>")
        QTest::keyClick(target, Qt::Key_Tab);
    else if (step == u"<Shift+Tab>")
        QTest::keyClick(target, Qt::Key_Backtab, Qt::ShiftModifier);
    else if (step == u"<Return>")
        QTest::keyClick(target, Qt::Key_Return);
    else if (step == u"<Enter>")
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
    else if (step == u"<F2>")
        QTest::keyClick(target, Qt::Key_F2);
    else {
        // The first key typed on the grid opens the cell's editor, which takes the next ones.
        for (const QChar c : step)
            typeText(QApplication::focusWidget(), QString(c));
    }
    settle();
}

void clickCell(DBGrid& grid, int row, int column)
{
    const QModelIndex index = grid.model()->index(row, column);
    grid.scrollTo(index);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.visualRect(index).center());
    settle();
}

const QStringList people{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")};

} // namespace

class HabitsTest : public QObject
{
    Q_OBJECT

private slots:
    void typingAfterMovingIntoACellReplacesItsText_data();
    void typingAfterMovingIntoACellReplacesItsText();
    void anEditorOpenedOnPurposeAddsToTheText_data();
    void anEditorOpenedOnPurposeAddsToTheText();
};

void HabitsTest::typingAfterMovingIntoACellReplacesItsText_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // Clicking a cell and typing opens its editor with the first key; the steps follow.
    QTest::newRow("Tab to the next column")
        << 0 << 0 << rowsOf({"Q", "<Tab>", "77", "<Tab>"}) << rowsOf({"Bob|41|Baker", "Q|77|Cook"});
    QTest::newRow("Shift+Tab to the column before")
        << 0 << 2 << rowsOf({"Chef", "<Shift+Tab>", "31", "<Return>"})
        << rowsOf({"Ann|31|Chef", "Bob|41|Baker"});
    QTest::newRow("Tab over a cell left as it was")
        << 0 << 0 << rowsOf({"Q", "<Tab>", "<Tab>", "Chef", "<Return>"})
        << rowsOf({"Bob|41|Baker", "Q|30|Chef"});
    QTest::newRow("Tab from the last column to the next row")
        << 0 << 2 << rowsOf({"Chef", "<Tab>", "Rob", "<Enter>"})
        << rowsOf({"Ann|30|Chef", "Rob|41|Baker"});
    QTest::newRow("Shift+Tab from the first column to the row before")
        << 1 << 0 << rowsOf({"Rob", "<Shift+Tab>", "Chef", "<Return>"})
        << rowsOf({"Ann|30|Chef", "Rob|41|Baker"});
    QTest::newRow("Enter, then typing on the same cell")
        << 0 << 1 << rowsOf({"5", "<Return>", "77", "<Return>"})
        << rowsOf({"Ann|77|Cook", "Bob|41|Baker"});
    QTest::newRow("keypad Enter, then typing on the same cell")
        << 1 << 2 << rowsOf({"Cook", "<Enter>", "Chef", "<Enter>"})
        << rowsOf({"Ann|30|Cook", "Bob|41|Chef"});
    QTest::newRow("Enter, F2, then Tab on to the next column")
        << 0 << 0 << rowsOf({"Q", "<Return>", "<F2>", "x", "<Tab>", "77", "<Return>"})
        << rowsOf({"Bob|41|Baker", "Qx|77|Cook"});
}

void HabitsTest::typingAfterMovingIntoACellReplacesItsText()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.create(people);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    clickCell(grid, row, column);
    for (const QString& step : steps) {
        press(step);
        if (QTest::currentTestFailed())
            return;
        // Moving on opens the next cell's editor with its whole text selected, also once the
        // grid has re-read the row after the write.
        if (step == u"<Tab>" || step == u"<Shift+Tab>") {
            QLineEdit* editor = openEditor(grid);
            QVERIFY2(editor, qPrintable(step));
            QCOMPARE(editor->selectedText(), editor->text());
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(file.rows(), expected, patience);
    VERIFY_NO_ERRORS(window);
}

void HabitsTest::anEditorOpenedOnPurposeAddsToTheText_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("F2") << QStringLiteral("F2");
    QTest::newRow("double-click") << QStringLiteral("double-click");
}

void HabitsTest::anEditorOpenedOnPurposeAddsToTheText()
{
    QFETCH(QString, how);
    PeopleFile file;
    file.create(people);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    // The row before was just written, so the grid re-reads while the editor is open.
    clickCell(grid, 0, 0);
    press(QStringLiteral("Q"));
    press(QStringLiteral("<Return>"));
    const QModelIndex age = grid.model()->index(0, 1);
    if (how == u"F2") {
        clickCell(grid, 0, 1);
        press(QStringLiteral("<F2>"));
    } else {
        const QPoint centre = grid.visualRect(age).center();
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centre);
        settle();
    }
    QLineEdit* editor = openEditor(grid);
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("30"));
    QCOMPARE(editor->selectedText(), QString());
    QCOMPARE(editor->cursorPosition(), 2);
    press(QStringLiteral("77"));
    press(QStringLiteral("<Return>"));
    QTRY_COMPARE_WITH_TIMEOUT(file.rows(), rowsOf({"Bob|41|Baker", "Q|3077|Cook"}), patience);
    VERIFY_NO_ERRORS(window);
}

QTEST_MAIN(HabitsTest)
#include "tst_habits.moc"
