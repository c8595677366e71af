#include "LiveTimings.h"

#include "BenchWindow.h"
#include "PeopleData.h"
#include "ProcessUsage.h"
#include "RepeatedTiming.h"
#include "Report.h"
#include "RunFailure.h"
#include "SizeRun.h"
#include "Sqlite.h"
#include "StatementTrace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

using RepeatedTiming::elapsedMs;

void LiveTimings::waitUntilPainted(int rows)
{
    QElapsedTimer waited;
    waited.start();
    while (m_run.window().paintedRows() != rows) {
        if (waited.elapsed() > 10000)
            stopRun(QStringLiteral("the grid did not follow another connection's commit"));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

// The window notices the commit by itself, from the file's change or its look at the file's
// commit counter every RecordSource::watchIntervalMs. The row is deleted again, untimed, before
// the next run.
void LiveTimings::commitToRepaint()
{
    if (!m_run.wants(QStringLiteral("live, commit to repaint")))
        return;
    const int rows = m_run.rows();
    QList<double> times;
    for (int i = 0; i <= m_run.repetitions(); ++i) {
        m_run.toBaseline();
        // Idle: whatever the last change set off has run its course, the position marks read.
        m_run.window().waitForMarks();
        QTest::qWait(200);
        if (m_run.window().paintedRows() != rows)
            stopRun(QStringLiteral("the grid does not show %1 rows before the commit").arg(rows));
        m_run.restore().execute(
            "INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)",
            {PeopleData::newName, QStringLiteral("27"), QStringLiteral("Gardener")});
        StatementTrace::beginTimedPart(i);
        QElapsedTimer timer;
        timer.start();
        waitUntilPainted(rows + 1);
        const double ms = elapsedMs(timer);
        StatementTrace::endTimedPart(ms);
        if (i > 0)
            times.append(ms);
        m_run.restore().execute("DELETE FROM Table1 WHERE Name = ?", {PeopleData::newName});
        waitUntilPainted(rows);
    }
    m_run.report(QStringLiteral("live, commit to repaint"), RepeatedTiming::medianOf(times), -1);
}

// Over 10 s of wall time with the event loop running, on the largest tables only.
void LiveTimings::idleCpu()
{
    if (m_run.rows() < 1000000 || !m_run.wants(idleCpuOperation))
        return;
    m_run.toBaseline();
    QTest::qWait(1000);
    const double cpuBefore = ProcessUsage::cpuMs();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const double percent = 100.0 * (ProcessUsage::cpuMs() - cpuBefore) / elapsedMs(wall);
    m_run.report(idleCpuOperation, percent, -1);
}
