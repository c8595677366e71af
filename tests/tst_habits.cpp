// The grid and the window behave as people's hands expect: moving on from one cell editor to the
// next selects its text, so typing replaces it; Enter presses a focused button and runs a search
// field's search; Ctrl+C copies the current row; the window can be resized, the grid growing with
// it; the last column reaches the grid's edge; a file that can only be read says so in the caption.
// The cell edits run on a file and on a database on a throwaway PostgreSQL server, whose writes
// and re-reads come back at another pace; the rest is the window's own and runs on a file.
#include "CellDelegate.h"
#include "DBGrid.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <functional>
#include <list>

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
    // Commands run on the database's thread: what they did is there once every window is idle.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<Form1*>(widget))
            QVERIFY2(QTest::qWaitFor([form] { return !form->isWorking(); }, 60000),
                     "the window was still working after a minute");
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

const char* const buttonNames[] = {"Command1", "Command2", "Command3", "Command4", "Command5",
                                   "Command6", "Command7", "Command8", "Command9"};

// Counts the clicks of every button of the window.
class ButtonClicks
{
public:
    explicit ButtonClicks(PeopleWindow& window)
    {
        for (const char* name : buttonNames) {
            m_names.append(QString::fromLatin1(name));
            m_spies.emplace_back(&window.button(name), &QPushButton::clicked);
        }
    }
    // The buttons clicked, each as often as it was.
    QStringList clicked() const
    {
        QStringList names;
        auto name = m_names.cbegin();
        for (const QSignalSpy& spy : m_spies) {
            for (qsizetype i = 0; i < spy.count(); ++i)
                names.append(*name);
            ++name;
        }
        return names;
    }

private:
    QStringList m_names;
    std::list<QSignalSpy> m_spies;
};

// Fills the entry and search fields for the commands that read them.
void fillFields(PeopleWindow& window)
{
    window.type("Text1", QStringLiteral("Eve"));
    window.type("Text2", QStringLiteral("50"));
    window.type("Text3", QStringLiteral("Nurse"));
    window.type("Text4", QStringLiteral("Ann"));
    window.type("Text5", QStringLiteral("31"));
}

const QStringList threePeople{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                              QStringLiteral("Ann|31|Pilot")};

// The columns' widths, in order.
QList<int> columnWidths(const DBGrid& grid)
{
    QList<int> widths;
    for (int column = 0; column < grid.horizontalHeader()->count(); ++column)
        widths.append(grid.horizontalHeader()->sectionSize(column));
    return widths;
}

// Drags the right edge of a column's header by dx pixels, as the user widens the column.
void dragColumnEdge(DBGrid& grid, int column, int dx)
{
    QHeaderView* header = grid.horizontalHeader();
    QWidget* viewport = header->viewport();
    const QPoint edge(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                      header->height() / 2);
    const auto send = [viewport](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseMove, edge, Qt::NoButton);
    send(QEvent::MouseButtonPress, edge, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
        send(QEvent::MouseMove, edge + QPoint(dx * step / 4, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, edge + QPoint(dx, 0), Qt::NoButton);
    settle();
}

// Whether the columns reach exactly to the grid's right edge.
bool columnsFillTheGrid(const DBGrid& grid)
{
    return grid.horizontalHeader()->length() == grid.viewport()->width();
}

// Runs a clean-up when it goes out of scope, so that a failing test leaves no immutable file.
class Undo
{
public:
    Undo() = default;
    ~Undo()
    {
        if (m_undo)
            m_undo();
    }
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    void set(std::function<void()> undo) { m_undo = std::move(undo); }

private:
    std::function<void()> m_undo;
};

} // namespace

class HabitsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void typingAfterMovingIntoACellReplacesItsText_data();
    void typingAfterMovingIntoACellReplacesItsText();
    void anEditorOpenedOnPurposeAddsToTheText_data();
    void anEditorOpenedOnPurposeAddsToTheText();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void enterInASearchFieldRunsItsSearch_data();
    void enterInASearchFieldRunsItsSearch();
    void ctrlCCopiesTheCurrentRow_data();
    void ctrlCCopiesTheCurrentRow();
    void theGridSelectsOneRowAtATime();
    void theGridGrowsWithTheWindow_data();
    void theGridGrowsWithTheWindow();
    void theWindowCanBeMaximisedButNotMadeSmaller();
    void theLastColumnReachesTheGridsEdge_data();
    void theLastColumnReachesTheGridsEdge();
    void columnsTheUserSizedKeepTheirWidths();
    void aFileThatCanOnlyBeReadIsShownAndNotChanged_data();
    void aFileThatCanOnlyBeReadIsShownAndNotChanged();
    void describedValuesAreDrawnApart();
};

void HabitsTest::typingAfterMovingIntoACellReplacesItsText_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // Clicking a cell and typing opens its editor with the first key; the steps follow.
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "Tab to the next column")
            << 0 << 0 << rowsOf({"Q", "<Tab>", "77", "<Tab>"})
            << rowsOf({"Bob|41|Baker", "Q|77|Cook"});
        PeopleStore::newRow(engine, "Shift+Tab to the column before")
            << 0 << 2 << rowsOf({"Chef", "<Shift+Tab>", "31", "<Return>"})
            << rowsOf({"Ann|31|Chef", "Bob|41|Baker"});
        PeopleStore::newRow(engine, "Tab over a cell left as it was")
            << 0 << 0 << rowsOf({"Q", "<Tab>", "<Tab>", "Chef", "<Return>"})
            << rowsOf({"Bob|41|Baker", "Q|30|Chef"});
        PeopleStore::newRow(engine, "Tab from the last column to the next row")
            << 0 << 2 << rowsOf({"Chef", "<Tab>", "Rob", "<Enter>"})
            << rowsOf({"Ann|30|Chef", "Rob|41|Baker"});
        PeopleStore::newRow(engine, "Shift+Tab from the first column to the row before")
            << 1 << 0 << rowsOf({"Rob", "<Shift+Tab>", "Chef", "<Return>"})
            << rowsOf({"Ann|30|Chef", "Rob|41|Baker"});
        PeopleStore::newRow(engine, "Enter, then typing on the same cell")
            << 0 << 1 << rowsOf({"5", "<Return>", "77", "<Return>"})
            << rowsOf({"Ann|77|Cook", "Bob|41|Baker"});
        PeopleStore::newRow(engine, "keypad Enter, then typing on the same cell")
            << 1 << 2 << rowsOf({"Cook", "<Enter>", "Chef", "<Enter>"})
            << rowsOf({"Ann|30|Cook", "Bob|41|Chef"});
        PeopleStore::newRow(engine, "Enter, F2, then Tab on to the next column")
            << 0 << 0 << rowsOf({"Q", "<Return>", "<F2>", "x", "<Tab>", "77", "<Return>"})
            << rowsOf({"Bob|41|Baker", "Qx|77|Cook"});
    }
}

void HabitsTest::typingAfterMovingIntoACellReplacesItsText()
{
    QFETCH(Engine, engine);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(people);
    PeopleWindow window(store.settings());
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
    QTRY_COMPARE_WITH_TIMEOUT(store.rows(), expected, patience);
    VERIFY_NO_ERRORS(window);
}

void HabitsTest::anEditorOpenedOnPurposeAddsToTheText_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("how");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "F2") << QStringLiteral("F2");
        PeopleStore::newRow(engine, "double-click") << QStringLiteral("double-click");
    }
}

void HabitsTest::anEditorOpenedOnPurposeAddsToTheText()
{
    QFETCH(Engine, engine);
    QFETCH(QString, how);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(people);
    PeopleWindow window(store.settings());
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
    QTRY_COMPARE_WITH_TIMEOUT(store.rows(), rowsOf({"Bob|41|Baker", "Q|3077|Cook"}), patience);
    VERIFY_NO_ERRORS(window);
}

void HabitsTest::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char* name : buttonNames) {
        QTest::addRow("%s, Return", name) << QString::fromLatin1(name) << int(Qt::Key_Return);
        QTest::addRow("%s, keypad Enter", name) << QString::fromLatin1(name) << int(Qt::Key_Enter);
    }
}

void HabitsTest::enterPressesTheFocusedButton()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    const QByteArray name = button.toLatin1();
    // What the button does when clicked with the mouse, on the same file and fields.
    QStringList clickedFile;
    QStringList clickedGrid;
    {
        PeopleFile file;
        file.create(threePeople);
        PeopleWindow window;
        fillFields(window);
        window.selectRow(1);
        window.click(name.constData());
        settle();
        VERIFY_NO_ERRORS(window);
        clickedFile = file.rows();
        clickedGrid = window.gridRows();
    }
    PeopleFile file;
    file.create(threePeople);
    PeopleWindow window;
    fillFields(window);
    window.selectRow(1);
    ButtonClicks clicks(window);
    QPushButton& pressed = window.button(name.constData());
    pressed.setFocus(Qt::TabFocusReason);
    QVERIFY(pressed.hasFocus());
    QTest::keyClick(&pressed, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    settle();
    QCOMPARE(clicks.clicked(), QStringList{button});
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), clickedFile);
    QCOMPARE(window.gridRows(), clickedGrid);
    // The button keeps the focus, for the next press.
    QVERIFY(pressed.hasFocus());
}

void HabitsTest::enterInASearchFieldRunsItsSearch_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("clicked");
    QTest::addColumn<QStringList>("shown");
    // The search fields hold "Ann" and "31"; the entry fields "Eve", "50", "Nurse".
    const QStringList both{QStringLiteral("Ann|30|Cook"), QStringLiteral("Ann|31|Pilot")};
    const QStringList one{QStringLiteral("Ann|31|Pilot")};
    for (const auto& [key, keyName] : {std::pair{int(Qt::Key_Return), "Return"},
                                       std::pair{int(Qt::Key_Enter), "keypad Enter"}}) {
        QTest::addRow("name search, %s", keyName)
            << QStringLiteral("Text4") << key << QStringList{QStringLiteral("Command8")} << both;
        QTest::addRow("name and age search, %s", keyName)
            << QStringLiteral("Text5") << key << QStringList{QStringLiteral("Command7")} << one;
        for (const char* field : {"Text1", "Text2", "Text3"}) {
            QTest::addRow("%s, %s", field, keyName)
                << QString::fromLatin1(field) << key << QStringList() << threePeople;
        }
    }
}

void HabitsTest::enterInASearchFieldRunsItsSearch()
{
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(QStringList, clicked);
    QFETCH(QStringList, shown);
    PeopleFile file;
    file.create(threePeople);
    PeopleWindow window;
    fillFields(window);
    ButtonClicks clicks(window);
    QLineEdit& edit = window.field(field.toLatin1().constData());
    QTest::mouseClick(&edit, Qt::LeftButton);
    QVERIFY(edit.hasFocus());
    QTest::keyClick(&edit, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    settle();
    QCOMPARE(clicks.clicked(), clicked);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), shown);
    // Nothing was written, and the field keeps its text and the focus.
    QCOMPARE(file.query(QStringLiteral("SELECT Name, Age, Jop FROM Table1 ORDER BY rowid")),
             threePeople);
    QVERIFY(edit.hasFocus());
    QVERIFY(!edit.text().isEmpty());
}

void HabitsTest::ctrlCCopiesTheCurrentRow_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cell clicked") << QStringLiteral("cell") << 1
                                  << QStringLiteral("Bob\t41\tBaker");
    QTest::newRow("record selector clicked")
        << QStringLiteral("record selector") << 2 << text("Zoë\t\tCook");
    QTest::newRow("NULLs and an empty text")
        << QStringLiteral("record selector") << 3 << QStringLiteral("\t\t");
    QTest::newRow("moved to with the arrow keys")
        << QStringLiteral("keys") << 2 << text("Zoë\t\tCook");
    QTest::newRow("apostrophe and quotes, unchanged")
        << QStringLiteral("cell") << 4 << QStringLiteral("O'Neil \"Jr\"\t25\tPilot");
}

void HabitsTest::ctrlCCopiesTheCurrentRow()
{
    QFETCH(QString, how);
    QFETCH(int, row);
    QFETCH(QString, expected);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Zoë|<NULL>|Cook", "<NULL>|<NULL>|",
                        "O'Neil \"Jr\"|25|Pilot"}));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The focus starts in a field, as at start-up.
    window.field("Text1").setFocus();
    if (how == u"cell") {
        clickCell(grid, row, 1);
    } else if (how == u"record selector") {
        QHeaderView* selectors = grid.verticalHeader();
        const QPoint at(selectors->width() / 2,
                        selectors->sectionViewportPosition(row) + selectors->sectionSize(row) / 2);
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, {}, at);
        settle();
    } else {
        clickCell(grid, 0, 0);
        for (int i = 0; i < row; ++i)
            QTest::keyClick(&grid, Qt::Key_Down);
        settle();
    }
    QVERIFY(grid.hasFocus());
    QCOMPARE(window.currentRow(), row);
    QVERIFY(grid.selectionModel()->isRowSelected(row, {}));
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    VERIFY_NO_ERRORS(window);
}

void HabitsTest::theGridSelectsOneRowAtATime()
{
    PeopleFile file;
    file.create(threePeople);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    QHeaderView* selectors = grid.verticalHeader();
    const auto clickSelector = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QPoint at(selectors->width() / 2,
                        selectors->sectionViewportPosition(row) + selectors->sectionSize(row) / 2);
        QTest::mouseClick(selectors->viewport(), Qt::LeftButton, modifiers, at);
        settle();
    };
    clickSelector(0, Qt::NoModifier);
    clickSelector(2, Qt::ShiftModifier);
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(window.currentRow(), 2);
    clickSelector(1, Qt::ControlModifier);
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(grid.selectionModel()->selectedRows().first().row(), 1);
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(grid.selectionModel()->selectedRows().size(), 1);
    // Ctrl+C copies the one row that is current and selected.
    QTest::keySequence(&grid, QKeySequence::Copy);
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, window.gridRows().at(window.currentRow()).split(u'|').join(u'\t'));
}

void HabitsTest::theGridGrowsWithTheWindow_data()
{
    controlPlaces();
}

void HabitsTest::theGridGrowsWithTheWindow()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    PeopleFile file;
    file.create(people);
    PeopleWindow window;
    QWidget* control = window.form().findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(window.form().size(), designedSize);
    QCOMPARE(control->geometry(), geometry);
    // Twice the designed size: the grid takes all the new room, to the right and down; every
    // other control stays where it was.
    window.form().resize(designedSize * 2);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().size(), designedSize * 2, patience);
    const QRect grown = name == u"DBGrid1" ? QRect(8, 240, 353 + 367, 217 + 464) : geometry;
    QCOMPARE(control->geometry(), grown);
    QVERIFY(control->isVisible());
    QVERIFY(window.form().rect().contains(control->geometry()));
    // And back at the designed size, all is as it was.
    window.form().resize(designedSize);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().size(), designedSize, patience);
    QCOMPARE(control->geometry(), geometry);
}

void HabitsTest::theWindowCanBeMaximisedButNotMadeSmaller()
{
    PeopleFile file;
    file.create(people);
    PeopleWindow window;
    Form1& form = window.form();
    QCOMPARE(form.minimumSize(), designedSize);
    QCOMPARE(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    form.resize(200, 100);
    QCOMPARE(form.size(), designedSize);
    form.resize(300, 900);
    QTRY_COMPARE_WITH_TIMEOUT(form.size(), QSize(367, 900), patience);
    QCOMPARE(window.grid().geometry(), QRect(8, 240, 353, 900 - 247));

    form.showMaximized();
    QTRY_VERIFY_WITH_TIMEOUT(form.isMaximized(), patience);
    const QSize screen = form.screen()->availableGeometry().size();
    QTRY_COMPARE_WITH_TIMEOUT(form.frameGeometry().size(), screen, patience);
    QCOMPARE(window.grid().geometry(),
             QRect(8, 240, form.width() - 8 - 6, form.height() - 240 - 7));
    // The grid's rows and editors work at the new size.
    window.editCell(1, 2, QStringLiteral("Chef"), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(file.rows(), rowsOf({"Ann|30|Cook", "Bob|41|Chef"}), patience);
    VERIFY_NO_ERRORS(window);
}

void HabitsTest::theLastColumnReachesTheGridsEdge_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("two rows") << 2 << designedSize;
    QTest::newRow("no rows") << 0 << designedSize;
    QTest::newRow("rows past the bottom, with a scroll bar") << 500 << designedSize;
    QTest::newRow("two rows, twice the size") << 2 << designedSize * 2;
    QTest::newRow("rows past the bottom, twice the size") << 500 << designedSize * 2;
}

void HabitsTest::theLastColumnReachesTheGridsEdge()
{
    QFETCH(int, rows);
    QFETCH(QSize, windowSize);
    PeopleFile file;
    file.create(people.mid(0, qMin(rows, 2)));
    if (rows > 2)
        file.appendGenerated(rows - 2);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    window.form().resize(windowSize);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().size(), windowSize, patience);
    QCOMPARE(grid.verticalScrollBar()->isVisible(), rows > 20);
    QTRY_VERIFY_WITH_TIMEOUT(columnsFillTheGrid(grid), patience);
    QVERIFY(!grid.horizontalScrollBar()->isVisible());
    // The other columns keep their widths; the last one takes the rest.
    const QList<int> widths = columnWidths(grid);
    QCOMPARE(widths.at(0), grid.horizontalHeader()->defaultSectionSize());
    QCOMPARE(widths.at(1), grid.horizontalHeader()->defaultSectionSize());
    QVERIFY(widths.at(2) >= grid.horizontalHeader()->defaultSectionSize());
    // A search that shows fewer rows, and Show all again, keep it so.
    window.type("Text4", QStringLiteral("Bob"));
    window.click("Command8");
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(columnsFillTheGrid(grid), patience);
    window.click("Command9");
    settle();
    QTRY_VERIFY_WITH_TIMEOUT(columnsFillTheGrid(grid), patience);
    VERIFY_NO_ERRORS(window);
}

void HabitsTest::columnsTheUserSizedKeepTheirWidths()
{
    PeopleFile file;
    file.create(people);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    QTRY_VERIFY_WITH_TIMEOUT(columnsFillTheGrid(grid), patience);
    const QList<int> before = columnWidths(grid);
    dragColumnEdge(grid, 0, 40);
    // Name is wider by what the user dragged; Age and Jop keep their widths, so the columns now
    // reach past the edge.
    const QList<int> sized{before.at(0) + 40, before.at(1), before.at(2)};
    QCOMPARE(columnWidths(grid), sized);
    QVERIFY(grid.userSizedColumns());
    QCOMPARE(columnWidths(grid), sized);
    // Growing the window, adding a row (which reloads the whole record set) and sorting leave the
    // user's widths alone.
    window.form().resize(designedSize * 2);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().size(), designedSize * 2, patience);
    settle();
    QCOMPARE(columnWidths(grid), sized);
    window.type("Text1", QStringLiteral("Cid"));
    window.click("Command1");
    window.click("Command6");
    settle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(grid.model()->rowCount(), 3);
    QCOMPARE(columnWidths(grid), sized);
    // A narrower column is the user's width too.
    dragColumnEdge(grid, 1, -20);
    QCOMPARE(columnWidths(grid), QList<int>({sized.at(0), sized.at(1) - 20, sized.at(2)}));
}

void HabitsTest::aFileThatCanOnlyBeReadIsShownAndNotChanged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("caption");
    QTest::newRow("writable") << QStringLiteral("writable") << QStringLiteral("People");
    QTest::newRow("new") << QStringLiteral("none") << QStringLiteral("People");
    QTest::newRow("read-only") << QStringLiteral("read-only")
                               << QStringLiteral("Simple.Mdb (read-only) \u2014 People");
    QTest::newRow("not a database") << QStringLiteral("not a database") << QStringLiteral("People");
}

void HabitsTest::aFileThatCanOnlyBeReadIsShownAndNotChanged()
{
    QFETCH(QString, file);
    QFETCH(QString, caption);
    PeopleFile people;
    Undo undo; // undone before the folder goes
    if (file == u"writable" || file == u"read-only")
        people.create(threePeople);
    if (file == u"not a database") {
        QFile out(people.path());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("Name,Age,Jop\n");
    }
    const bool readOnly = file == u"read-only";
    if (readOnly) {
        undo.set([&people] { makeWritable(people.path()); });
        if (!makeReadOnly(people.path()))
            QFAIL("the file cannot be made read-only");
    }
    const QByteArray bytes = people.bytes();
    PeopleWindow window;
    // The desktop adds the program's name to a caption that does not end with it.
    QCOMPARE(window.form().windowTitle(), caption);
    QVERIFY(window.form().windowTitle().endsWith(QLatin1String("People")));
    QCOMPARE(window.form().windowTitle().count(QLatin1String("People")), 1);
    // The five changing buttons are off on a file that can only be read, and say why; the four
    // views stay on.
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"}) {
        QCOMPARE(window.button(name).isEnabled(), !readOnly);
        QCOMPARE(window.button(name).toolTip(),
                 readOnly ? QStringLiteral("Simple.Mdb can only be read: the file or its folder is "
                                           "read-only.")
                          : QString());
    }
    for (const char* name : {"Command6", "Command7", "Command8", "Command9"}) {
        QVERIFY(window.button(name).isEnabled());
        QCOMPARE(window.button(name).toolTip(), QString());
    }
    if (file == u"not a database") {
        QCOMPARE(window.takeErrors().size(), 1);
        return;
    }
    VERIFY_NO_ERRORS(window);
    if (!readOnly)
        return;
    // The rows are there to read. Pressing a changing button, or editing a cell in place, does
    // nothing and says nothing; the file stays as it was.
    QCOMPARE(window.gridRows(), threePeople);
    window.selectRow(1);
    window.type("Text1", QStringLiteral("Eve"));
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5"})
        window.click(name);
    window.grid().setFocus();
    window.pressInGrid(Qt::Key_F2);
    QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    window.editCell(0, 2, QStringLiteral("Chef"), Qt::Key_Return);
    QVERIFY(!qobject_cast<QLineEdit*>(QApplication::focusWidget()));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), threePeople);
    QCOMPARE(people.bytes(), bytes);
    // The views work.
    window.click("Command6");
    QCOMPARE(window.gridRows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Ann|31|Pilot"),
                          QStringLiteral("Bob|41|Baker")}));
    window.type("Text4", QStringLiteral("bob"));
    window.click("Command8");
    QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Bob|41|Baker")});
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.form().windowTitle(), caption);
    QCOMPARE(people.bytes(), bytes);
}

// A delegate that tells the style a cell is drawn with.
class CellStyle : public CellDelegate
{
public:
    using CellDelegate::CellDelegate;
    QStyleOptionViewItem of(const QModelIndex& index) const
    {
        QStyleOptionViewItem option;
        initStyleOption(&option, index);
        return option;
    }
};

void HabitsTest::describedValuesAreDrawnApart()
{
    // A small model of its own: the record set does not mark such cells yet.
    // The third column takes the rest of the width; the first two are as wide as each other.
    QStandardItemModel model(2, 3);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column)
            model.setData(model.index(row, column), QStringLiteral("(binary, 3 bytes)"));
    }
    model.setData(model.index(0, 1), true, Qt::UserRole + 1);
    model.setData(model.index(1, 1), false, Qt::UserRole + 1);
    DBGrid grid;
    grid.setModel(&model);
    grid.resize(400, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.clearSelection();
    grid.setCurrentIndex({});

    CellStyle style;
    const QStyleOptionViewItem special = style.of(model.index(0, 1));
    QVERIFY(special.font.italic());
    QCOMPARE(special.palette.color(QPalette::Active, QPalette::Text),
             grid.palette().color(QPalette::Active, QPalette::PlaceholderText));
    QVERIFY(special.palette.color(QPalette::Text) != grid.palette().color(QPalette::Text));
    for (const QModelIndex& plain : {model.index(0, 0), model.index(1, 1)}) {
        const QStyleOptionViewItem option = style.of(plain);
        QVERIFY(!option.font.italic());
        QCOMPARE(option.palette.color(QPalette::Text), grid.palette().color(QPalette::Text));
    }

    // On the screen, the marked cell looks unlike the same text unmarked beside and below it.
    const QImage picture = grid.viewport()->grab().toImage();
    const auto cell = [&](int row, int column) {
        return picture.copy(grid.visualRect(model.index(row, column)));
    };
    QCOMPARE(cell(0, 0), cell(1, 0));
    QCOMPARE(cell(1, 1), cell(1, 0));
    QVERIFY(cell(0, 1) != cell(1, 1));
}

QTEST_MAIN(HabitsTest)
#include "tst_habits.moc"
