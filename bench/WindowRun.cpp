#include "WindowRun.h"

#include "DBGrid.h"
#include "ErrorReporter.h"
#include "Form1.h"
#include "LongTextEditor.h"
#include "PeopleData.h"
#include "ProgramStatements.h"
#include "Report.h"
#include "RowWindow.h"
#include "Sqlite.h"
#include "ViewCommands.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>
#include <sys/resource.h>

// Under valgrind --tool=callgrind --collect-atstart=no, only the timed parts are collected.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PEOPLE_BENCH_COLLECT() CALLGRIND_TOGGLE_COLLECT
#else
#define PEOPLE_BENCH_COLLECT()
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

const QString programFile = QStringLiteral("Simple.Mdb");
const QString floorFile = QStringLiteral("floor.db");
const QString editedName = QStringLiteral("Edited Name");
const QString editedAge = QStringLiteral("200");
const QString editedJop = QStringLiteral("Edited Job");

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "people_bench: %s\n", message.toLocal8Bit().constData());
    std::exit(3);
}

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// With PEOPLE_BENCH_TRACE set, every statement the program runs on its file during a timed part
// is written to standard error with its time, to see where an operation spends it. A SQLite
// extension installed for every connection this process opens adds the trace, so that the
// program's own statements at open are seen too.
const bool tracing = qEnvironmentVariableIsSet("PEOPLE_BENCH_TRACE");
bool inTimedPart = false;
QElapsedTimer statementTimer;
qint64 statementStart = 0;

int traceStatement(unsigned event, void*, void* statement, void*)
{
    if (!inTimedPart)
        return 0;
    if (event == SQLITE_TRACE_STMT) {
        statementStart = statementTimer.nsecsElapsed();
        return 0;
    }
    sqlite3_stmt* prepared = static_cast<sqlite3_stmt*>(statement);
    const char* file = sqlite3_db_filename(sqlite3_db_handle(prepared), "main");
    if (!file || !QByteArray(file).endsWith("Simple.Mdb"))
        return 0;
    char* text = sqlite3_expanded_sql(prepared);
    std::fprintf(stderr, "    %8.3f ms  %s\n",
                 double(statementTimer.nsecsElapsed() - statementStart) / 1e6, text ? text : "?");
    sqlite3_free(text);
    return 0;
}

int installTrace(sqlite3* db, const char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, traceStatement, nullptr);
    return SQLITE_OK;
}

// With PEOPLE_BENCH_ONLY set to an operation's name, only that operation is measured (with the
// first open and Ctrl+End that give the memory figures), for profiling it alone.
bool selected(const QString& operation)
{
    const QString only = qEnvironmentVariable("PEOPLE_BENCH_ONLY");
    return only.isEmpty() || only == operation;
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The processor time this process has used so far, in user and system mode, all threads.
double processCpuMs()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        fail(QStringLiteral("cannot read the process's processor time"));
    const auto ms = [](const timeval& time) {
        return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double medianOf(QList<double> times)
{
    std::sort(times.begin(), times.end());
    const qsizetype n = times.size();
    return n % 2 ? times.at(n / 2) : (times.at(n / 2 - 1) + times.at(n / 2)) / 2;
}

// Repeats an operation and returns the median of its timed parts; the first repetition warms
// the caches and is not counted. prepare and restore are not timed.
// The longest time the window's thread goes without handling its events while it runs: a timer
// that fires at every turn of the event loop notes the gaps between turns.
class BlockedMeter
{
public:
    BlockedMeter()
    {
        m_turn.setInterval(0);
        QObject::connect(&m_turn, &QTimer::timeout, [this] { noteTurn(); });
    }
    void start()
    {
        m_since.start();
        m_turn.start();
    }
    void stop()
    {
        noteTurn();
        m_turn.stop();
    }
    double worstMs() const { return m_worstMs; }
    void reset() { m_worstMs = 0; }

private:
    void noteTurn()
    {
        m_worstMs = std::max(m_worstMs, double(m_since.nsecsElapsed()) / 1e6);
        m_since.restart();
    }
    QTimer m_turn;
    QElapsedTimer m_since;
    double m_worstMs = 0;
};

// The worst blocking of each median() since the last report, in order: the window's run comes
// first in every measurement.
QList<double> blockedSinceReport;

double median(int repetitions, const std::function<void()>& prepare,
              const std::function<void()>& timed, const std::function<void()>& restore)
{
    QList<double> times;
    BlockedMeter blocked;
    for (int i = 0; i <= repetitions; ++i) {
        prepare();
        if (tracing)
            std::fprintf(stderr, "  timed part, repetition %d:\n", i);
        inTimedPart = tracing;
        QElapsedTimer timer;
        timer.start();
        PEOPLE_BENCH_COLLECT();
        // The warm-up run, which is not timed, measures the blocking: the meter's timer would
        // add to the times.
        if (i == 0)
            blocked.start();
        timed();
        if (i == 0)
            blocked.stop();
        PEOPLE_BENCH_COLLECT();
        const double ms = elapsedMs(timer);
        inTimedPart = false;
        if (tracing)
            std::fprintf(stderr, "  end of timed part: %.3f ms\n", ms);
        restore();
        if (i > 0)
            times.append(ms);
    }
    blockedSinceReport.append(blocked.worstMs());
    return medianOf(times);
}

// Counts the paint events of the grid's viewport, to know when the grid has repainted, and
// keeps the row count the grid's model had at the last one.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    int paintedRows = -1;
    const DBGrid* view = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (view && view->model())
                paintedRows = view->rowWindow().sourceRows();
        }
        return QObject::eventFilter(watched, event);
    }
};

// The real window over Simple.Mdb in the working directory, shown on the offscreen platform.
class Window
{
public:
    // Constructs and shows the window, and returns once the keys that searches and the name
    // order go through are ready (the window prepares them once it is shown) and the grid has
    // painted its rows after that.
    Window() : m_form(std::make_unique<Form1>())
    {
        if (m_form->startupFailure())
            fail(m_form->startupFailure()->message());
        m_counter.view = &grid();
        grid().viewport()->installEventFilter(&m_counter);
        QObject::connect(&m_form->Data1().model(), &Recordset::currentRowChanged,
                         [this] { ++m_rebuilds; });
        m_form->show();
        QElapsedTimer timer;
        timer.start();
        while (!keysAreReady()) {
            if (timer.elapsed() > 600000)
                fail(QStringLiteral("the window did not prepare its keys"));
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        waitForRepaint(m_counter.paints);
    }

    // Whether the program compares names through its kept keys: its condition for a name then
    // looks them up in the key table, before they are ready it computes them in the statement.
    bool keysAreReady()
    {
        try {
            if (!m_form->Data1().isOpen())
                return false;
            const ::Database& database = m_form->Data1().Database();
            return database.asRun(database.textEquals(QStringLiteral("Name")))
                .contains(QLatin1String(SqliteTextKeys::keyTable));
        } catch (const DataError& error) {
            fail(error.message());
        }
    }

    Form1& form() { return *m_form; }
    DBGrid& grid() { return m_form->DBGrid1(); }
    // The whole record set, whose rows the grid's view holds a window of.
    QAbstractItemModel& model() { return m_form->Data1().model(); }
    int paints() const { return m_counter.paints; }
    int paintedRows() const { return m_counter.paintedRows; }
    int rebuilds() const { return m_rebuilds; }

    void setField(const char* name, const QString& text)
    {
        auto* field = m_form->findChild<QLineEdit*>(QString::fromLatin1(name));
        if (!field)
            fail(QStringLiteral("no field %1").arg(QString::fromLatin1(name)));
        field->setText(text);
    }

    void click(const char* name)
    {
        auto* button = m_form->findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button)
            fail(QStringLiteral("no button %1").arg(QString::fromLatin1(name)));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Lets the window handle what is pending; when that did not repaint the grid since the
    // given paint count, repaints it now. Either way the grid has read and drawn its rows.
    void waitForRepaint(int paintsBefore)
    {
        QCoreApplication::processEvents();
        // Rows not read yet arrive from the database's thread: wait for them, and for the
        // repaint that shows them.
        QElapsedTimer timer;
        timer.start();
        while (m_form->isWorking() && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();
        if (m_counter.paints == paintsBefore)
            grid().viewport()->repaint();
        if (m_counter.paints == paintsBefore)
            fail(QStringLiteral("the grid did not repaint"));
    }

    // Waits for the record set's next rebuild after the given count (an in-place edit reloads
    // once the editor has closed), then for the repaint.
    void waitForRebuild(int rebuildsBefore, int paintsBefore)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_rebuilds == rebuildsBefore && timer.elapsed() < 10000)
            QCoreApplication::processEvents();
        if (m_rebuilds == rebuildsBefore)
            fail(QStringLiteral("the grid did not reload"));
        waitForRepaint(paintsBefore);
    }

    void refresh()
    {
        try {
            m_form->Data1().Refresh();
        } catch (const DataError& error) {
            fail(error.message());
        }
        grid().Refresh();
        settle();
    }

    void setView(const View& view)
    {
        m_form->Data1().setRecordSource(view);
        refresh();
    }

    // Makes the row the current record and scrolls it into sight, as a click on it would.
    void select(int position)
    {
        grid().scrollToRow(position);
        const QModelIndex index = grid().indexOfRecord(position, 0);
        grid().selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
        grid().scrollTo(index);
        settle();
        if (m_form->Data1().model().AbsolutePosition() != position)
            fail(QStringLiteral("could not select row %1").arg(position));
    }

    void settle() { waitForRepaint(m_counter.paints); }

    // Waits until the record set has read the marks that let it seek to a far page.
    void waitForMarks()
    {
        QElapsedTimer timer;
        timer.start();
        while (m_form->Data1().model().isMarkingPositions()) {
            if (timer.elapsed() > 60000)
                fail(QStringLiteral("the record set did not finish its marks"));
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
    }

    // Scrolls the grid so that the row is the top one, as dragging the scroll bar there would.
    void scrollToRow(int row)
    {
        grid().scrollTo(model().index(row, 0), QAbstractItemView::PositionAtTop);
    }

    QString currentValue(const char* column)
    {
        try {
            return m_form->Data1()
                .Recordset()
                .Fields(QString::fromLatin1(column))
                .Value()
                .toString();
        } catch (const DataError& error) {
            fail(error.message());
        }
    }

private:
    std::unique_ptr<Form1> m_form;
    PaintCounter m_counter;
    int m_rebuilds = 0;
};

// A saved row of the people table, to put back after a destructive operation.
struct SavedRow
{
    qint64 rowid;
    QString name;
    QString age;
    QString jop;
};

QList<SavedRow> rowsNamed(const Connection& db, const QString& name)
{
    QList<SavedRow> saved;
    for (const QVariantList& row :
         db.rows("SELECT rowid, Name, Age, Jop FROM Table1 WHERE Name = ? ORDER BY rowid", {name}))
        saved.append({row.at(0).toLongLong(), row.at(1).toString(), row.at(2).toString(),
                      row.at(3).toString()});
    return saved;
}

void putBack(const Connection& db, const QList<SavedRow>& rows)
{
    db.execute("BEGIN");
    for (const SavedRow& row : rows) {
        db.execute("DELETE FROM Table1 WHERE rowid = ?", {row.rowid});
        db.execute("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES (?, ?, ?, ?)",
                   {row.rowid, row.name, row.age, row.jop});
    }
    db.execute("COMMIT");
}

// Undoes "Edit": every value it wrote is one no generated row has, so it maps back exactly.
void undoEdit(const Connection& db, const QString& name, const QString& age, const QString& jop)
{
    db.execute("BEGIN");
    db.execute("UPDATE Table1 SET Name = ? WHERE Name = ?", {name, editedName});
    db.execute("UPDATE Table1 SET Age = ? WHERE Age = ?", {age, editedAge});
    db.execute("UPDATE Table1 SET Jop = ? WHERE Jop = ?", {jop, editedJop});
    db.execute("COMMIT");
}

// The least any grid must read after the data or the view changed: the row count of the view
// and one screenful of rows where the grid shows them, with the program's own statements for the
// view (ProgramStatements).
constexpr int screenful = 30;
const QString dragOperation = QStringLiteral("drag, worst step");
const View sortedView = ViewCommands::sortByNameView();

class SizeRun
{
public:
    SizeRun(int rows, const QString& generatedFile, int repetitions, bool elsewhere)
        : m_rows(rows), m_generated(generatedFile), m_repetitions(repetitions),
          m_elsewhere(elsewhere), m_current(PeopleData::currentPosition(rows)),
          m_currentRowid(m_current + 1), m_person(PeopleData::personAt(m_current, rows))
    {
    }

    int run();

private:
    void copyGenerated(const QString& to) const;
    void openFloor();
    void freshWindow();
    void toBaseline();
    void toSortedTop();
    bool wants(const QString& operation) const;
    void report(const QString& operation, double windowMs, double floorMs);
    // A repaint of the grid as it is, with nothing changed: the median of a few.
    double repaintMs() const;
    void checkNoErrors(const QString& operation);
    void measureMemory();
    void measureFirstOpens();
    void measureOperations();
    void measurePage(int percent);
    void measureDrag();

    int m_rows;
    QString m_generated;
    int m_repetitions;
    // A file made elsewhere: timed are its one-time preparation and the commands on it after.
    bool m_elsewhere;
    int m_current;
    qint64 m_currentRowid;
    PeopleData::Person m_person;
    std::unique_ptr<Window> m_window;
    std::unique_ptr<ProgramStatements> m_sql;
    std::unique_ptr<Connection> m_floor;
    QList<QString> m_errors;
};

void SizeRun::copyGenerated(const QString& to) const
{
    QFile::remove(to);
    QFile::remove(to + QStringLiteral("-journal"));
    if (!QFile::copy(m_generated, to))
        fail(QStringLiteral("cannot copy %1 to %2").arg(m_generated, to));
}

void SizeRun::openFloor()
{
    m_floor = std::make_unique<Connection>(floorFile);
    m_floor->execute("PRAGMA cache_size = -512");
    m_floor->addKeyFunctions();
    m_floor->checkKeysMatchTheFile(5000, *m_sql);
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

void SizeRun::freshWindow()
{
    m_window.reset();
    copyGenerated(programFile);
    m_window = std::make_unique<Window>();
}

// The state every command starts from: the file's own view (as at start-up) with the middle
// "Dana Whitfield" row current and in sight.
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

// The name order just read again, with nothing of it cached, at its first row, once the record
// set has the marks of its positions (read once after the view is first shown).
void SizeRun::toSortedTop()
{
    if (m_window->form().Data1().recordSource() == sortedView)
        m_window->setView(View(QStringLiteral("Table1")));
    m_window->setView(sortedView);
    m_window->grid().scrollToTop();
    m_window->settle();
    m_window->waitForMarks();
}

void SizeRun::checkNoErrors(const QString& operation)
{
    QCoreApplication::processEvents();
    if (!m_errors.isEmpty())
        fail(QStringLiteral("%1 reported: %2").arg(operation, m_errors.join(QStringLiteral("; "))));
}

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
    const double blockedMs = blockedSinceReport.isEmpty() ? -1 : blockedSinceReport.first();
    blockedSinceReport.clear();
    const QString line = figureLine(
        {m_rows, operation, windowMs, floorMs,
         m_elsewhere ? QStringLiteral("elsewhere") : QStringLiteral("program"), blockedMs});
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "  %7d rows  %-18s %10.3f %s  floor %8.3f ms\n", m_rows,
                 operation.toLocal8Bit().constData(), windowMs,
                 operation == idleCpuOperation ? "%" : "ms", floorMs);
}

// The first open and Ctrl+End of this process, with the peak memory after each.
void SizeRun::measureMemory()
{
    MemoryFigure memory;
    memory.rows = m_rows;
    memory.startKb = peakResidentKb();
    QElapsedTimer timer;
    timer.start();
    m_window = std::make_unique<Window>();
    memory.firstOpenMs = elapsedMs(timer);
    memory.openKb = peakResidentKb();

    const int paints = m_window->paints();
    timer.restart();
    QTest::keyClick(&m_window->grid(), Qt::Key_End, Qt::ControlModifier);
    m_window->waitForRepaint(paints);
    memory.firstCtrlEndMs = elapsedMs(timer);
    memory.ctrlEndKb = peakResidentKb();
    if (m_window->grid().recordRow(m_window->grid().currentIndex()) != m_rows - 1)
        fail(QStringLiteral("Ctrl+End did not reach the last row"));
    checkNoErrors(QStringLiteral("first open"));

    // The remaining measurements raise the peak only through the floor's work and copies.
    measureOperations();
    memory.endKb = peakResidentKb();
    const QString line = memoryLine(memory);
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void SizeRun::measureOperations()
{
    const int reps = m_repetitions;
    const auto none = [] {
    };
    const Connection restore(programFile);
    const QList<SavedRow> namedRows = rowsNamed(restore, PeopleData::recurringName);
    if (namedRows.size() != 5)
        fail(QStringLiteral("expected 5 rows named %1").arg(PeopleData::recurringName));
    const Connection& floor = *m_floor;
    const ProgramStatements& sql = *m_sql;
    const auto floorCountAndFirstScreen = [&] {
        floor.read(sql.table.count);
        floor.read(sql.table.page, {screenful, 0});
    };
    const auto floorCountAndScreen = [&] {
        floor.read(sql.table.count);
        floor.read(sql.table.pageFromRowid, {m_currentRowid, screenful});
    };
    // After a change, the program's next statement first makes the changed rows' keys again.
    const auto floorKeysCountAndScreen = [&] {
        floor.bringKeysUpToDate(sql);
        floorCountAndScreen();
    };

    // Opening the file until the grid has painted its first rows.
    if (wants(QStringLiteral("open file"))) {
        const double window = median(
            reps, [&] { m_window.reset(); }, [&] { m_window = std::make_unique<Window>(); }, none);
        std::unique_ptr<Connection> opened;
        const double floorMs = median(
            reps, [&] { opened.reset(); },
            [&] {
                opened = std::make_unique<Connection>(floorFile);
                opened->execute("PRAGMA cache_size = -512");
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
                opened->read(sql.table.page, {screenful, 0});
            },
            none);
        report(QStringLiteral("open file"), window, floorMs);
    }

    // Add: a new name; afterwards the added row is deleted again.
    if (wants(QStringLiteral("Add"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->setField("Text1", PeopleData::newName);
                m_window->setField("Text2", QStringLiteral("27"));
                m_window->setField("Text3", QStringLiteral("Gardener"));
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command1");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != m_rows + 1)
                    fail(QStringLiteral("Add did not add a row"));
                restore.execute("DELETE FROM Table1 WHERE Name = ?", {PeopleData::newName});
                m_window->refresh();
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.execute(sql.add, {PeopleData::newName, QStringLiteral("27"),
                                        QStringLiteral("Gardener")});
                floorKeysCountAndScreen();
            },
            [&] {
                floor.execute("DELETE FROM Table1 WHERE Name = ?", {PeopleData::newName});
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Add"), window, floorMs);
    }

    const auto typeEditedValues = [&] {
        toBaseline();
        m_window->setField("Text1", editedName);
        m_window->setField("Text2", editedAge);
        m_window->setField("Text3", editedJop);
    };

    // Edit: the current record's name, its (common) age and its job, each in every row that
    // has it.
    if (wants(QStringLiteral("Edit (common Age)"))) {
        const double window = median(
            reps, typeEditedValues,
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command2");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->currentValue("Age") != editedAge)
                    fail(QStringLiteral("Edit did not change the current record"));
                undoEdit(restore, m_person.name, m_person.age, m_person.jop);
                m_window->refresh();
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.execute(sql.editName, {editedName, m_person.name});
                floor.bringKeysUpToDate(sql);
                floor.execute(sql.editAge, {editedAge, m_person.age});
                floor.bringKeysUpToDate(sql);
                floor.execute(sql.editJop, {editedJop, m_person.jop});
                floorKeysCountAndScreen();
            },
            [&] {
                undoEdit(floor, m_person.name, m_person.age, m_person.jop);
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Edit (common Age)"), window, floorMs);
    }

    // Edit More: every row with the current record's name (five of them).
    if (wants(QStringLiteral("Edit More"))) {
        const double window = median(
            reps, typeEditedValues,
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command3");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->currentValue("Name") != editedName)
                    fail(QStringLiteral("Edit More did not change the current record"));
                putBack(restore, namedRows);
                m_window->refresh();
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.execute(sql.editMore, {editedName, editedAge, editedJop, m_person.name});
                floorKeysCountAndScreen();
            },
            [&] {
                putBack(floor, namedRows);
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Edit More"), window, floorMs);
    }

    // Delete: every row with the current record's name (five of them), put back afterwards.
    if (wants(QStringLiteral("Delete"))) {
        const double window = median(
            reps, [&] { toBaseline(); },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command4");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != m_rows - 5)
                    fail(QStringLiteral("Delete did not delete five rows"));
                putBack(restore, namedRows);
                m_window->refresh();
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.execute(sql.deleteByName, {m_person.name});
                floorKeysCountAndScreen();
            },
            [&] {
                putBack(floor, namedRows);
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Delete"), window, floorMs);
    }

    // Sort by name, with the middle "Dana Whitfield" row current; the new view starts at its first
    // row, so any grid must read the count and the first screenful in name order.
    if (wants(QStringLiteral("Sort by name"))) {
        const double window = median(
            reps, [&] { toBaseline(); },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command6");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != m_rows ||
                    m_window->form().Data1().model().AbsolutePosition() != 0)
                    fail(QStringLiteral("Sort by name did not start at its first row"));
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.read(sql.sorted.count);
                floor.read(sql.sorted.page, {screenful, 0});
            },
            none);
        report(QStringLiteral("Sort by name"), window, floorMs);
    }

    // Search More: name and age, three matches.
    if (wants(QStringLiteral("Search More"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->setField("Text4", PeopleData::recurringName);
                m_window->setField("Text5", PeopleData::recurringAge);
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command7");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != 3)
                    fail(QStringLiteral("Search More did not find three rows"));
            });
        const double floorMs = median(
            reps, none,
            [&] {
                const QVariantList parameters{PeopleData::recurringName, PeopleData::recurringAge};
                floor.read(sql.searchMore.count, parameters);
                floor.read(sql.searchMore.page, parameters + QVariantList{screenful, 0});
            },
            none);
        report(QStringLiteral("Search More"), window, floorMs);
    }

    const auto floorSearch = [&] {
        floor.read(sql.search.count, {PeopleData::recurringName});
        floor.read(sql.search.page, {PeopleData::recurringName, screenful, 0});
    };

    // Search: a name with five matches.
    if (wants(QStringLiteral("Search"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->setField("Text4", PeopleData::recurringName);
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command8");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != 5)
                    fail(QStringLiteral("Search did not find five rows"));
            });
        const double floorMs = median(reps, none, floorSearch, none);
        report(QStringLiteral("Search"), window, floorMs);
    }

    // Show all, from the search result, with the middle "Dana Whitfield" row current; the new view
    // starts at its first row.
    if (wants(QStringLiteral("Show all"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->setField("Text4", PeopleData::recurringName);
                m_window->click("Command8");
                m_window->settle();
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command9");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != m_rows ||
                    m_window->form().Data1().model().AbsolutePosition() != 0)
                    fail(QStringLiteral("Show all did not start at its first row"));
            });
        const double floorMs = median(reps, none, floorCountAndFirstScreen, none);
        report(QStringLiteral("Show all"), window, floorMs);
    }

    // Delete of one record in the middle of the table: a name only that row has.
    if (wants(QStringLiteral("Delete one"))) {
        const int position = m_current + 1;
        const QList<SavedRow> oneRow =
            rowsNamed(restore, PeopleData::personAt(position, m_rows).name);
        if (oneRow.size() != 1)
            fail(QStringLiteral("expected one row at position %1").arg(position));
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->select(position);
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command4");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != m_rows - 1)
                    fail(QStringLiteral("Delete did not delete the one row"));
                putBack(restore, oneRow);
                m_window->refresh();
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.execute(sql.deleteByName, {oneRow.first().name});
                floorKeysCountAndScreen();
            },
            [&] {
                putBack(floor, oneRow);
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Delete one"), window, floorMs);
    }

    // Pages of the name order: the grid scrolled from the first row to one at 10%, 50% or 90%.
    for (const int percent : {10, 50, 90}) {
        if (wants(QStringLiteral("page at %1%").arg(percent)))
            measurePage(percent);
    }

    if (wants(dragOperation))
        measureDrag();

    // Another program changes five names, then the next Sort by name or Search: the program
    // first makes those rows' keys again.
    const QList<int> changedPositions{m_rows / 20, m_rows / 4, m_rows / 2 + 2, m_rows * 3 / 4,
                                      m_rows * 19 / 20};
    QList<SavedRow> changedRows;
    for (const int position : changedPositions) {
        changedRows += rowsNamed(restore, PeopleData::personAt(position, m_rows).name);
    }
    if (changedRows.size() != changedPositions.size())
        fail(QStringLiteral("expected one row each at the positions to change"));
    const auto changeFiveNames = [&](const Connection& other) {
        other.execute("BEGIN");
        for (const SavedRow& row : changedRows)
            other.execute("UPDATE Table1 SET Name = ? WHERE rowid = ?",
                          {row.name + QStringLiteral(" Changed"), row.rowid});
        other.execute("COMMIT");
    };
    const Connection other(programFile);
    const Connection otherOnFloor(floorFile);
    if (wants(QStringLiteral("Sort, changed rows"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                changeFiveNames(other);
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command6");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != m_rows)
                    fail(QStringLiteral("Sort by name did not show every row"));
                putBack(other, changedRows);
                m_window->refresh();
            });
        const double floorMs = median(
            reps, [&] { changeFiveNames(otherOnFloor); },
            [&] {
                floor.bringKeysUpToDate(sql);
                floor.read(sql.sorted.count);
                floor.read(sql.sorted.page, {screenful, 0});
            },
            [&] {
                putBack(otherOnFloor, changedRows);
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Sort, changed rows"), window, floorMs);
    }
    if (wants(QStringLiteral("Search, changed rows"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->setField("Text4", PeopleData::recurringName);
                changeFiveNames(other);
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command8");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != 5)
                    fail(QStringLiteral("Search did not find five rows"));
                putBack(other, changedRows);
                m_window->refresh();
            });
        const double floorMs = median(
            reps, [&] { changeFiveNames(otherOnFloor); },
            [&] {
                floor.bringKeysUpToDate(sql);
                floorSearch();
            },
            [&] {
                putBack(otherOnFloor, changedRows);
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("Search, changed rows"), window, floorMs);
    }

    // Ctrl+End in the grid, from the first row.
    // A key press on a page that holds a value of a million characters: the current record's
    // job, so that the row moved from holds it.
    if (wants(QStringLiteral("Down, 1 MB value"))) {
        restore.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                        {QString(1000000, u'x'), m_currentRowid});
        m_window->refresh();
        const double window = median(
            reps, [&] { toBaseline(); },
            [&] {
                const int paints = m_window->paints();
                QTest::keyClick(&m_window->grid(), Qt::Key_Down);
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->form().Data1().model().AbsolutePosition() != m_current + 1)
                    fail(QStringLiteral("Down did not move to the next row"));
            });
        report(QStringLiteral("Down, 1 MB value"), window, -1);

        // F2 on that value: the editor opens with all of it.
        const int jopColumn = 2;
        const double editor = median(
            reps,
            [&] {
                toBaseline();
                m_window->grid().scrollToRow(m_current);
                m_window->grid().setCurrentIndex(
                    m_window->grid().indexOfRecord(m_current, jopColumn));
                m_window->settle();
            },
            [&] {
                QTest::keyClick(&m_window->grid(), Qt::Key_F2);
                QCoreApplication::processEvents();
            },
            [&] {
                auto* field = qobject_cast<LongTextEditor*>(QApplication::focusWidget());
                if (!field || field->value().size() != 1000000)
                    fail(QStringLiteral("F2 did not open the whole value"));
                QTest::keyClick(field, Qt::Key_Escape);
                m_window->settle();
            });
        report(QStringLiteral("F2, 1 MB value"), editor, -1);
        restore.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                        {m_person.jop, m_currentRowid});
        m_window->refresh();
    }

    if (wants(QStringLiteral("Ctrl+End"))) {
        const double window = median(
            reps,
            [&] {
                toBaseline();
                m_window->select(0);
                m_window->grid().scrollToTop();
                m_window->settle();
            },
            [&] {
                const int paints = m_window->paints();
                QTest::keyClick(&m_window->grid(), Qt::Key_End, Qt::ControlModifier);
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->grid().recordRow(m_window->grid().currentIndex()) != m_rows - 1)
                    fail(QStringLiteral("Ctrl+End did not reach the last row"));
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.read(sql.table.pageFromEnd, {screenful, 0});
            },
            none);
        report(QStringLiteral("Ctrl+End"), window, floorMs);
    }

    // One in-place edit of the current record's job, through the grid's model, until the
    // reload that follows it has run and the grid has repainted.
    if (wants(QStringLiteral("cell edit"))) {
        const double window = median(
            reps, [&] { toBaseline(); },
            [&] {
                const int paints = m_window->paints();
                const int rebuilds = m_window->rebuilds();
                if (!m_window->model().setData(m_window->model().index(m_current, 2), editedJop))
                    fail(QStringLiteral("the cell edit was refused"));
                m_window->waitForRebuild(rebuilds, paints);
            },
            [&] {
                if (m_window->model().index(m_current, 2).data().toString() != editedJop)
                    fail(QStringLiteral("the cell edit did not show"));
                restore.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                                {m_person.jop, m_currentRowid});
                m_window->refresh();
            });
        const double floorMs = median(
            reps, none,
            [&] {
                floor.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                              {editedJop, m_currentRowid});
                floorKeysCountAndScreen();
            },
            [&] {
                floor.execute("UPDATE Table1 SET Jop = ? WHERE rowid = ?",
                              {m_person.jop, m_currentRowid});
                floor.bringKeysUpToDate(sql);
            });
        report(QStringLiteral("cell edit"), window, floorMs);
    }

    // Another connection's commit of one new row, with the window idle on the file, until the
    // grid has repainted with the new row count: the window notices the commit by itself, from
    // the file's change or its look at the file's commit counter every
    // RecordSource::watchIntervalMs. The row is deleted again, untimed, before the next run.
    if (wants(QStringLiteral("live, commit to repaint"))) {
        const auto waitUntilPainted = [&](int rows) {
            QElapsedTimer waited;
            waited.start();
            while (m_window->paintedRows() != rows) {
                if (waited.elapsed() > 10000)
                    fail(QStringLiteral("the grid did not follow another connection's commit"));
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
        };
        QList<double> times;
        for (int i = 0; i <= reps; ++i) {
            toBaseline();
            // Idle: whatever the last change set off has run its course.
            QTest::qWait(200);
            if (m_window->paintedRows() != m_rows)
                fail(
                    QStringLiteral("the grid does not show %1 rows before the commit").arg(m_rows));
            restore.execute(
                "INSERT INTO Table1 (Name, Age, Jop) VALUES (?, ?, ?)",
                {PeopleData::newName, QStringLiteral("27"), QStringLiteral("Gardener")});
            if (tracing)
                std::fprintf(stderr, "  timed part, repetition %d:\n", i);
            inTimedPart = tracing;
            QElapsedTimer timer;
            timer.start();
            waitUntilPainted(m_rows + 1);
            const double ms = elapsedMs(timer);
            inTimedPart = false;
            if (tracing)
                std::fprintf(stderr, "  end of timed part: %.3f ms\n", ms);
            if (i > 0)
                times.append(ms);
            restore.execute("DELETE FROM Table1 WHERE Name = ?", {PeopleData::newName});
            waitUntilPainted(m_rows);
        }
        report(QStringLiteral("live, commit to repaint"), medianOf(times), -1);
    }

    // The processor time the idle window uses while it follows the file, over 10 s of wall time
    // with the event loop running, as a percentage of one core.
    if (m_rows >= 1000000 && wants(idleCpuOperation)) {
        toBaseline();
        QTest::qWait(1000);
        const double cpuBefore = processCpuMs();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        const double percent = 100.0 * (processCpuMs() - cpuBefore) / elapsedMs(wall);
        report(idleCpuOperation, percent, -1);
    }

    // For reference: a repaint of the grid with nothing changed, the fixed cost in every figure.
    if (wants(QStringLiteral("repaint only"))) {
        const double window = median(
            reps, [&] { toBaseline(); },
            [&] {
                const int paints = m_window->paints();
                m_window->grid().viewport()->update();
                m_window->waitForRepaint(paints);
            },
            none);
        report(QStringLiteral("repaint only"), window, -1);
    }

    // Delete All, each time on a fresh copy of the file, in the window and in the floor.
    if (wants(QStringLiteral("Delete All"))) {
        const double window = median(
            reps,
            [&] {
                freshWindow();
                toBaseline();
            },
            [&] {
                const int paints = m_window->paints();
                m_window->click("Command5");
                m_window->waitForRepaint(paints);
            },
            [&] {
                if (m_window->model().rowCount() != 0)
                    fail(QStringLiteral("Delete All left rows"));
            });
        const QString copy = QStringLiteral("floor-copy.db");
        std::unique_ptr<Connection> copied;
        const double floorMs = median(
            reps,
            [&] {
                copied.reset();
                copyGenerated(copy);
                copied = std::make_unique<Connection>(copy);
                copied->execute("PRAGMA cache_size = -512");
                copied->addKeyFunctions();
            },
            [&] {
                copied->execute(sql.deleteAll);
                copied->bringKeysUpToDate(sql);
                copied->read(sql.table.count);
                copied->read(sql.table.page, {screenful, 0});
            },
            none);
        copied.reset();
        QFile::remove(copy);
        report(QStringLiteral("Delete All"), window, floorMs);
    }
    m_window.reset();
}

void SizeRun::measurePage(int percent)
{
    const int row = int(qint64(m_rows) * percent / 100);
    const QString operation = QStringLiteral("page at %1%").arg(percent);
    const double window = median(
        m_repetitions, [&] { toSortedTop(); },
        [&] {
            const int paints = m_window->paints();
            m_window->scrollToRow(row);
            m_window->waitForRepaint(paints);
        },
        [&] {
            if (m_window->grid().recordRow(m_window->grid().indexAt(QPoint(1, 1))) != row ||
                !m_window->model().index(row, 0).data().isValid())
                fail(QStringLiteral("%1 did not show row %2 at the top").arg(operation).arg(row));
        });
    // The screenful at that place in the name order, read from the nearer end as the grid does.
    const Connection& floor = *m_floor;
    const ProgramStatements& sql = *m_sql;
    const bool fromEnd = m_rows - (row + screenful) < row;
    const double floorMs = median(
        m_repetitions, [] {},
        [&] {
            floor.read(fromEnd ? sql.sorted.pageFromEnd : sql.sorted.page,
                       {screenful, fromEnd ? m_rows - (row + screenful) : row});
        },
        [] {});
    report(operation, window, floorMs);
}

// The scroll thumb dragged from the top of the name order to its end, one step of the scroll bar's
// value at a time, each until the grid has painted the rows there: the worst step and the number
// of steps that took longer than a frame, over the repetitions.
void SizeRun::measureDrag()
{
    constexpr int steps = 60;
    constexpr double frameMs = 16.0;
    QList<double> worst;
    QList<double> slow;
    for (int run = 0; run <= m_repetitions; ++run) {
        toSortedTop();
        QScrollBar& bar = *m_window->grid().verticalScrollBar();
        double worstMs = 0;
        int slowSteps = 0;
        for (int step = 1; step <= steps; ++step) {
            const int value = int(qint64(bar.maximum()) * step / steps);
            QElapsedTimer timer;
            timer.start();
            const int paints = m_window->paints();
            bar.setValue(value);
            m_window->waitForRepaint(paints);
            const double ms = elapsedMs(timer);
            const int top = m_window->grid().recordRow(m_window->grid().indexAt(QPoint(1, 1)));
            if (top < 0 || !m_window->model().index(top, 0).data().isValid())
                fail(QStringLiteral("the drag did not show the rows at step %1").arg(step));
            worstMs = std::max(worstMs, ms);
            if (ms > frameMs)
                ++slowSteps;
        }
        if (run > 0) {
            worst.append(worstMs);
            slow.append(slowSteps);
        }
    }
    report(dragOperation, medianOf(worst), -1);
    report(QStringLiteral("drag, steps over 16 ms"), medianOf(slow), -1);
}

// The first opens of a file made elsewhere, each on a fresh copy, until the window has made its
// keys and painted the grid again; beside them the program's statements that make the keys.
void SizeRun::measureFirstOpens()
{
    const int reps = std::min(m_repetitions, 3);
    const ProgramStatements& sql = *m_sql;
    if (selected(QStringLiteral("first open, keys"))) {
        const double window = median(
            reps,
            [&] {
                m_window.reset();
                copyGenerated(programFile);
            },
            [&] { m_window = std::make_unique<Window>(); }, [] {});
        std::unique_ptr<Connection> opened;
        const double floorMs = median(
            reps,
            [&] {
                opened.reset();
                copyGenerated(floorFile);
            },
            [&] {
                opened = std::make_unique<Connection>(floorFile);
                opened->execute("PRAGMA cache_size = -512");
                opened->addKeyFunctions();
                opened->read("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? "
                             "COLLATE NOCASE",
                             {QStringLiteral("Table1")});
                opened->read(sql.keysCheck.tables);
                opened->buildKeys(sql);
                opened->read(sql.table.count);
                opened->read(sql.table.page, {screenful, 0});
            },
            [] {});
        report(QStringLiteral("first open, keys"), window, floorMs);
    } else {
        copyGenerated(programFile);
        m_window = std::make_unique<Window>();
        Connection build(floorFile);
        build.addKeyFunctions();
        build.buildKeys(sql);
    }
    // The floor's keys are the program's: what the window made is what the floor computes.
    Connection programKeys(programFile);
    programKeys.addKeyFunctions();
    programKeys.checkKeysMatchTheFile(5000, sql);
}

int SizeRun::run()
{
    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    QDir::setCurrent(folder.path());
    ErrorReporter::setInterceptor(
        [this](const DataError& error) { m_errors.append(error.message()); });
    copyGenerated(programFile);
    copyGenerated(floorFile);
    m_sql = std::make_unique<ProgramStatements>(programFile);
    if (m_elsewhere) {
        measureFirstOpens();
        openFloor();
        measureOperations();
    } else {
        openFloor();
        measureMemory();
    }
    m_floor.reset();
    m_sql.reset();
    ErrorReporter::setInterceptor({});
    QDir::setCurrent(QDir::tempPath());
    return 0;
}

} // namespace

int runSize(int rows, const QString& generatedFile, int repetitions, bool elsewhere)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "people_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (tracing) {
        statementTimer.start();
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(installTrace));
    }
    return SizeRun(rows, QFileInfo(generatedFile).absoluteFilePath(), repetitions, elsewhere).run();
}
