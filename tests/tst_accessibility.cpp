// The window as assistive technology sees it, through Qt's accessibility interfaces: names,
// descriptions, roles and actions of the controls, the grid as an accessible table, and the
// events a screen reader follows when the user moves with Tab or types.
//
// Qt sends accessibility events only while a screen reader is running. Under the offscreen
// platform none ever is, so there the event tests are skipped; the ctest "tst_accessibility_x11"
// runs this program on X11 under Xvfb with an accessibility bus that reports a screen reader,
// and with PEOPLE_REQUIRE_ACCESSIBILITY_EVENTS=1, which turns the skip into a failure.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RowWindow.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>

namespace {

// One event as a screen reader would receive it; the event object itself is gone after delivery.
struct ReceivedEvent
{
    QObject* object;
    QAccessible::Event type;
    int child;
    QString inserted; // the text of a TextInserted event
};

// The events QAccessible delivers, collected by an installed update handler, which stands in for
// the platform's screen reader bridge.
QList<ReceivedEvent> receivedEvents;

void collectEvent(QAccessibleEvent* event)
{
    QString inserted;
    if (event->type() == QAccessible::TextInserted)
        inserted = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
    receivedEvents.append({event->object(), event->type(), event->child(), inserted});
}

// Without a window manager (Xvfb) nobody activates a new window, so focus would go nowhere; this
// activates each window as it is shown, as a window manager would.
class WindowActivator : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && widget && widget->isWindow())
            widget->activateWindow();
        return QObject::eventFilter(watched, event);
    }
};

QAccessibleInterface* accessibleOf(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(object->objectName()));
    return iface;
}

QString nameOf(QAccessibleInterface* iface)
{
    return iface->text(QAccessible::Name);
}

// A table far longer than the window of rows the grid's view holds at a time, made small here.
constexpr int longTableRows = 3000;
constexpr int smallWindowRows = 64;
constexpr int waitMs = 60000;

// The values PeopleFile::appendGenerated gives the row at this position, as the cells read them.
QString generatedRow(int row)
{
    static const char* names[] = {"Ann", "Bob", "Cid", "Dora", "Eve", "Finn", "Gus", "Hana"};
    static const char* jobs[] = {"Cook", "Baker", "Pilot", "Nurse", "Smith"};
    return QStringLiteral("%1%2|%3|%4")
        .arg(QLatin1String(names[row % 8]))
        .arg(row)
        .arg(18 + row % 70)
        .arg(QLatin1String(jobs[row % 5]));
}

QString rowAsRead(QAccessibleTableInterface* table, int row)
{
    QStringList values;
    for (int column = 0; column < table->columnCount(); ++column)
        values.append(nameOf(table->cellAt(row, column)));
    return values.join(u'|');
}

// The window over a long table, with the grid's window of rows made small.
struct LongTable
{
    LongTable()
    {
        file.create();
        file.appendGenerated(longTableRows);
        window = std::make_unique<PeopleWindow>();
        window->waitUntilIdle();
        window->grid().rowWindow().setCapacity(smallWindowRows);
        window->grid().setFocus();
    }

    QAccessibleTableInterface* table() { return accessibleOf(&window->grid())->tableInterface(); }
    int currentPosition() { return window->form().Data1().model().AbsolutePosition(); }

    PeopleFile file;
    std::unique_ptr<PeopleWindow> window;
};

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { receivedEvents.clear(); }

    void buttonsAreNamedByTheirCaptionAndCanBePressed_data();
    void buttonsAreNamedByTheirCaptionAndCanBePressed();
    void pressingTheAddButtonAccessiblyAddsThePerson();
    void fieldsAreNamedByTheirLabels_data();
    void fieldsAreNamedByTheirLabels();
    void fieldsExposeTheTextTyped();
    void typingIsAnnounced();
    void everyFocusableControlHasADistinctName();
    void gridIsATableWithHeadersAndCells();
    void gridMarksTheCurrentRecordAsSelected();
    void tabSendsAFocusEventForEachControlReached();
    void aLongTableIsReadWholeWithoutScrolling_data();
    void aLongTableIsReadWholeWithoutScrolling();
    void cellsOfALongTableKeepTheirPlaces();
    void theCurrentCellIsTheCurrentRecordAnywhereInALongTable();
    void aScreenReaderPicksAFarRowAsTheCurrentRecord();
    void movingFarInALongTableSendsTheFocusOfTheRowReached();
};

// Skips the test when this platform sends no accessibility events, or fails it when they are
// required.
#define REQUIRE_ACCESSIBILITY_EVENTS()                                                             \
    do {                                                                                           \
        if (!QAccessible::isActive()) {                                                            \
            if (qEnvironmentVariableIntValue("PEOPLE_REQUIRE_ACCESSIBILITY_EVENTS"))               \
                QFAIL("no accessibility events on this platform");                                 \
            QSKIP("no screen reader is running here; tst_accessibility_x11 checks the events");    \
        }                                                                                          \
    } while (false)

void AccessibilityTest::initTestCase()
{
    qApp->installEventFilter(new WindowActivator(this));
    QAccessible::installUpdateHandler(collectEvent);
    // Asking creates the platform's accessibility bridge, which turns on from the event loop.
    if (qEnvironmentVariableIntValue("PEOPLE_REQUIRE_ACCESSIBILITY_EVENTS"))
        QTRY_VERIFY(QAccessible::isActive());
    else
        QTest::qWait(0);
}

void AccessibilityTest::cleanupTestCase()
{
    QAccessible::installUpdateHandler(nullptr);
}

void AccessibilityTest::buttonsAreNamedByTheirCaptionAndCanBePressed_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    const auto row = [](const char* button, const char* caption) {
        QTest::newRow(button) << QString::fromLatin1(button) << QString::fromLatin1(caption);
    };
    row("Command1", "Add");
    row("Command2", "Edit");
    row("Command3", "Edit More");
    row("Command4", "Delete");
    row("Command5", "Delete All");
    row("Command6", "Sort by name");
    row("Command7", "Search More");
    row("Command8", "Search ");
    row("Command9", "Show all");
}

void AccessibilityTest::buttonsAreNamedByTheirCaptionAndCanBePressed()
{
    QFETCH(QString, button);
    QFETCH(QString, caption);
    PeopleFile file;
    PeopleWindow window;
    QAccessibleInterface* iface = accessibleOf(&window.button(qPrintable(button)));
    QCOMPARE(iface->role(), QAccessible::Button);
    // A screen reader says the caption; the trailing blank of "Search " is no word of its own.
    QCOMPARE(nameOf(iface).trimmed(), caption.trimmed());
    QVERIFY(!iface->state().invisible);
    QVERIFY(iface->state().focusable);
    QVERIFY(!iface->state().disabled);
    QAccessibleActionInterface* actions = iface->actionInterface();
    QVERIFY(actions);
    QVERIFY2(actions->actionNames().contains(QAccessibleActionInterface::pressAction()),
             qPrintable(actions->actionNames().join(u',')));
    // The button belongs to the window's accessible tree.
    QCOMPARE(iface->parent()->object(), &window.form());
}

void AccessibilityTest::pressingTheAddButtonAccessiblyAddsThePerson()
{
    // A screen reader user types the person and presses Add through the accessible action.
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook")});
    PeopleWindow window;
    window.type("Text1", QStringLiteral("Bob"));
    window.type("Text2", QStringLiteral("41"));
    window.type("Text3", QStringLiteral("Baker"));
    accessibleOf(&window.button("Command1"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(file.rows(),
                 QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")}));
    QVERIFY(window.takeErrors().isEmpty());
    QCOMPARE(window.gridRows().size(), 2);
}

void AccessibilityTest::fieldsAreNamedByTheirLabels_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("Name") << QStringLiteral("Text1") << QStringLiteral("Label1")
                          << QStringLiteral("Name") << QString();
    QTest::newRow("Age") << QStringLiteral("Text2") << QStringLiteral("Label2")
                         << QStringLiteral("Age") << QString();
    QTest::newRow("Jop") << QStringLiteral("Text3") << QStringLiteral("Label3")
                         << QStringLiteral("Jop") << QString();
    QTest::newRow("search name") << QStringLiteral("Text4") << QStringLiteral("Label4")
                                 << QStringLiteral("Search word")
                                 << QStringLiteral("Name to search for");
    QTest::newRow("search age") << QStringLiteral("Text5") << QStringLiteral("Label5")
                                << QStringLiteral("Search word")
                                << QStringLiteral("Age to search for");
}

void AccessibilityTest::fieldsAreNamedByTheirLabels()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, name);
    QFETCH(QString, description);
    PeopleFile file;
    PeopleWindow window;
    auto* labelWidget = window.form().findChild<QLabel*>(label);
    QVERIFY(labelWidget);
    QAccessibleInterface* iface = accessibleOf(&window.field(qPrintable(field)));
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QVERIFY(iface->state().editable);
    QVERIFY(iface->state().focusable);
    // The name a screen reader says is the caption of the label beside the field.
    QCOMPARE(nameOf(iface), labelWidget->text());
    QCOMPARE(nameOf(iface), name);
    QCOMPARE(iface->text(QAccessible::Description), description);
    // And the label is reported as labelling the field.
    const auto labelledBy = iface->relations(QAccessible::Label);
    QCOMPARE(labelledBy.size(), 1);
    QCOMPARE(labelledBy.first().first->object(), labelWidget);
    QCOMPARE(labelledBy.first().first->role(), QAccessible::StaticText);
    QCOMPARE(nameOf(labelledBy.first().first), name);
}

void AccessibilityTest::fieldsExposeTheTextTyped()
{
    PeopleFile file;
    PeopleWindow window;
    window.type("Text1", QStringLiteral("Zoë O'Neil"));
    QAccessibleInterface* iface = accessibleOf(&window.field("Text1"));
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Zoë O'Neil"));
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), 10);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("Zoë O'Neil"));
    QCOMPARE(text->cursorPosition(), 10);
}

void AccessibilityTest::typingIsAnnounced()
{
    // Each change is announced, so a screen reader can echo what is typed.
    REQUIRE_ACCESSIBILITY_EVENTS();
    PeopleFile file;
    PeopleWindow window;
    receivedEvents.clear();
    window.type("Text1", QStringLiteral("Zoë"));
    QString announced;
    for (const ReceivedEvent& event : std::as_const(receivedEvents)) {
        if (event.type == QAccessible::TextInserted) {
            QCOMPARE(event.object, &window.field("Text1"));
            announced += event.inserted;
        }
    }
    QCOMPARE(announced, QStringLiteral("Zoë"));
}

void AccessibilityTest::everyFocusableControlHasADistinctName()
{
    // Whatever a user can reach with Tab has a name, and no two controls can be mistaken for one
    // another: name and description together tell them apart.
    PeopleFile file;
    PeopleWindow window;
    QAccessibleInterface* windowIface = accessibleOf(&window.form());
    QCOMPARE(nameOf(windowIface), QStringLiteral("People"));
    QSet<QString> seen;
    int focusable = 0;
    for (int i = 0; i < windowIface->childCount(); ++i) {
        QAccessibleInterface* child = windowIface->child(i);
        if (!child->state().focusable)
            continue;
        ++focusable;
        const QString identity =
            nameOf(child).trimmed() + u'\n' + child->text(QAccessible::Description);
        QVERIFY2(!nameOf(child).trimmed().isEmpty(), qPrintable(child->object()->objectName()));
        QVERIFY2(!seen.contains(identity), qPrintable(identity));
        seen.insert(identity);
    }
    // Five fields, nine buttons and the grid.
    QCOMPARE(focusable, 15);
}

void AccessibilityTest::gridIsATableWithHeadersAndCells()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                 QStringLiteral("Zoë|<NULL>|Pilot")});
    PeopleWindow window;
    QAccessibleInterface* iface = accessibleOf(&window.grid());
    QCOMPARE(iface->role(), QAccessible::Table);
    QCOMPARE(nameOf(iface), QStringLiteral("People"));
    QVERIFY(!iface->text(QAccessible::Description).isEmpty());
    QAccessibleTableInterface* table = iface->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->rowCount(), 3);
    const QStringList headers{QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")};
    for (int column = 0; column < 3; ++column)
        QCOMPARE(table->columnDescription(column), headers.at(column));

    const QStringList expected{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                               QStringLiteral("Zoë||Pilot")};
    for (int row = 0; row < 3; ++row) {
        QStringList values;
        for (int column = 0; column < 3; ++column) {
            QAccessibleInterface* cell = table->cellAt(row, column);
            QVERIFY(cell);
            QCOMPARE(cell->role(), QAccessible::Cell);
            values.append(nameOf(cell));
            QAccessibleTableCellInterface* cellTable = cell->tableCellInterface();
            QVERIFY(cellTable);
            QCOMPARE(cellTable->rowIndex(), row);
            QCOMPARE(cellTable->columnIndex(), column);
            // Each cell knows its column header, so a screen reader can say "Age, 41".
            const QList<QAccessibleInterface*> columnHeaders = cellTable->columnHeaderCells();
            QCOMPARE(columnHeaders.size(), 1);
            QCOMPARE(nameOf(columnHeaders.first()), headers.at(column));
            QCOMPARE(columnHeaders.first()->role(), QAccessible::ColumnHeader);
        }
        QCOMPARE(values.join(u'|'), expected.at(row));
    }
}

void AccessibilityTest::gridMarksTheCurrentRecordAsSelected()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                 QStringLiteral("Cid|25|Pilot")});
    PeopleWindow window;
    QAccessibleTableInterface* table = accessibleOf(&window.grid())->tableInterface();
    QCOMPARE(table->selectedRows(), QList<int>{0});
    window.selectRow(2);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 2);
    QCOMPARE(table->selectedRows(), QList<int>{2});
    QVERIFY(table->isRowSelected(2));
    QVERIFY(!table->isRowSelected(0));
    QVERIFY(table->cellAt(2, 1)->tableCellInterface()->isSelected());
    QCOMPARE(nameOf(table->cellAt(2, 0)), QStringLiteral("Cid"));
    // Moving with the keys moves the selection a screen reader reports.
    window.grid().setFocus();
    QTest::keyClick(&window.grid(), Qt::Key_Up);
    QCOMPARE(table->selectedRows(), QList<int>{1});
}

void AccessibilityTest::tabSendsAFocusEventForEachControlReached()
{
    REQUIRE_ACCESSIBILITY_EVENTS();
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook")});
    PeopleWindow window;
    const QStringList order{
        QStringLiteral("Text2"),    QStringLiteral("Text3"),    QStringLiteral("Command1"),
        QStringLiteral("Command2"), QStringLiteral("Command3"), QStringLiteral("Command4"),
        QStringLiteral("Command5"), QStringLiteral("Command6"), QStringLiteral("Command7"),
        QStringLiteral("Command8"), QStringLiteral("Command9"), QStringLiteral("DBGrid1"),
        QStringLiteral("Text4"),    QStringLiteral("Text5"),    QStringLiteral("Text1")};
    window.field("Text1").setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), &window.field("Text1"));
    for (const QString& next : order) {
        receivedEvents.clear();
        QWidget* before = QApplication::focusWidget();
        QTest::keyClick(before, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        QCOMPARE(focused->objectName(), next);
        QList<QObject*> focusEvents;
        for (const ReceivedEvent& event : std::as_const(receivedEvents)) {
            if (event.type == QAccessible::Focus)
                focusEvents.append(event.object);
        }
        QVERIFY2(focusEvents.contains(focused), qPrintable(next));
        QVERIFY2(!focusEvents.contains(before), qPrintable(next));
        // The interface focused is the one the window reports as having focus.
        QAccessibleInterface* windowIface = accessibleOf(&window.form());
        QAccessibleInterface* focusChild = windowIface->focusChild();
        QVERIFY2(focusChild, qPrintable(next));
        while (focusChild && focusChild->object() != focused)
            focusChild = focusChild->parent();
        QVERIFY2(focusChild, qPrintable(next));
        QVERIFY(accessibleOf(focused)->state().focused);
    }
}

void AccessibilityTest::aLongTableIsReadWholeWithoutScrolling_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("first") << 0;
    QTest::newRow("last of the window") << smallWindowRows - 1;
    QTest::newRow("first after the window") << smallWindowRows;
    QTest::newRow("middle") << longTableRows / 2;
    QTest::newRow("last") << longTableRows - 1;
}

void AccessibilityTest::aLongTableIsReadWholeWithoutScrolling()
{
    // A screen reader sees every row of the table, with its own row number, wherever the grid
    // is scrolled to; reading a far row neither scrolls the grid nor moves its window of rows.
    QFETCH(int, row);
    LongTable longTable;
    DBGrid& grid = longTable.window->grid();
    QAccessibleTableInterface* table = longTable.table();
    QCOMPARE(table->rowCount(), longTableRows);
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(accessibleOf(&grid)->childCount(), (longTableRows + 1) * (3 + 1));
    QVERIFY(grid.rowWindow().rowCount() <= smallWindowRows);
    const int firstHeld = grid.rowWindow().first();
    QAccessibleInterface* cell = table->cellAt(row, 2);
    QVERIFY(cell);
    QCOMPARE(cell->tableCellInterface()->rowIndex(), row);
    QCOMPARE(cell->tableCellInterface()->columnIndex(), 2);
    QCOMPARE(nameOf(cell->tableCellInterface()->columnHeaderCells().value(0)),
             QStringLiteral("Jop"));
    // A row not read yet reads as soon as it has arrived, as it shows in the grid.
    QTRY_COMPARE_WITH_TIMEOUT(rowAsRead(table, row), generatedRow(row), waitMs);
    QCOMPARE(grid.topRow(), 0);
    QCOMPARE(grid.rowWindow().first(), firstHeld);
    QVERIFY(!table->cellAt(longTableRows, 0));
    VERIFY_NO_ERRORS(*longTable.window);
}

void AccessibilityTest::cellsOfALongTableKeepTheirPlaces()
{
    // The same cell, asked for again, is the same object, and its index among the table's
    // children leads back to it, while the grid scrolls and its window of rows moves.
    LongTable longTable;
    DBGrid& grid = longTable.window->grid();
    QAccessibleInterface* iface = accessibleOf(&grid);
    QAccessibleTableInterface* table = iface->tableInterface();
    QAccessibleInterface* far = table->cellAt(2500, 1);
    const int index = iface->indexOfChild(far);
    QCOMPARE(index, (2500 + 1) * (3 + 1) + 1 + 1);
    QCOMPARE(iface->child(index), far);
    QCOMPARE(table->cellAt(2500, 1), far);
    QCOMPARE(far->parent()->object(), &grid);
    QVERIFY(far->state().offscreen);
    QVERIFY(far->rect().isEmpty());

    grid.verticalScrollBar()->setValue(2490);
    longTable.window->waitUntilIdle();
    QVERIFY(grid.rowWindow().holds(2500));
    QVERIFY(grid.rowWindow().first() > 0);
    QAccessibleInterface* shown = table->cellAt(2500, 1);
    QCOMPARE(shown, far);
    QCOMPARE(shown->tableCellInterface()->rowIndex(), 2500);
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(shown), QString::number(18 + 2500 % 70), waitMs);
    // On the screen now, where the grid paints it.
    QVERIFY(!shown->state().offscreen);
    const QModelIndex painted = grid.indexOfRecord(2500, 1);
    QCOMPARE(shown->rect(), QRect(grid.viewport()->mapToGlobal(grid.visualRect(painted).topLeft()),
                                  grid.visualRect(painted).size()));
    QCOMPARE(iface->childAt(shown->rect().center().x(), shown->rect().center().y()), shown);
    // The row header is the record selector of that row.
    QAccessibleInterface* header = shown->tableCellInterface()->rowHeaderCells().value(0);
    QVERIFY(header);
    QCOMPARE(header->role(), QAccessible::RowHeader);
    QCOMPARE(iface->indexOfChild(header), (2500 + 1) * (3 + 1));

    // The rows read anew, as after Show all: the cell is still the one at that place.
    longTable.window->click("Command9");
    QCOMPARE(table->cellAt(2500, 1), far);
    QTRY_COMPARE_WITH_TIMEOUT(nameOf(far), QString::number(18 + 2500 % 70), waitMs);
    VERIFY_NO_ERRORS(*longTable.window);
}

void AccessibilityTest::theCurrentCellIsTheCurrentRecordAnywhereInALongTable()
{
    LongTable longTable;
    DBGrid& grid = longTable.window->grid();
    QAccessibleInterface* iface = accessibleOf(&grid);
    QAccessibleTableInterface* table = iface->tableInterface();
    QCOMPARE(table->selectedRows(), QList<int>{0});
    longTable.window->pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(longTable.currentPosition(), longTableRows - 1, waitMs);
    const auto verifyTheLastRowIsCurrent = [&] {
        QCOMPARE(table->selectedRows(), QList<int>{longTableRows - 1});
        QCOMPARE(table->selectedRowCount(), 1);
        QVERIFY(table->isRowSelected(longTableRows - 1));
        QVERIFY(!table->isRowSelected(0));
        QAccessibleInterface* focused = iface->focusChild();
        QVERIFY(focused);
        QCOMPARE(focused->tableCellInterface()->rowIndex(), longTableRows - 1);
        QCOMPARE(focused->tableCellInterface()->columnIndex(), 2);
        QVERIFY(focused->state().selected);
        QVERIFY(focused->state().focused);
        QCOMPARE(table->selectedCells().size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(rowAsRead(table, longTableRows - 1),
                                  generatedRow(longTableRows - 1), waitMs);
    };
    verifyTheLastRowIsCurrent();
    // Scrolled back to the top, far from the current record's row, which the window of rows
    // the view holds no longer reaches: it is still the current and selected one.
    grid.verticalScrollBar()->setValue(0);
    longTable.window->waitUntilIdle();
    QVERIFY(!grid.rowWindow().holds(longTableRows - 1));
    verifyTheLastRowIsCurrent();
    QVERIFY(table->cellAt(longTableRows - 1, 0)->state().offscreen);
    QVERIFY(!table->cellAt(0, 0)->state().selected);
    VERIFY_NO_ERRORS(*longTable.window);
}

void AccessibilityTest::aScreenReaderPicksAFarRowAsTheCurrentRecord()
{
    LongTable longTable;
    QAccessibleTableInterface* table = longTable.table();
    QVERIFY(table->selectRow(1500));
    QTRY_COMPARE_WITH_TIMEOUT(longTable.currentPosition(), 1500, waitMs);
    longTable.window->waitUntilIdle();
    QCOMPARE(table->selectedRows(), QList<int>{1500});
    QVERIFY(longTable.window->grid().rowWindow().holds(1500));
    QCOMPARE(longTable.window->form()
                 .Data1()
                 .Recordset()
                 .Fields(QStringLiteral("Name"))
                 .Value()
                 .toString(),
             generatedRow(1500).section(u'|', 0, 0));
    QVERIFY(!table->selectRow(longTableRows));
    QCOMPARE(longTable.currentPosition(), 1500);
    VERIFY_NO_ERRORS(*longTable.window);
}

void AccessibilityTest::movingFarInALongTableSendsTheFocusOfTheRowReached()
{
    // The focus event a screen reader follows names the cell by its row of the whole table.
    REQUIRE_ACCESSIBILITY_EVENTS();
    LongTable longTable;
    DBGrid& grid = longTable.window->grid();
    QAccessibleInterface* iface = accessibleOf(&grid);
    receivedEvents.clear();
    longTable.window->pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(longTable.currentPosition(), longTableRows - 1, waitMs);
    QList<int> focusedRows;
    for (const ReceivedEvent& event : std::as_const(receivedEvents)) {
        if (event.type != QAccessible::Focus || event.object != &grid || event.child < 0)
            continue;
        QAccessibleInterface* cell = iface->child(event.child);
        QVERIFY(cell && cell->tableCellInterface());
        focusedRows.append(cell->tableCellInterface()->rowIndex());
    }
    QVERIFY(!focusedRows.isEmpty());
    QCOMPARE(focusedRows.last(), longTableRows - 1);
    VERIFY_NO_ERRORS(*longTable.window);
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
