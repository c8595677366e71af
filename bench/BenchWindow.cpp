#include "BenchWindow.h"

#include "DBGrid.h"
#include "Form1.h"
#include "RunFailure.h"
#include "SqliteTextKeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

BenchWindow::BenchWindow() : m_form(std::make_unique<Form1>())
{
    if (m_form->startupFailure())
        stopRun(m_form->startupFailure()->message());
    m_counter.view = &grid();
    grid().viewport()->installEventFilter(&m_counter);
    QObject::connect(&m_form->Data1().model(), &Recordset::currentRowChanged,
                     [this] { ++m_rebuilds; });
    m_form->show();
    waitForKeys();
    waitForRepaint(m_counter.paints);
}

BenchWindow::~BenchWindow() = default;

void BenchWindow::waitForKeys()
{
    QElapsedTimer timer;
    timer.start();
    // The keys are asked for only while the window is idle: asked during the key build, the
    // question would wait for the build on the window's thread, and the wait would be counted as
    // the window's.
    while (m_form->isStarting() || m_form->isWorking() || !keysAreReady()) {
        if (timer.elapsed() > 600000)
            stopRun(QStringLiteral("the window did not prepare its keys"));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool BenchWindow::keysAreReady()
{
    try {
        if (!m_form->Data1().isOpen())
            return false;
        const ::Database& database = m_form->Data1().Database();
        return !database.shapeOf(QStringLiteral("Table1")).keyTable.isEmpty();
    } catch (const DataError& error) {
        stopRun(error.message());
    }
}

DBGrid& BenchWindow::grid()
{
    return m_form->DBGrid1();
}

QAbstractItemModel& BenchWindow::model()
{
    // The whole record set, whose rows the grid's view holds a window of.
    return m_form->Data1().model();
}

void BenchWindow::setField(const char* name, const QString& text)
{
    auto* field = m_form->findChild<QLineEdit*>(QString::fromLatin1(name));
    if (!field)
        stopRun(QStringLiteral("no field %1").arg(QString::fromLatin1(name)));
    field->setText(text);
}

void BenchWindow::click(const char* name)
{
    auto* button = m_form->findChild<QPushButton*>(QString::fromLatin1(name));
    if (!button)
        stopRun(QStringLiteral("no button %1").arg(QString::fromLatin1(name)));
    QTest::mouseClick(button, Qt::LeftButton);
}

void BenchWindow::waitForRepaint(int paintsBefore)
{
    QCoreApplication::processEvents();
    // Rows not read yet arrive from the database's thread: wait for them, and for the
    // repaint that shows them. A command still at work after the limit stops the run as such,
    // rather than let the check after it find the rows of before the command. A look at the
    // file that happens to run meanwhile holds up nothing on the screen, and is not waited for.
    QElapsedTimer timer;
    timer.start();
    while (m_form->isWorkingForTheUser()) {
        if (timer.elapsed() > 600000)
            stopRun(QStringLiteral("the window was still at work after 10 minutes"));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents();
    if (m_counter.paints == paintsBefore)
        grid().viewport()->repaint();
    if (m_counter.paints == paintsBefore)
        stopRun(QStringLiteral("the grid did not repaint"));
}

void BenchWindow::waitForRebuild(int rebuildsBefore, int paintsBefore)
{
    QElapsedTimer timer;
    timer.start();
    while (m_rebuilds == rebuildsBefore && timer.elapsed() < 10000)
        QCoreApplication::processEvents();
    if (m_rebuilds == rebuildsBefore)
        stopRun(QStringLiteral("the grid did not reload"));
    waitForRepaint(paintsBefore);
}

void BenchWindow::waitForMarks()
{
    QElapsedTimer timer;
    timer.start();
    while (m_form->Data1().model().isMarkingPositions()) {
        if (timer.elapsed() > 60000)
            stopRun(QStringLiteral("the record set did not finish its marks"));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

void BenchWindow::refresh()
{
    try {
        m_form->Data1().Refresh();
    } catch (const DataError& error) {
        stopRun(error.message());
    }
    grid().Refresh();
    settle();
}

void BenchWindow::setView(const View& view)
{
    m_form->Data1().setRecordSource(view);
    refresh();
}

void BenchWindow::select(int position)
{
    grid().scrollToRow(position);
    const QModelIndex index = grid().indexOfRecord(position, 0);
    grid().selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    grid().scrollTo(index);
    settle();
    if (m_form->Data1().model().AbsolutePosition() != position)
        stopRun(QStringLiteral("could not select row %1").arg(position));
}

void BenchWindow::scrollToRow(int row)
{
    grid().scrollTo(model().index(row, 0), QAbstractItemView::PositionAtTop);
}

QString BenchWindow::currentValue(const char* column)
{
    try {
        return m_form->Data1().Recordset().Fields(QString::fromLatin1(column)).Value().toString();
    } catch (const DataError& error) {
        stopRun(error.message());
    }
}
