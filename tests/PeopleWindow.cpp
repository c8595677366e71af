/*
 * Drives the real main window with synthesized mouse and key events and reads back what it shows.
 * Most actions end in waitUntilIdle(), so the next step of a test meets settled rows; type(), the
 * errors and the plain look-ups do not wait. The waits for the window to finish share busyLimitMs,
 * and failAsBusy() turns a timeout into a test failure. The free functions and WhileItWaits work
 * on the form from outside, so a test can act from the event loop while the window is still
 * waiting.
 */
#include "PeopleWindow.h"

#include "DBGrid.h"
#include "ErrorReporter.h"
#include "Form1.h"
#include "RecordSource.h"
#include "Recordset.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

PeopleWindow::PeopleWindow() : PeopleWindow(StartupSettings{}) {}

// A window that does not become active only gives a warning, while one still starting after
// busyLimitMs fails the test. The constructor returns in either case.
PeopleWindow::PeopleWindow(const StartupSettings& settings)
    : m_form(std::make_unique<Form1>(settings))
{
    // Set before show() and reportStartupFailure(), so that what those report lands in m_errors.
    // The lambda holds this, so the destructor has to take it out again.
    ErrorReporter::setInterceptor([this](const DataError& error) { m_errors.append(error); });
    // Attached before the window is shown, so the model's changes during start-up are checked too;
    // a broken model rule counts as a test failure.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        grid().model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_form->show();
    m_form->reportStartupFailure();
    if (!QTest::qWaitForWindowActive(m_form.get()))
        qWarning("the window did not become active");
    // As a user would see it: the first rows shown, then counted, then the keys looked at.
    if (!QTest::qWaitFor([this] { return !m_form->isStarting(); }, busyLimitMs))
        failAsBusy("starting");
    // A dialog that came and went meanwhile, such as the progress of preparing the keys on a
    // machine slowed by other work, leaves no window active where no window manager gives the
    // focus back to the window, as a desktop does.
    if (!m_form->isActiveWindow()) {
        m_form->activateWindow();
        if (!QTest::qWaitForWindowActive(m_form.get()))
            qWarning("the window did not become active again");
    }
    // The grid lays the counted rows out at its next turn.
    QCoreApplication::processEvents();
}

PeopleWindow::~PeopleWindow()
{
    // The tester goes first because it watches the model of the form's grid. The interceptor goes
    // last, so that an error reported while the form closes still finds m_errors alive.
    m_tester.reset();
    m_form.reset();
    ErrorReporter::setInterceptor({});
}

DBGrid& PeopleWindow::grid()
{
    return *m_form->findChild<DBGrid*>(QStringLiteral("DBGrid1"));
}

QLineEdit& PeopleWindow::field(const char* name)
{
    auto* found = m_form->findChild<QLineEdit*>(QString::fromLatin1(name));
    Q_ASSERT(found);
    return *found;
}

QPushButton& PeopleWindow::button(const char* name)
{
    auto* found = m_form->findChild<QPushButton*>(QString::fromLatin1(name));
    Q_ASSERT(found);
    return *found;
}

QString waitingNoticeOf(QWidget& form)
{
    // Looked up anew at each call, so a notice made later is found. A missing and a hidden notice
    // both give the empty text that WhileItWaits::look() takes as "not waiting".
    const auto* notice = form.findChild<QWidget*>(QStringLiteral("WaitingNotice"));
    if (!notice || !notice->isVisible())
        return {};
    return notice->findChild<QLabel*>(QStringLiteral("WaitingText"))->text();
}

void clickCancelOnTheNotice(QWidget& form)
{
    // The button has to exist by now, so this belongs after waitingNoticeOf() has given a text,
    // for example in the step of a WhileItWaits.
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("WaitingCancel")),
                      Qt::LeftButton);
}

WhileItWaits::WhileItWaits(std::function<void()> step)
    : m_step(std::move(step)), m_poll(std::make_unique<QTimer>())
{
    m_since.start();
    // The notice is looked for every 20 ms, so noticeAfterMs() can be late by about that much, and
    // a notice that comes and goes between two looks is missed.
    m_poll->setInterval(20);
    // The connection lives as long as the timer, which this object owns, so look() cannot be
    // called after destruction.
    QObject::connect(m_poll.get(), &QTimer::timeout, [this] { look(); });
    m_poll->start();
}

// Defined here because the header only declares QTimer, and unique_ptr needs the whole type to
// delete it.
WhileItWaits::~WhileItWaits() = default;

void WhileItWaits::look()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!qobject_cast<Form1*>(widget) || waitingNoticeOf(*widget).isEmpty())
            continue;
        // Stopped before the step runs: a step that runs the event loop itself would otherwise set
        // off look() again and run a second time.
        m_poll->stop();
        // Taken before the step, so the step's own duration is not counted and the step can
        // already read it.
        m_noticeAfterMs = m_since.elapsed();
        m_step();
        return;
    }
}

void typeText(QWidget* widget, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 128) {
            QTest::keyClick(widget, c.toLatin1());
            continue;
        }
        // A letter outside the BMP (an emoji) is one key press of two UTF-16 units.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        // Such a character has no key code of its own here, so the event carries it as text.
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length),
                            Qt::NoModifier);
        // With an emoji at index 3, length is 2: this moves i to 4 and the loop's own step to 5,
        // past both units. For a single unit it adds nothing.
        i += length - 1;
    }
}

void PeopleWindow::type(const char* name, const QString& text)
{
    QLineEdit& edit = field(name);
    QTest::mouseClick(&edit, Qt::LeftButton);
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&edit, Qt::Key_Delete);
    // 200 characters are still typed, 201 are inserted. An empty text types nothing and leaves the
    // field cleared.
    if (text.size() > 200) {
        // A long text is pasted rather than typed key by key, to keep the test quick.
        edit.insert(text);
    } else {
        typeText(&edit, text);
    }
}

void PeopleWindow::click(const char* name)
{
    QTest::mouseClick(&button(name), Qt::LeftButton);
    waitUntilIdle();
}

void PeopleWindow::waitUntilIdle()
{
    // A test that has failed goes on to its end without waiting a minute at every step for a
    // window that stays busy.
    if (QTest::currentTestFailed())
        return;
    // An idle window passes at once. A timeout only marks the test as failed and the caller runs
    // on; the check above then lets its later waits return immediately.
    if (!QTest::qWaitFor([this] { return !m_form->isWorking(); }, busyLimitMs))
        failAsBusy("working");
}

QString PeopleWindow::whatIsUnderWay() const
{
    const RecordSource& source = m_form->Data1();
    const Recordset& rows = source.model();
    QStringList underWay;
    if (source.isBusy()) {
        const QString waitingFor = source.waitingFor();
        underWay.append(waitingFor.isEmpty()
                            ? QStringLiteral("a command")
                            : QStringLiteral("a command waiting for: %1").arg(waitingFor));
    }
    if (rows.isReading())
        underWay.append(QStringLiteral("a read of rows"));
    if (rows.isCounting())
        underWay.append(QStringLiteral("the count of the rows"));
    if (rows.isReloadPending())
        underWay.append(rows.editorOpen() ? QStringLiteral("a reload, until the editor closes")
                                          : QStringLiteral("a reload"));
    // The window can count as starting or working with none of the flags above set; this names
    // what is left.
    if (underWay.isEmpty())
        underWay.append(QStringLiteral("the keys to look at, or the open once the window shows"));
    return underWay.join(QStringLiteral(", "));
}

// Calls qFail() directly, which records the failure without leaving the caller. With busyLimitMs
// at 60000 the message reads "the window was still working after 60 s, with a read of rows under
// way".
void PeopleWindow::failAsBusy(const char* doing)
{
    // A window that stays busy is a hang: the test fails now, saying with what, rather than run
    // into the test program's time limit with nothing said.
    QTest::qFail(qPrintable(QStringLiteral("the window was still %1 after %2 s, with %3 under way")
                                .arg(QLatin1String(doing))
                                .arg(busyLimitMs / 1000)
                                .arg(whatIsUnderWay())),
                 __FILE__, __LINE__);
}

QStringList PeopleWindow::gridRows()
{
    QStringList rows;
    const QAbstractItemModel* model = grid().model();
    waitUntilIdle();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Rows not read yet are shown empty until they arrive.
        if (!model->index(row, 0).data(Qt::EditRole).isValid() && model->columnCount() > 0)
            waitUntilIdle();
        QStringList values;
        for (int column = 0; column < model->columnCount(); ++column) {
            // The whole value, not the start of a long one that the cell shows.
            const QModelIndex cell = model->index(row, column);
            // The display value decides whether the cell is NULL, the edit value supplies the
            // text: Ann, 18 and no Jop give "Ann|18|<NULL>".
            values.append(cell.data().isValid() ? cell.data(Qt::EditRole).toString()
                                                : QStringLiteral("<NULL>"));
        }
        rows.append(values.join(u'|'));
    }
    return rows;
}

QStringList PeopleWindow::gridColumns()
{
    QStringList columns;
    const QAbstractItemModel* model = grid().model();
    for (int column = 0; column < model->columnCount(); ++column)
        columns.append(model->headerData(column, Qt::Horizontal).toString());
    return columns;
}

void PeopleWindow::selectRow(int row)
{
    DBGrid& view = grid();
    const QModelIndex index = view.model()->index(row, 0);
    // The click goes to a position, not to an index, so the row must be in sight before its
    // rectangle is taken.
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(index).center());
    waitUntilIdle();
}

void PeopleWindow::clickRecord(int row, int column)
{
    DBGrid& view = grid();
    view.scrollToRow(row, QAbstractItemView::PositionAtCenter);
    // Asked for only after the scroll, as the record needs a cell in the grid's window of rows.
    // Without one, QVERIFY fails the test and returns before the click.
    const QModelIndex cell = view.indexOfRecord(row, column);
    QVERIFY(cell.isValid());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(cell).center());
    waitUntilIdle();
}

void PeopleWindow::showOrder(bool byName, int rows, bool marksRead)
{
    waitUntilIdle();
    grid().setFocus();
    // Without byName nothing is clicked, so the rowid order must already be showing.
    if (byName) {
        click("Command6");
        waitUntilIdle();
    }
    const Recordset& model = form().Data1().model();
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), rows, busyLimitMs);
    if (marksRead)
        QTRY_VERIFY_WITH_TIMEOUT(!model.isMarkingPositions(), busyLimitMs);
}

QString PeopleWindow::currentName()
{
    return form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString();
}

namespace {
QString nameIn(const QModelIndex& cell)
{
    // The role tells a NULL from a row not read yet, since both lack a display value.
    return cell.data(Recordset::MissingValueRole).toBool() ? QStringLiteral("<NULL>")
                                                           : cell.data().toString();
}
} // namespace

QString PeopleWindow::topName()
{
    // The point is in viewport coordinates, just inside the top left cell, so the answer follows
    // the scroll position, sideways as well.
    return nameIn(grid().indexAt(QPoint(2, 2)));
}

// The names go into a parameter because the QTRY macro leaves with a plain return, which needs a
// void function. After a timeout the list holds the names read so far.
void PeopleWindow::readViewNames(QStringList& names)
{
    const Recordset& model = form().Data1().model();
    names.clear();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex cell = model.index(row, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            cell.data().isValid() || cell.data(Recordset::MissingValueRole).toBool(), busyLimitMs);
        names.append(nameIn(cell));
    }
}

void PeopleWindow::pressInGrid(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(&grid(), key, modifiers);
    waitUntilIdle();
}

int PeopleWindow::currentRow()
{
    return grid().currentIndex().row();
}

void PeopleWindow::editCell(int row, int column, const QString& text, int commitKey)
{
    DBGrid& view = grid();
    const QModelIndex index = view.model()->index(row, column);
    view.scrollTo(index);
    const QPoint centre = view.visualRect(index).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre);
    // Found by focus rather than by type, because a long value opens a different editor from the
    // usual QLineEdit.
    QWidget* editor = QApplication::focusWidget();
    if (!editor) {
        QTest::qFail("a double click on the cell left no widget with the focus", __FILE__,
                     __LINE__);
        return;
    }
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
    if (text.size() > 200 && qobject_cast<QLineEdit*>(editor)) {
        qobject_cast<QLineEdit*>(editor)->insert(text);
    } else if (text.size() > 200) {
        // The editor of a long value: pasted, as a user would bring in so much text.
        QGuiApplication::clipboard()->setText(text);
        QTest::keySequence(editor, QKeySequence::Paste);
    } else {
        typeText(editor, text);
    }
    // commitByClickingElsewhere is 0, which is no key; other values are sent to the editor as a
    // Qt::Key, such as Qt::Key_Return.
    if (commitKey == commitByClickingElsewhere)
        QTest::mouseClick(&field("Text1"), Qt::LeftButton);
    else
        QTest::keyClick(editor, Qt::Key(commitKey));
    // The grid reloads once the editor has closed.
    QTest::qWait(0);
    // qWait(0) has also carried out deferred deletions, by which Qt disposes of a closed editor;
    // this runs what was posted in answer, before the window is asked whether it is idle.
    QCoreApplication::processEvents();
    waitUntilIdle();
}

QList<DataError> PeopleWindow::takeErrors()
{
    // Lets reports still queued in the event loop reach m_errors before the list is handed over
    // and emptied.
    QCoreApplication::processEvents();
    return std::exchange(m_errors, {});
}

QString describe(const QList<DataError>& errors)
{
    QStringList messages;
    for (const DataError& error : errors)
        messages.append(error.message());
    return messages.join(QStringLiteral("; "));
}

QStringList PeopleWindow::gridNames()
{
    QStringList names;
    // "Ann|18|Cook" gives "Ann": Name has to be the first column and hold no '|' itself.
    for (const QString& row : gridRows())
        names.append(row.section(u'|', 0, 0));
    return names;
}

void controlPlaces()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    const auto row = [](const char* name, int left, int top, int width, int height) {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(left, top, width, height);
    };
    row("Text1", 48, 16, 137, 25);
    row("Text2", 48, 48, 137, 25);
    row("Text3", 48, 80, 137, 25);
    row("Text4", 24, 128, 105, 25);
    row("Text5", 144, 128, 105, 25);
    row("Label1", 8, 32, 28, 13);
    row("Label2", 8, 56, 19, 13);
    row("Label3", 8, 80, 17, 13);
    row("Label4", 40, 112, 60, 13);
    row("Label5", 168, 112, 60, 13);
    // The buttons stand on a lattice, 88 pixels from one left edge to the next and 40 from top to
    // top, which leaves 7 between neighbours either way.
    row("Command1", 272, 200, 81, 33);
    row("Command2", 272, 160, 81, 33);
    row("Command3", 184, 200, 81, 33);
    row("Command4", 184, 160, 81, 33);
    row("Command5", 96, 200, 81, 33);
    row("Command6", 96, 160, 81, 33);
    row("Command7", 8, 200, 81, 33);
    row("Command8", 272, 120, 81, 33);
    row("Command9", 8, 160, 81, 33);
    // Ends at 8 + 353 = 361 across and 240 + 217 = 457 down, within the designedSize of 367 by
    // 464.
    row("DBGrid1", 8, 240, 353, 217);
}
