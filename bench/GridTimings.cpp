/*
 * Times what a user does in the grid without a command and, for some of it, the bare statements
 * that fetch the same rows, called the floor. An operation runs only if the run wants it. Most
 * timings hand median a step that sets the window up, the step to be timed, and one that checks
 * the outcome or puts things back; drag has a loop of its own because it needs the time of each
 * step. A failed check stops the run, and -1 goes to report where no floor is measured.
 */
#include "GridTimings.h"

#include "BenchWindow.h"
#include "DBGrid.h"
#include "Form1.h"
#include "LongTextEditor.h"
#include "PeopleData.h"
#include "ProgramStatements.h"
#include "RepeatedTiming.h"
#include "RunFailure.h"
#include "SizeRun.h"
#include "Sqlite.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <memory>

using RepeatedTiming::elapsedMs;
using RepeatedTiming::median;
using RepeatedTiming::medianOf;

namespace {

const auto none = [] {
};
const QString dragOperation = QStringLiteral("drag, worst step");
constexpr int jopColumn = 2;

} // namespace

void GridTimings::pressKey(int key, int modifiers)
{
    // The count is read before the key is sent, because the grid may already repaint while
    // keyClick is being handled, and that repaint must count as the answer to the key.
    const int paints = m_run.window().paints();
    QTest::keyClick(&m_run.window().grid(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    m_run.window().waitForRepaint(paints);
}

void GridTimings::openFile()
{
    if (!m_run.wants(QStringLiteral("open file")))
        return;
    // Each round closes the window in its set-up and opens it in the timed step, so the last round
    // leaves a window open for the timings that follow.
    const double window = median(
        m_run.repetitions(), [&] { m_run.closeWindow(); }, [&] { m_run.openWindow(); }, none);
    const ProgramStatements& sql = m_run.sql();
    // Held outside the timed step so that the next round's set-up closes the connection, not the
    // measured part.
    std::unique_ptr<Connection> opened;
    const double floorMs = median(
        m_run.repetitions(), [&] { opened.reset(); },
        [&] {
            opened = std::make_unique<Connection>(SizeRun::floorFile);
            opened->useTheProgramsPageCache();
            opened->addKeyFunctions();
            opened->read("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? "
                         "COLLATE NOCASE",
                         {QStringLiteral("Table1")});
            // Whether the kept keys are current: the program's tables, their identity and
            // its triggers.
            opened->read(sql.keysCheck.tables);
            opened->read(sql.keysCheck.identity);
            opened->read(sql.keysCheck.triggers, {QStringLiteral("Table1")});
            opened->bringKeysUpToDate(sql);
            opened->read(sql.table.count);
            opened->read(sql.table.page, {FloorReads::screenful, 0});
        },
        none);
    m_run.report(QStringLiteral("open file"), window, floorMs);
}

void GridTimings::pages()
{
    for (const int percent : {10, 50, 90}) {
        if (m_run.wants(QStringLiteral("page at %1%").arg(percent)))
            page(percent);
    }
}

void GridTimings::page(int percent)
{
    // Multiplied in 64 bits, as rows * 90 leaves the range of a 32-bit int from about 23.9 million
    // rows on; the division rounds down.
    const int row = int(qint64(m_run.rows()) * percent / 100);
    const QString operation = QStringLiteral("page at %1%").arg(percent);
    const double window = median(
        m_run.repetitions(), [&] { m_run.toSortedTop(); },
        [&] {
            const int paints = m_run.window().paints();
            m_run.window().scrollToRow(row);
            m_run.window().waitForRepaint(paints);
        },
        [&] {
            // The cell at (1, 1) of the viewport belongs to the topmost row. A repaint alone is
            // not enough: the right row must be at the top and its first column must already have
            // data.
            if (m_run.window().grid().recordRow(m_run.window().grid().indexAt(QPoint(1, 1))) !=
                    row ||
                !m_run.window().model().index(row, 0).data().isValid())
                stopRun(
                    QStringLiteral("%1 did not show row %2 at the top").arg(operation).arg(row));
        });
    // The screenful at that place in the name order, read from the nearer end as the grid does.
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    constexpr int screenful = FloorReads::screenful;
    // With 1000 rows, 10% gives row 100 with 870 rows after the screenful, so the page is read
    // from the start at offset 100. 90% gives row 900 with 70 rows after, so it is read from the
    // end, past those 70.
    const int rowsAfter = m_run.rows() - (row + screenful);
    const bool fromEnd = rowsAfter < row;
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.read(fromEnd ? sql.sorted.pageFromEnd : sql.sorted.page,
                       {screenful, fromEnd ? rowsAfter : row});
        },
        none);
    m_run.report(operation, window, floorMs);
}

// One step of the scroll bar's value at a time, each until the grid has painted the rows there:
// the worst step and the number of steps that took longer than a frame, over the repetitions.
void GridTimings::drag()
{
    if (!m_run.wants(dragOperation))
        return;
    constexpr int steps = 60;
    constexpr double frameMs = 16.0;
    QList<double> worst;
    QList<double> slow;
    // Run 0 only warms up and is left out of both lists: 5 repetitions make six drags.
    for (int run = 0; run <= m_run.repetitions(); ++run) {
        m_run.toSortedTop();
        QScrollBar& bar = *m_run.window().grid().verticalScrollBar();
        double worstMs = 0;
        int slowSteps = 0;
        for (int step = 1; step <= steps; ++step) {
            // Step 60 lands exactly on the maximum. With a maximum of 1000, step 1 goes to 16 and
            // step 2 to 33.
            const int value = int(qint64(bar.maximum()) * step / steps);
            QElapsedTimer timer;
            timer.start();
            const int paints = m_run.window().paints();
            bar.setValue(value);
            m_run.window().waitForRepaint(paints);
            // Read before the check below, so that looking up the top row is not part of the
            // step's time.
            const double ms = elapsedMs(timer);
            const int top =
                m_run.window().grid().recordRow(m_run.window().grid().indexAt(QPoint(1, 1)));
            if (top < 0 || !m_run.window().model().index(top, 0).data().isValid())
                stopRun(QStringLiteral("the drag did not show the rows at step %1").arg(step));
            // Steps of 4, 18 and 17 ms would leave 18 here and a count of 2; a step of exactly 16
            // ms is not slow.
            worstMs = std::max(worstMs, ms);
            if (ms > frameMs)
                ++slowSteps;
        }
        if (run > 0) {
            worst.append(worstMs);
            slow.append(slowSteps);
        }
    }
    m_run.report(dragOperation, medianOf(worst), -1);
    m_run.report(QStringLiteral("drag, steps over 16 ms"), medianOf(slow), -1);
}

// The value is the current record's job, so that the row moved from holds it; the job is put
// back afterwards.
void GridTimings::largeValue()
{
    if (!m_run.wants(QStringLiteral("Down, 1 MB value")))
        return;
    // The value is written on another connection, so the window is refreshed to show it. Both
    // timings below need it in place, and the job goes back only after the second.
    m_run.restore().execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                            {QString(1000000, u'x'), m_run.currentRowid()});
    m_run.window().refresh();
    downPastLargeValue();
    editorOnLargeValue();
    m_run.restore().execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                            {m_run.person().jop, m_run.currentRowid()});
    m_run.window().refresh();
}

void GridTimings::downPastLargeValue()
{
    // Each round returns to the same record first; otherwise every Down would begin one row
    // further on, away from the large value.
    const double window = median(
        m_run.repetitions(), [&] { m_run.toBaseline(); }, [&] { pressKey(Qt::Key_Down); },
        [&] {
            if (m_run.window().form().Data1().model().AbsolutePosition() != m_run.current() + 1)
                stopRun(QStringLiteral("Down did not move to the next row"));
        });
    m_run.report(QStringLiteral("Down, 1 MB value"), window, -1);
}

// F2 on that value: the editor opens with all of it.
void GridTimings::editorOnLargeValue()
{
    const double editor = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().grid().scrollToRow(m_run.current());
            // F2 edits the current cell, so the job cell of the large row is made current and
            // brought into view before the time starts.
            m_run.window().grid().setCurrentIndex(
                m_run.window().grid().indexOfRecord(m_run.current(), jopColumn));
            m_run.window().settle();
        },
        [&] {
            QTest::keyClick(&m_run.window().grid(), Qt::Key_F2);
            // keyClick delivers the key at once; this runs the events that opening the editor has
            // posted, so their cost is in the figure.
            QCoreApplication::processEvents();
        },
        [&] {
            auto* field = qobject_cast<LongTextEditor*>(QApplication::focusWidget());
            if (!field || field->value().size() != 1000000)
                stopRun(QStringLiteral("F2 did not open the whole value"));
            QTest::keyClick(field, Qt::Key_Escape);
            m_run.window().settle();
        });
    m_run.report(QStringLiteral("F2, 1 MB value"), editor, -1);
}

void GridTimings::ctrlEnd()
{
    if (!m_run.wants(QStringLiteral("Ctrl+End")))
        return;
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().select(0);
            m_run.window().grid().scrollToTop();
            m_run.window().settle();
        },
        [&] { pressKey(Qt::Key_End, Qt::ControlModifier); },
        [&] {
            if (m_run.window().grid().recordRow(m_run.window().grid().currentIndex()) !=
                m_run.rows() - 1)
                stopRun(QStringLiteral("Ctrl+End did not reach the last row"));
        });
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            // Offset 0 from the end gives the last 30 rows. No count is read, as moving changes no
            // data.
            m_run.floor().read(m_run.sql().table.pageFromEnd, {FloorReads::screenful, 0});
        },
        none);
    m_run.report(QStringLiteral("Ctrl+End"), window, floorMs);
}

// Through the grid's model, until the reload that follows it has run and the grid has repainted.
void GridTimings::cellEdit()
{
    if (!m_run.wants(QStringLiteral("cell edit")))
        return;
    const double window = median(
        m_run.repetitions(), [&] { m_run.toBaseline(); },
        [&] {
            BenchWindow& shown = m_run.window();
            // Both counters are read before setData, since the edit may set off the reload before
            // it returns.
            const int paints = shown.paints();
            const int rebuilds = shown.rebuilds();
            if (!shown.model().setData(shown.model().index(m_run.current(), jopColumn),
                                       PeopleData::editedJop))
                stopRun(QStringLiteral("the cell edit was refused"));
            shown.waitForRebuild(rebuilds, paints);
        },
        [&] {
            if (m_run.window().model().index(m_run.current(), jopColumn).data().toString() !=
                PeopleData::editedJop)
                stopRun(QStringLiteral("the cell edit did not show"));
            m_run.restore().execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                                    {m_run.person().jop, m_run.currentRowid()});
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                          {PeopleData::editedJop, m_run.currentRowid()});
            m_run.floorReads().keysCountAndScreen();
        },
        [&] {
            // Putting the job back and remaking its key here keeps both out of the floor. Left
            // undone, the key work of this update would fall into the next round's timed step.
            floor.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                          {m_run.person().jop, m_run.currentRowid()});
            floor.bringKeysUpToDate(m_run.sql());
        });
    m_run.report(QStringLiteral("cell edit"), window, floorMs);
}

void GridTimings::repaintOnly()
{
    if (!m_run.wants(QStringLiteral("repaint only")))
        return;
    const double window = median(
        m_run.repetitions(), [&] { m_run.toBaseline(); },
        [&] {
            const int paints = m_run.window().paints();
            // update() only schedules a repaint, which comes once events are handled during the
            // wait below. The cells are drawn on the viewport, so that is the widget to update.
            m_run.window().grid().viewport()->update();
            m_run.window().waitForRepaint(paints);
        },
        none);
    m_run.report(QStringLiteral("repaint only"), window, -1);
}
