// The main window over the people file: start-up, controls, focus order, the grid, and another
// program writing to the file while the window is open. The in-place edits, on either engine, are
// in tst_inplaceedit.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void createsTheFileWhenThereIsNone();
    void addsTheTableToADatabaseWithoutIt();
    void listsEveryRowAtStart();
    void refusesAFileThatIsNotADatabase_data();
    void refusesAFileThatIsNotADatabase();
    void placesEveryControl_data();
    void placesEveryControl();
    void labelsAreBuddiesOfTheirFields();
    void tabVisitsEveryControlInOrderAndWraps();
    void selectingARowLeavesTheFieldsAlone();
    void keysMoveTheCurrentRecord();
    void showsTheGridSettings();
    void anotherProgramWritesWhileALargeTableIsOpen();
    void keepsWhatWasDoneBeforeTheRowsWereCounted();
    void theRecordSelectorIsAsWideAsItsMarker_data();
    void theRecordSelectorIsAsWideAsItsMarker();
    void theRecordSelectorTakesAStyleSheetsPadding();
    void countsTheRowsAnotherProgramAddsAtStart();
    void refusesToUseAFileDeletedMeanwhile();
};

void WindowTest::createsTheFileWhenThereIsNone()
{
    PeopleFile file;
    QVERIFY(!file.exists());
    PeopleWindow window;
    QVERIFY(window.takeErrors().isEmpty());
    QVERIFY(file.exists());
    QCOMPARE(file.query(QStringLiteral("SELECT name FROM pragma_table_info('Table1')")),
             QStringList({QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")}));
    QCOMPARE(window.gridColumns(),
             QStringList({QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")}));
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), -1);
    // Once the window is up, the keys that names are found and ordered by are made, in the table
    // of its own that the file's readers are told of, with an index.
    QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) > 0 FROM sqlite_master WHERE type = "
                                           "'index' AND tbl_name = 'People_Keys'")),
                 QStringList{QStringLiteral("1")});
    for (const char* name : {"Text1", "Text2", "Text3", "Text4", "Text5"})
        QCOMPARE(window.field(name).text(), QString());
}

void WindowTest::addsTheTableToADatabaseWithoutIt()
{
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE Other (x); INSERT INTO Other VALUES (42);"));
    PeopleWindow window;
    QVERIFY(window.takeErrors().isEmpty());
    QCOMPARE(file.query(QStringLiteral("SELECT x FROM Other")), QStringList{QStringLiteral("42")});
    QCOMPARE(file.rows(), QStringList());
    QCOMPARE(window.gridColumns().size(), 3);
}

void WindowTest::listsEveryRowAtStart()
{
    PeopleFile file;
    const QStringList rows{QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                           QStringLiteral("O'Neil|25|Pilot"), QStringLiteral("Ann|30|Cook"),
                           QStringLiteral("Zoë|<NULL>|")};
    file.create(rows);
    PeopleWindow window;
    QVERIFY(window.takeErrors().isEmpty());
    QCOMPARE(window.gridRows(),
             QStringList({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker"),
                          QStringLiteral("O'Neil|25|Pilot"), QStringLiteral("Ann|30|Cook"),
                          QStringLiteral("Zoë|<NULL>|")}));
    // The first row is current, and marked as such.
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 0);
    QCOMPARE(window.currentRow(), 0);
    QVERIFY(window.grid().selectionModel()->isRowSelected(0, {}));
}

void WindowTest::refusesAFileThatIsNotADatabase_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("Name,Age,Jop\nAnn,30,Cook\n");
    QTest::newRow("binary") << QByteArray(4096, '\xA5');
    QTest::newRow("damaged header") << QByteArray("SQLite format 3\0", 16) + QByteArray(200, 'x');
}

void WindowTest::refusesAFileThatIsNotADatabase()
{
    QFETCH(QByteArray, content);
    PeopleFile file;
    {
        QFile out(file.path());
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    PeopleWindow window;
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().number(), 26); // the engine's "file is not a database"
    QVERIFY2(errors.first().description().contains(QStringLiteral("Simple.Mdb")),
             qPrintable(errors.first().description()));
    QVERIFY(window.form().isVisible());
    QCOMPARE(window.grid().model()->rowCount(), 0);

    // Every command fails with a message and the program goes on.
    for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5", "Command6",
                             "Command7", "Command8", "Command9"}) {
        window.click(name);
        const QList<DataError> commandErrors = window.takeErrors();
        QCOMPARE(commandErrors.size(), 1);
        QVERIFY(commandErrors.first().description().contains(QStringLiteral("Simple.Mdb")));
    }
    QCOMPARE(file.bytes(), content);
}

void WindowTest::placesEveryControl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    const auto row = [](const char* name, const char* caption, int left, int top, int width,
                        int height) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption)
                            << QRect(left, top, width, height);
    };
    row("Text1", "", 720, 240, 2055, 375);
    row("Text2", "", 720, 720, 2055, 375);
    row("Text3", "", 720, 1200, 2055, 375);
    row("Command1", "Add", 4080, 3000, 1215, 495);
    row("Command2", "Edit", 4080, 2400, 1215, 495);
    row("Command3", "Edit More", 2760, 3000, 1215, 495);
    row("Command4", "Delete", 2760, 2400, 1215, 495);
    row("Command5", "Delete All", 1440, 3000, 1215, 495);
    row("Command6", "Sort by name", 1440, 2400, 1215, 495);
    row("Command7", "Search More", 120, 3000, 1215, 495);
    row("Command8", "Search ", 4080, 1800, 1215, 495);
    row("Command9", "Show all", 120, 2400, 1215, 495);
    row("DBGrid1", "", 120, 3600, 5295, 3255);
    row("Label1", "Name", 120, 480, 420, 195);
    row("Label2", "Age", 120, 840, 285, 195);
    row("Label3", "Jop", 120, 1200, 255, 195);
    row("Text4", "", 360, 1920, 1575, 375);
    row("Label4", "Search word", 600, 1680, 900, 195);
    row("Text5", "", 2160, 1920, 1575, 375);
    row("Label5", "Search word", 2520, 1680, 900, 195);
}

void WindowTest::placesEveryControl()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    PeopleFile file;
    PeopleWindow window;
    auto* control = window.form().findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), &window.form());
    const QRect pixels(twips.left() / 15, twips.top() / 15, twips.width() / 15,
                       twips.height() / 15);
    QCOMPARE(control->geometry(), pixels);
    if (auto* button = qobject_cast<QPushButton*>(control))
        QCOMPARE(button->text(), caption);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        // The caption fits its label.
        QVERIFY2(label->fontMetrics().horizontalAdvance(caption) <= label->width(),
                 qPrintable(
                     QStringLiteral("%1 px").arg(label->fontMetrics().horizontalAdvance(caption))));
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        QCOMPARE(edit->text(), QString());
    QCOMPARE(window.form().size(), QSize(5505 / 15, 6960 / 15));
    QCOMPARE(window.form().windowTitle(), QStringLiteral("People"));
    // The window's icon is the desktop entry's, drawn at the sizes desktops ask for.
    const QList<QSize> iconSizes = window.form().windowIcon().availableSizes();
    for (const int side : {16, 32, 48, 256})
        QVERIFY2(iconSizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    QCOMPARE(window.form().windowIcon().pixmap(QSize(32, 32), 1.0).size(), QSize(32, 32));
}

void WindowTest::labelsAreBuddiesOfTheirFields()
{
    PeopleFile file;
    PeopleWindow window;
    for (int i = 1; i <= 5; ++i) {
        auto* label = window.form().findChild<QLabel*>(QStringLiteral("Label%1").arg(i));
        QCOMPARE(label->buddy(), &window.field(qPrintable(QStringLiteral("Text%1").arg(i))));
    }
}

void WindowTest::tabVisitsEveryControlInOrderAndWraps()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook")});
    PeopleWindow window;
    const QStringList order{
        QStringLiteral("Text1"),    QStringLiteral("Text2"),    QStringLiteral("Text3"),
        QStringLiteral("Command1"), QStringLiteral("Command2"), QStringLiteral("Command3"),
        QStringLiteral("Command4"), QStringLiteral("Command5"), QStringLiteral("Command6"),
        QStringLiteral("Command7"), QStringLiteral("Command8"), QStringLiteral("Command9"),
        QStringLiteral("DBGrid1"),  QStringLiteral("Text4"),    QStringLiteral("Text5"),
        QStringLiteral("Text1")};
    window.field("Text1").setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), &window.field("Text1"));
    for (qsizetype i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.at(i));
    }
    // Shift+Tab goes back the same way.
    for (qsizetype i = order.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), order.at(i));
    }
}

void WindowTest::selectingARowLeavesTheFieldsAlone()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    PeopleWindow window;
    window.type("Text1", QStringLiteral("typed"));
    window.type("Text4", QStringLiteral("search"));
    window.selectRow(1);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 1);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Bob"));
    QCOMPARE(window.field("Text1").text(), QStringLiteral("typed"));
    QCOMPARE(window.field("Text2").text(), QString());
    QCOMPARE(window.field("Text4").text(), QStringLiteral("search"));
}

void WindowTest::keysMoveTheCurrentRecord()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(1000);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    grid.setFocus();
    const auto position = [&] {
        return window.form().Data1().Recordset().AbsolutePosition();
    };
    window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(position(), 999);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Hana999"));
    window.pressInGrid(Qt::Key_Up);
    QCOMPARE(position(), 998);
    window.pressInGrid(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(position(), 0);
    window.pressInGrid(Qt::Key_Down);
    QCOMPARE(position(), 1);
    window.pressInGrid(Qt::Key_PageDown);
    QVERIFY(position() > 1);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             grid.model()->index(position(), 0).data().toString());
    // The record selector marks the current record and nothing else.
    QCOMPARE(grid.model()->headerData(position(), Qt::Vertical).toString(),
             QStringLiteral("\u25B6"));
    QCOMPARE(grid.model()->headerData(0, Qt::Vertical).toString(), QString());
    QVERIFY(grid.selectionModel()->isRowSelected(position(), {}));
}

void WindowTest::showsTheGridSettings()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window;
    DBGrid& grid = window.grid();
    QVERIFY(grid.AllowUpdate());
    // No line for a new row below the last one, and the Delete key deletes no row.
    QCOMPARE(grid.model()->rowCount(), 1);
    window.selectRow(0);
    window.pressInGrid(Qt::Key_Delete);
    QCOMPARE(grid.model()->rowCount(), 1);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook"}));
    QVERIFY(grid.ColumnHeaders());
    QVERIFY(grid.RecordSelectors());
    QVERIFY(grid.AllowRowSizing());
    QCOMPARE(grid.Caption(), QString());
    QCOMPARE(grid.font().pointSizeF(), 8.25);
    QCOMPARE(grid.DataSource(), &window.form().Data1());
}

void WindowTest::anotherProgramWritesWhileALargeTableIsOpen()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(200000);
    PeopleWindow window;
    DBGrid& grid = window.grid();
    // The grid's view holds a window of the rows; the record set has them all.
    const Recordset& rows = window.form().Data1().model();
    QCOMPARE(rows.rowCount(), 200000);
    grid.setFocus();
    window.pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), 199999);
    window.pressInGrid(Qt::Key_PageUp);

    // The window holds no lock: another program writes at once, without waiting.
    file.execute(QStringLiteral("PRAGMA busy_timeout = 0; BEGIN IMMEDIATE; "
                                "INSERT INTO Table1 VALUES ('New', '1', 'Other'); "
                                "DELETE FROM Table1 WHERE Name = 'Ann0'; COMMIT;"));
    // A reload picks the change up, and the window's own writes go on as well.
    const int current = window.form().Data1().Recordset().AbsolutePosition();
    const QString currentName =
        window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString();
    window.type("Text1", QStringLiteral("Mine"));
    window.click("Command1");
    QVERIFY(window.takeErrors().isEmpty());
    QCOMPARE(rows.rowCount(), 200001);
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1")),
             QStringList{QStringLiteral("200001")});
    // Ann0 went from before it: the same record stays current, one row up.
    QCOMPARE(window.form().Data1().Recordset().AbsolutePosition(), current - 1);
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             currentName);
    // The new last row is off the screen, and read when asked for.
    QTRY_COMPARE_WITH_TIMEOUT(rows.index(200000, 0).data().toString(), QStringLiteral("Mine"),
                              PeopleWindow::busyLimitMs);
}

void WindowTest::keepsWhatWasDoneBeforeTheRowsWereCounted()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(200000);
    {
        // Opened once before, so that its keys are current and no progress of building them
        // takes the focus from the editor below.
        PeopleWindow before;
        QVERIFY(before.takeErrors().isEmpty());
    }
    Form1 form;
    form.show();
    // The count comes back through the window's events, none of which has been handled yet: the
    // grid shows the first page, and the user moves down it and opens an editor meanwhile.
    DBGrid& grid = form.DBGrid1();
    QCOMPARE(grid.model()->rowCount(), Recordset::pageSize);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_F2);
    const QPointer<QLineEdit> editor = grid.viewport()->findChild<QLineEdit*>();
    QVERIFY(editor && editor->isVisible());
    QVERIFY(QTest::qWaitFor([&form] { return !form.isStarting(); }, 60000));
    QCOMPARE(form.Data1().model().rowCount(), 200000);
    QCOMPARE(form.Data1().Recordset().AbsolutePosition(), 3);
    QCOMPARE(grid.currentIndex().row(), 3);
    QVERIFY(editor && editor->isVisible());
    QVERIFY(grid.verticalScrollBar()->maximum() > 100000);
}

void WindowTest::theRecordSelectorIsAsWideAsItsMarker_data()
{
    QTest::addColumn<qreal>("pointSize");
    QTest::newRow("as designed") << 0.0;
    QTest::newRow("a large font") << 24.0;
}

void WindowTest::theRecordSelectorIsAsWideAsItsMarker()
{
    // As wide as Qt's own row header is over the same rows in the same font.
    QFETCH(qreal, pointSize);
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook"), QStringLiteral("Bob|41|Baker")});
    PeopleWindow window;
    DBGrid& grid = window.grid();
    if (pointSize > 0) {
        QFont font = grid.font();
        font.setPointSizeF(pointSize);
        grid.setFont(font);
    }
    QTableView reference;
    reference.setFont(grid.font());
    reference.setModel(grid.model());
    // A table view's row header is never narrower than its least width.
    const int expected = std::max(grid.verticalHeader()->minimumWidth(),
                                  reference.verticalHeader()->sizeHint().width());
    QTRY_COMPARE_WITH_TIMEOUT(grid.verticalHeader()->width(), expected, 60000);
    QCOMPARE(window.currentRow(), 0);
}

void WindowTest::theRecordSelectorTakesAStyleSheetsPadding()
{
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook")});
    PeopleWindow window;
    DBGrid& grid = window.grid();
    const int designed = grid.verticalHeader()->width();
    qApp->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 0 20px; }"));
    const auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    const int marker = grid.fontMetrics().horizontalAdvance(QStringLiteral("\u25B6"));
    QTRY_VERIFY_WITH_TIMEOUT(grid.verticalHeader()->width() >= 2 * 20 + marker, 60000);
    QVERIFY(grid.verticalHeader()->width() > designed);
}

void WindowTest::countsTheRowsAnotherProgramAddsAtStart()
{
    PeopleFile file;
    file.create();
    file.appendGenerated(200000);
    Form1 form;
    form.show();
    // Another program commits while the first rows are shown and the rest are being counted,
    // or just after: either way every row is shown once the window has settled.
    file.append({QStringLiteral("Late|1|One"), QStringLiteral("Later|2|Two")});
    QVERIFY(QTest::qWaitFor(
        [&form] {
            return !form.isStarting() && !form.isWorking() &&
                   form.Data1().model().rowCount() == 200002;
        },
        60000));
    // The last page is read when asked for.
    const QModelIndex last = form.Data1().model().index(200001, 0);
    QVERIFY(QTest::qWaitFor([&last] { return last.data().toString() == u"Later"; }, 60000));
    QCOMPARE(form.Data1().Recordset().AbsolutePosition(), 0);
}

void WindowTest::refusesToUseAFileDeletedMeanwhile()
{
    // A file replaced by another is opened again at the next command; one that is gone is not
    // made anew where nobody would look for it.
    PeopleFile file;
    file.create({QStringLiteral("Ann|30|Cook")});
    PeopleWindow window;
    QVERIFY(QFile::remove(file.path()));
    // The window notices by itself, and says so once.
    QTRY_VERIFY_WITH_TIMEOUT(!window.errors().isEmpty(), 10000);
    window.waitUntilIdle();
    QTest::qWait(2 * RecordSource::watchIntervalMs);
    const QList<DataError> noticed = window.takeErrors();
    QCOMPARE(noticed.size(), 1);
    QVERIFY2(noticed.first().description().contains(QStringLiteral("deleted, moved or replaced")),
             qPrintable(noticed.first().message()));
    window.type("Text1", QStringLiteral("Bob"));
    for (const char* button : {"Command1", "Command9", "Command3"}) {
        window.click(button);
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(
            errors.first().description().contains(QStringLiteral("deleted, moved or replaced")),
            qPrintable(errors.first().message()));
    }
    // Nothing went anywhere: the grid still shows what it showed, and the new file is untouched.
    QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Ann|30|Cook")});
    QVERIFY(!file.exists());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
