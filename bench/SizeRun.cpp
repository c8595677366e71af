/*
 * Times one table size's operations through the window, beside the same work done in direct SQL.
 * run() puts two copies of the generated file in a temporary folder, one for the window and one
 * for the floor. A file made elsewhere first goes through its first opens, which make its keys;
 * otherwise the memory figures come first; both then pass through measureOperations(). The timing
 * classes there work on this object, which holds the window, the connections and the starting
 * states, and figures leave through report(). File names are relative, so the folder must stay the
 * current directory throughout.
 */
#include "SizeRun.h"

#include "BenchWindow.h"
#include "CachedPeopleFile.h"
#include "CommandTimings.h"
#include "DBGrid.h"
#include "ErrorReporter.h"
#include "Form1.h"
#include "GridTimings.h"
#include "LiveTimings.h"
#include "NameOrderTimings.h"
#include "ProcessUsage.h"
#include "ProgramStatements.h"
#include "RepeatedTiming.h"
#include "Report.h"
#include "RunFailure.h"
#include "Sqlite.h"
#include "ViewCommands.h"
#include "ViewTimings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using RepeatedTiming::elapsedMs;
using RepeatedTiming::median;

namespace {

const View sortedView = ViewCommands::sortByNameView();

// With PEOPLE_BENCH_ONLY set to an operation's name, or to several names separated by "|", only
// those operations are measured (with the first open and Ctrl+End that give the memory figures),
// for profiling them alone.
bool selected(const QString& operation)
{
    // Unset or empty selects every operation. Names are compared whole and with their case: with
    // "Search|Delete", "Search" is measured and "Search More" is not.
    const QString only = qEnvironmentVariable("PEOPLE_BENCH_ONLY");
    return only.isEmpty() || only.split(u'|').contains(operation);
}

void writeLine(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// The position counts from 0 and the rowid from 1: position 499 is rowid 500. m_currentRowid and
// m_person are computed from m_current, so it must stay declared before them in the class,
// whatever the order written here.
SizeRun::SizeRun(int rows, const QString& generatedFile, int repetitions, bool elsewhere)
    : m_rows(rows), m_generated(generatedFile), m_repetitions(repetitions), m_elsewhere(elsewhere),
      m_current(PeopleData::currentPosition(rows)), m_currentRowid(m_current + 1),
      m_person(PeopleData::personAt(m_current, rows))
{
}

// Defined here because the header only declares BenchWindow, Connection and ProgramStatements, and
// the unique_ptr members need the whole types to delete them.
SizeRun::~SizeRun() = default;

void SizeRun::copyGenerated(const QString& to) const
{
    QFile::remove(to);
    // A rollback journal left beside the old file must go too, or SQLite could replay it into the
    // fresh copy at the next open.
    QFile::remove(to + QStringLiteral("-journal"));
    if (!CachedPeopleFile::copyToDisk(m_generated, to))
        stopRun(QStringLiteral("cannot copy %1 to %2").arg(m_generated, to));
}

// Needs m_sql, and keys already in floor.db, since the check compares them. The functions are
// added before the check because its statements call them.
void SizeRun::openFloor()
{
    m_floor = std::make_unique<Connection>(floorFile);
    m_floor->useTheProgramsPageCache();
    m_floor->addKeyFunctions();
    m_floor->checkKeysMatchTheFile(5000, *m_sql);
    m_floorReads = std::make_unique<FloorReads>(*m_floor, *m_sql, m_currentRowid);
}

bool SizeRun::wants(const QString& operation) const
{
    // On a file made elsewhere, the commands that work through the keys just made.
    static const QStringList onFileMadeElsewhere{
        QStringLiteral("Sort by name"),       QStringLiteral("Search"),
        QStringLiteral("Search More"),        QStringLiteral("Delete"),
        QStringLiteral("Edit More"),          QStringLiteral("page at 50%"),
        QStringLiteral("Sort, changed rows"), QStringLiteral("Search, changed rows")};
    return selected(operation) && (!m_elsewhere || onFileMadeElsewhere.contains(operation));
}

// Close the old window first: make_unique builds the new one before the assignment destroys the
// one held, so two would be open at once.
void SizeRun::openWindow()
{
    m_window = std::make_unique<BenchWindow>();
}

void SizeRun::closeWindow()
{
    m_window.reset();
}

void SizeRun::freshWindow()
{
    closeWindow();
    copyGenerated(programFile);
    openWindow();
}

void SizeRun::toBaseline()
{
    const View tableView(QStringLiteral("Table1"));
    if (!(m_window->form().Data1().recordSource() == tableView))
        m_window->setView(tableView);
    if (m_window->form().Data1().model().AbsolutePosition() != m_current)
        m_window->select(m_current);
    else
        m_window->settle();
}

void SizeRun::toSortedTop()
{
    // With the name order already shown, the view goes to the table and back, so that setting
    // sortedView is a real change and reads the order again.
    if (m_window->form().Data1().recordSource() == sortedView)
        m_window->setView(View(QStringLiteral("Table1")));
    m_window->setView(sortedView);
    m_window->grid().scrollToTop();
    m_window->settle();
    m_window->waitForMarks();
}

// Pending events run first, so an error still queued is counted. m_errors is never emptied, so an
// error from setting up is charged to the next operation checked.
void SizeRun::checkNoErrors(const QString& operation)
{
    QCoreApplication::processEvents();
    if (!m_errors.isEmpty())
        stopRun(
            QStringLiteral("%1 reported: %2").arg(operation, m_errors.join(QStringLiteral("; "))));
}

// The paint count is taken before the update, so a paint that follows at once is not missed. The
// middle of five is not moved by one slow paint: 0.9, 1.0, 1.1, 1.2 and 5.0 give 1.1.
double SizeRun::repaintMs() const
{
    QList<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        const int paints = m_window->paints();
        m_window->grid().viewport()->update();
        m_window->waitForRepaint(paints);
        times.append(elapsedMs(timer));
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

void SizeRun::report(const QString& operation, double windowMs, double floorMs)
{
    checkNoErrors(operation);
    // Every figure of the window's has at least one repaint of the grid in it, which the SQL
    // floors leave out: each floor gets one, as the grid repaints now, so that a ratio tells what
    // the window adds.
    if (floorMs >= 0 && m_window)
        floorMs += repaintMs();
    const double blockedMs = RepeatedTiming::takeFirstBlockedMs();
    writeLine(figureLine({m_rows, operation, windowMs, floorMs,
                          m_elsewhere ? QStringLiteral("elsewhere") : QStringLiteral("program"),
                          blockedMs}));
    std::fprintf(stderr, "  %7d rows  %-18s %10.3f %s  floor %8.3f ms\n", m_rows,
                 operation.toLocal8Bit().constData(), windowMs,
                 operation == idleCpuOperation ? "%" : "ms", floorMs);
}

// The first open and Ctrl+End of this process, with the peak memory after each.
void SizeRun::measureMemory()
{
    // The peak never falls within a process, so the steps must keep this order, and each figure
    // includes all before it. The start figure already holds the floor's opening and key check.
    MemoryFigure memory;
    memory.rows = m_rows;
    memory.startKb = ProcessUsage::peakResidentKb();
    QElapsedTimer timer;
    timer.start();
    openWindow();
    memory.firstOpenMs = elapsedMs(timer);
    memory.openKb = ProcessUsage::peakResidentKb();

    const int paints = m_window->paints();
    timer.restart();
    QTest::keyClick(&m_window->grid(), Qt::Key_End, Qt::ControlModifier);
    m_window->waitForRepaint(paints);
    memory.firstCtrlEndMs = elapsedMs(timer);
    memory.ctrlEndKb = ProcessUsage::peakResidentKb();
    if (m_window->grid().recordRow(m_window->grid().currentIndex()) != m_rows - 1)
        stopRun(QStringLiteral("Ctrl+End did not reach the last row"));
    checkNoErrors(QStringLiteral("first open"));

    // The remaining measurements raise the peak only through the floor's work and copies.
    measureOperations();
    memory.endKb = ProcessUsage::peakResidentKb();
    writeLine(memoryLine(memory));
}

// The first opens of a file made elsewhere, each on a fresh copy, until the window has made its
// keys and painted the grid again; beside them the program's statements that make the keys.
void SizeRun::measureFirstOpens()
{
    // Both branches leave the window open over a file it has given keys, and floor.db with the
    // floor's keys, which openFloor() checks afterwards.
    if (selected(QStringLiteral("first open, keys"))) {
        measureFirstOpensWithKeys();
    } else {
        copyGenerated(programFile);
        openWindow();
        Connection build(floorFile);
        build.addKeyFunctions();
        build.buildKeys(*m_sql);
    }
    checkWindowKeysMatchTheFloor();
}

void SizeRun::measureFirstOpensWithKeys()
{
    const int reps = std::min(m_repetitions, 3);
    const ProgramStatements& sql = *m_sql;
    const double window = median(
        reps,
        [&] {
            closeWindow();
            copyGenerated(programFile);
        },
        [&] { openWindow(); }, [] {});
    // Held outside the steps, so that the previous connection is closed while preparing the next
    // repetition and not inside the measured opening.
    std::unique_ptr<Connection> opened;
    const double floorMs = median(
        reps,
        [&] {
            opened.reset();
            copyGenerated(floorFile);
        },
        [&] {
            opened = std::make_unique<Connection>(floorFile);
            opened->useTheProgramsPageCache();
            opened->addKeyFunctions();
            opened->read("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? "
                         "COLLATE NOCASE",
                         {QStringLiteral("Table1")});
            opened->read(sql.keysCheck.tables);
            opened->buildKeys(sql);
            opened->read(sql.table.count);
            opened->read(sql.table.page, {FloorReads::screenful, 0});
        },
        [] {});
    report(QStringLiteral("first open, keys"), window, floorMs);
}

// The floor's keys are the program's: what the window made is what the floor computes.
void SizeRun::checkWindowKeysMatchTheFloor()
{
    Connection programKeys(programFile);
    programKeys.addKeyFunctions();
    programKeys.checkKeysMatchTheFile(5000, *m_sql);
}

void SizeRun::startOperations()
{
    m_restore = std::make_unique<Connection>(programFile);
    // Saved before the operations below touch them, so that later steps have the rows as they
    // were.
    m_namedRows = SavedRow::named(*m_restore, PeopleData::recurringName);
    if (m_namedRows.size() != 5)
        stopRun(QStringLiteral("expected 5 rows named %1").arg(PeopleData::recurringName));
}

// Every operation in turn, each from the state it needs.
void SizeRun::measureOperations()
{
    startOperations();
    GridTimings grid(*this);
    CommandTimings commands(*this);
    ViewTimings views(*this);
    LiveTimings live(*this);

    grid.openFile();
    commands.add();
    commands.edit();
    commands.editMore();
    commands.deleteByName();
    NameOrderTimings(*this).deleteByName();
    views.sortByName();
    views.searchMore();
    views.search();
    views.showAll();
    commands.deleteOne();
    grid.pages();
    grid.drag();
    views.afterAnotherProgramsChange();
    grid.largeValue();
    grid.ctrlEnd();
    grid.cellEdit();
    live.commitToRepaint();
    live.idleCpu();
    grid.repaintOnly();
    commands.deleteAll();

    closeWindow();
    m_restore.reset();
}

int SizeRun::run()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        stopRun(QStringLiteral("cannot create a temporary folder"));
    // From here on the relative file names resolve in this folder, so m_generated must be an
    // absolute path.
    QDir::setCurrent(folder.path());
    ErrorReporter::setInterceptor(
        [this](const DataError& error) { m_errors.append(error.message()); });
    copyGenerated(programFile);
    copyGenerated(floorFile);
    m_sql = std::make_unique<ProgramStatements>(programFile);
    if (m_elsewhere) {
        // The floor is opened after this because its check needs the keys that measureFirstOpens()
        // makes in floor.db.
        measureFirstOpens();
        openFloor();
        measureOperations();
    } else {
        openFloor();
        measureMemory();
    }
    m_floorReads.reset();
    m_floor.reset();
    m_sql.reset();
    ErrorReporter::setInterceptor({});
    // Out of the folder before its destructor deletes it, as some systems refuse to remove the
    // current directory.
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
