/*
 * Times the program's window on a PostgreSQL database and, as the floor, the same statements sent
 * through a bare libpq connection. For each size runOneSize makes a database, fills the table,
 * opens the window and presses its buttons, adding one Row for each operation measured. Window and
 * floor work on the same table, so what one writes the other meets later, and the order of the
 * measurements matters. runServer prints the table once all sizes are done; a failed step ends the
 * process before that.
 */
#include "ServerRun.h"

#include "AnyRowPress.h"
#include "CsvTimings.h"
#include "DBGrid.h"
#include "Database.h"
#include "Form1.h"
#include "MaintenanceCommands.h"
#include "PostgresEngine.h"
#include "PostgresServer.h"
#include "Recordset.h"
#include "ViewCommands.h"
#include "ViewQuery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The name of five rows that runOneSize adds to every table. Generated names are eight hexadecimal
// characters, so none of them equals it.
const QString searchedName = QStringLiteral("Search Target");

// Ends the whole run, not only the current size: the rows already measured are then not printed.
[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "people_bench: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

// Takes the list by value because it sorts it. Five times give the one at index 2, four give the
// mean of those at 1 and 2. The list must not be empty, so median() needs at least one repetition.
double medianOf(QList<double> times)
{
    std::sort(times.begin(), times.end());
    const qsizetype n = times.size();
    return n % 2 ? times.at(n / 2) : (times.at(n / 2 - 1) + times.at(n / 2)) / 2;
}

// The median of the timed part over the repetitions, after one that warms the caches.
double median(int repetitions, const std::function<void()>& prepare,
              const std::function<void()>& timed)
{
    QList<double> times;
    // Counts from 0 up to and including repetitions: 5 repetitions run everything six times, and
    // run 0 is dropped.
    for (int i = 0; i <= repetitions; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        timed();
        if (i > 0)
            times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    return medianOf(times);
}

// With PEOPLE_BENCH_ONLY set to operations' names, separated by "|", only those are measured
// (the first open always), for a run on a table that takes long to make.
bool selected(const QString& operation)
{
    // Names are compared whole: "Add|Search" selects Add and Search but not Search More.
    const QString only = qEnvironmentVariable("PEOPLE_BENCH_ONLY");
    return only.isEmpty() || only.split(u'|').contains(operation);
}

// The floor's own connection, through libpq alone.
class Client
{
public:
    // PQfinish is the pointer's deleter because a connection that failed must be released like one
    // that succeeded.
    explicit Client(const QString& conninfo)
        : m_connection(PQconnectdb(conninfo.toUtf8().constData()), &PQfinish)
    {
        if (PQstatus(m_connection.get()) != CONNECTION_OK)
            fail(QString::fromUtf8(PQerrorMessage(m_connection.get())));
    }

    // Runs a program's statement as its engine sends it, reading every row.
    void run(const QString& statement, const QVariantList& values = {})
    {
        // The program's own engine turns the statement and its values into what goes to the
        // server, so the floor sends the same text as the program.
        const PostgresEngine::ServerStatement sent =
            PostgresEngine::serverStatement(statement, values);
        // Owns the bytes that the pointers in data lead to, so it must outlive the PQexecParams
        // call.
        std::vector<QByteArray> texts;
        std::vector<const char*> data;
        for (const QVariant& value : sent.values)
            texts.push_back(value.toString().toUtf8());
        // An invalid QVariant becomes a null pointer, which libpq sends as SQL NULL; an empty
        // string remains an empty string.
        for (qsizetype i = 0; i < sent.values.size(); ++i)
            data.push_back(sent.values.at(i).isValid() ? texts[size_t(i)].constData() : nullptr);
        // With no parameter types given the server infers them. Missing lengths and formats mean
        // that parameters go as text, and the final 0 asks for results as text.
        PGresult* result = PQexecParams(m_connection.get(), sent.text.constData(), int(data.size()),
                                        nullptr, data.data(), nullptr, nullptr, 0);
        // Kept now because PQclear below frees the result. The error message belongs to the
        // connection and can still be read afterwards.
        const ExecStatusType status = PQresultStatus(result);
        for (int row = 0; row < PQntuples(result); ++row)
            for (int column = 0; column < PQnfields(result); ++column)
                PQgetvalue(result, row, column);
        PQclear(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(QStringLiteral("the floor's statement failed: %1 (%2)")
                     .arg(QString::fromUtf8(PQerrorMessage(m_connection.get())),
                          QString::fromUtf8(sent.text)));
    }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> m_connection;
};

// A view's count and first screenful (or last, read from the end), as any grid reads them.
struct ViewFloor
{
    // The count takes the view's parameters alone; the page takes them followed by a limit and an
    // offset.
    QString count;
    QString page;
    QVariantList parameters;
};

// Asks the program's ViewQuery for the statements instead of spelling them out here, so a change
// in how the program reads a view reaches the floor as well. With fromEnd the page's offset counts
// from the last row.
ViewFloor floorOf(const Database& database, const View& view, bool fromEnd = false)
{
    const ViewQuery query = ViewQuery::of(view, database);
    return {query.countStatement(), query.pageStatement(fromEnd), query.parameters()};
}

void readView(Client& client, const ViewFloor& view)
{
    client.run(view.count, view.parameters);
    // The limit and offset must come after the view's own parameters, in this order.
    client.run(view.page, view.parameters + QVariantList{Recordset::pageSize, 0});
}

// One line of the final table; a negative floorMs means that the operation has no floor.
struct Row
{
    int rows;
    QString operation;
    double ms;
    double floorMs;
};

// Drives a Form1 as a user would, through its buttons, fields and keys. Every step that can change
// the grid ends in repaint(), so a timed click includes reading the rows and drawing them, not
// just starting the work.
class ServerWindow
{
public:
    // Since, when given, times how long until the window is on the screen.
    explicit ServerWindow(const StartupSettings& settings, const QElapsedTimer* since = nullptr)
        : m_form(std::make_unique<Form1>(settings))
    {
        m_form->show();
        if (!QTest::qWaitForWindowExposed(m_form.get()))
            fail(QStringLiteral("the window was not shown"));
        // Taken before the wait in repaint() below, so it covers showing the window but not the
        // work that goes on after it is shown.
        if (since)
            m_exposedMs = double(since->nsecsElapsed()) / 1e6;
        if (m_form->startupFailure())
            fail(m_form->startupFailure()->message());
        repaint();
    }

    Form1& form() { return *m_form; }
    double exposedMs() const { return m_exposedMs; }
    // The name must be the object name of a line edit in the form, since the pointer found is used
    // at once. Typing alone does not wait or repaint.
    void type(const char* name, const QString& text)
    {
        m_form->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
    }
    // Clicks, and lets the grid read and draw its rows.
    void click(const char* name)
    {
        m_form->findChild<QPushButton*>(QString::fromLatin1(name))->click();
        repaint();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QTest::keyClick(&m_form->DBGrid1(), key, modifiers);
        repaint();
    }
    // Waits until the view's position marks are read, as they are a moment after it is shown.
    void waitForMarks()
    {
        // Gives up after 60 seconds without failing the run. WaitForMoreEvents lets the thread
        // sleep between events instead of spinning.
        QElapsedTimer waited;
        waited.start();
        while (m_form->Data1().model().isMarkingPositions() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    void scrollTo(int row)
    {
        // Puts the row at the top of the grid, so that the rows drawn start where the floor's page
        // starts.
        DBGrid& grid = m_form->DBGrid1();
        grid.scrollTo(grid.model()->index(row, 0), QAbstractItemView::PositionAtTop);
        repaint();
    }
    void selectFirstRow()
    {
        m_form->Data1().Recordset().setCurrentRow(0);
        repaint();
    }
    // Lets the window finish what it does, rows that arrive from the database's thread among it,
    // then repaints the grid.
    void repaint()
    {
        // Events already queued run first, as they may start the very work that the loop then
        // waits for.
        QCoreApplication::processEvents();
        QElapsedTimer waited;
        waited.start();
        while (m_form->isWorkingForTheUser() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Handles what was posted while the work was ending, before the grid is drawn.
        QCoreApplication::processEvents();
        // repaint() draws at once, where update() would only queue the drawing and leave it
        // outside the timed part.
        m_form->DBGrid1().viewport()->repaint();
    }

private:
    std::unique_ptr<Form1> m_form;
    double m_exposedMs = -1;
};

// Measures every operation at one table size, in a database of its own. The measurements share
// that table: the rows that the floor of Add inserts, for example, are still there for Edit More
// and Delete.
void runOneSize(PostgresServer& server, int rows, int repetitions, QList<Row>& report)
{
    QString error;
    const QString database = server.createDatabase(&error);
    if (database.isEmpty())
        fail(error);
    StartupSettings settings;
    settings.connect = server.connectionString(database);
    settings.place = database;
    Client client(settings.connect);
    // Made as another program would: a plain table, then the rows.
    client.run(QStringLiteral("CREATE TABLE table1 (name text, age text, jop text)"));
    // Five rows fewer than asked for, because the searched ones follow: 1,000 rows are 995
    // generated and 5 named. Ages run from 0 to 89 and jobs from 0 to 999, so row 1234 has age 64
    // and "Jop 234".
    client.run(QStringLiteral("INSERT INTO table1 SELECT initcap(substr(md5(i::text), 1, 8)), "
                              "(i % 90)::text, 'Jop ' || (i % 1000) FROM generate_series(1, ?) "
                              "AS i"),
               {rows - 5});
    client.run(QStringLiteral("INSERT INTO table1 SELECT ?, '30', 'Cook' FROM generate_series(1, "
                              "5)"),
               {searchedName});
    // Gives the planner statistics on the new rows; otherwise its plans would rest on guesses
    // until the server analyzed the table by itself.
    client.run(QStringLiteral("ANALYZE table1"));

    QElapsedTimer first;
    first.start();
    // The table is still plain here, so this opening includes what the program adds to it, which
    // later openings find done. Two figures come from one timer: when the window appeared, and
    // when the constructor had finished waiting.
    auto window = std::make_unique<ServerWindow>(settings, &first);
    report.append({rows, QStringLiteral("first open, window shown"), window->exposedMs(), -1});
    report.append(
        {rows, QStringLiteral("first open, additions"), double(first.nsecsElapsed()) / 1e6, -1});
    // A connection of the program's own kind that is asked only for statement texts; the floors
    // run them through client.
    const std::unique_ptr<Database> program = Database::openServer(settings.connect);
    program->trackChangesTo(QStringLiteral("Table1"));

    // Times the window's part for all repetitions and then the floor's. The floor gets an empty
    // preparation, so it must be repeatable as it stands. An operation that is not selected adds
    // no row to the report.
    const auto measure = [&](const QString& operation, const std::function<void()>& prepare,
                             const std::function<void()>& timed,
                             const std::function<void()>& floor) {
        if (!selected(operation))
            return;
        const double ms = median(repetitions, prepare, timed);
        const double floorMs = floor ? median(
                                           repetitions, [] {}, floor)
                                     : -1;
        report.append({rows, operation, ms, floorMs});
        std::fprintf(stderr, "%8d  %-24s %10.3f %10.3f\n", rows, qPrintable(operation), ms,
                     floorMs);
    };

    const ViewFloor table = floorOf(*program, View(QStringLiteral("Table1")));
    // The floor of opening connects too, and sets what the program sets for its session.
    measure(
        QStringLiteral("open"), [&] { window.reset(); },
        [&] { window = std::make_unique<ServerWindow>(settings); },
        [&] {
            // The connection closes when this function returns, so closing it falls within the
            // floor's time. The window's side closes its old window in the untimed preparation.
            Client opened(settings.connect);
            opened.run(QStringLiteral("SET statement_timeout = 10000"));
            opened.run(QStringLiteral("LISTEN people_changes"));
            readView(opened, table);
        });

    // Command6 is Sort by name and Command9 is Show all. Each is pressed in the other's
    // preparation, so every timed click really changes the view.
    const ViewFloor sorted = floorOf(*program, ViewCommands::sortByNameView());
    measure(
        QStringLiteral("Sort by name"), [&] { window->click("Command9"); },
        [&] { window->click("Command6"); }, [&] { readView(client, sorted); });
    const ViewFloor sortedEnd = floorOf(*program, ViewCommands::sortByNameView(), true);
    measure(
        QStringLiteral("Ctrl+End"),
        [&] {
            // Every repetition starts at the top of the sorted view, so that the key has the whole
            // way to go. The floor reads the last page alone, without a count.
            window->click("Command6");
            window->key(Qt::Key_Home, Qt::ControlModifier);
        },
        [&] { window->key(Qt::Key_End, Qt::ControlModifier); },
        [&] {
            client.run(sortedEnd.page, QVariantList{Recordset::pageSize, 0});
        });
    // Half way down the name order, read from the nearer end as the grid does.
    const int middle = rows / 2;
    // True when fewer rows lie after the page than before it. With 1,000,000 rows, 500,000 less
    // one page lie after it and 500,000 before, so the page is read from the end and the offset
    // below skips only the rows after it.
    const bool fromEnd = rows - (middle + Recordset::pageSize) < middle;
    const ViewFloor sortedNear = floorOf(*program, ViewCommands::sortByNameView(), fromEnd);
    measure(
        QStringLiteral("page at 50%"),
        [&] {
            // Showing all and sorting again puts the view back at its start before each scroll.
            // Waiting for the marks keeps their reading out of the timed part.
            window->click("Command9");
            window->click("Command6");
            window->waitForMarks();
        },
        [&] { window->scrollTo(middle); },
        [&] {
            client.run(sortedNear.page,
                       QVariantList{Recordset::pageSize,
                                    fromEnd ? rows - (middle + Recordset::pageSize) : middle});
        });
    // Another client changes five names (and back again); the next Sort by name counts anew.
    int flip = 0;
    measure(
        QStringLiteral("Sort, changed rows"),
        [&] {
            window->click("Command9");
            // What changes is jop, and the growing counter makes every update write a new value:
            // "Jop 1", then "Jop 2". The column people_id is not in the CREATE TABLE above, so
            // this step relies on the program having opened the table first.
            client.run(QStringLiteral("UPDATE table1 SET jop = ? WHERE people_id IN (SELECT "
                                      "people_id FROM table1 ORDER BY people_id LIMIT 5)"),
                       {QStringLiteral("Jop %1").arg(++flip)});
            // The window hears of it before the click, as when the user clicks a moment later.
            QTest::qWait(5);
            // Handles the notice of the change now, so that this does not count as part of the
            // click.
            QCoreApplication::processEvents();
        },
        [&] { window->click("Command6"); }, [&] { readView(client, sorted); });

    const ViewFloor all = floorOf(*program, ViewCommands::showAllView());
    measure(
        QStringLiteral("Show all"), [&] { window->click("Command6"); },
        [&] { window->click("Command9"); }, [&] { readView(client, all); });

    // The search value is bound as a parameter of the view, so floorOf needs the name here and
    // readView needs nothing more.
    const ViewFloor search = floorOf(*program, ViewCommands::searchView(searchedName));
    measure(
        QStringLiteral("Search"),
        [&] {
            window->click("Command9");
            window->type("Text4", searchedName);
        },
        [&] { window->click("Command8"); }, [&] { readView(client, search); });
    const ViewFloor searchMore =
        floorOf(*program, ViewCommands::searchMoreView(searchedName, QStringLiteral("30")));
    // All five rows inserted under the searched name have age 30, so the second condition does not
    // remove any of them.
    measure(
        QStringLiteral("Search More"),
        [&] {
            window->click("Command9");
            window->type("Text4", searchedName);
            window->type("Text5", QStringLiteral("30"));
        },
        [&] { window->click("Command7"); }, [&] { readView(client, searchMore); });

    // The commands on a handful of rows, under the search that shows them.
    const auto underSearch = [&] {
        // The order matters: the search shows the rows, one of them becomes current, and only then
        // are the fields filled, so that selecting a row cannot replace the values the command is
        // to use.
        window->type("Text4", searchedName);
        window->click("Command8");
        window->selectFirstRow();
        window->type("Text1", searchedName);
        window->type("Text2", QStringLiteral("30"));
        window->type("Text3", QStringLiteral("Cook"));
    };
    measure(
        QStringLiteral("Add"), underSearch, [&] { window->click("Command1"); },
        [&] {
            // The floor's row is named Other, so the searched view read next does not grow from
            // one repetition to the next.
            client.run(program->statementOf(MaintenanceCommands::addChange(anyRowPress())),
                       {QStringLiteral("Other"), QStringLiteral("1"), QStringLiteral("Vet")});
            readView(client, search);
        });
    measure(
        QStringLiteral("Edit More"), underSearch, [&] { window->click("Command3"); },
        [&] {
            // Binds the three new values and then the name to match. They are the values the rows
            // already have, so the statement can run again and again with nothing to put back.
            client.run(program->statementOf(MaintenanceCommands::editMoreChange(anyRowPress())),
                       {searchedName, QStringLiteral("30"), QStringLiteral("Cook"), searchedName});
            readView(client, search);
        });
    const QString doomed = QStringLiteral("Delete Me");
    // Each repetition deletes these five rows, so both the window's part and the floor need them
    // inserted anew.
    const auto addDoomed = [&] {
        client.run(QStringLiteral("INSERT INTO table1 (name, age, jop) SELECT ?, '1', 'x' FROM "
                                  "generate_series(1, 5)"),
                   {doomed});
    };
    const ViewFloor doomedView = floorOf(*program, ViewCommands::searchView(doomed));
    measure(
        QStringLiteral("Delete"),
        [&] {
            addDoomed();
            window->type("Text4", doomed);
            window->click("Command8");
            window->selectFirstRow();
        },
        [&] { window->click("Command4"); }, {});
    // Without this return, a run that skipped Delete would store the floor below in the row of
    // some other operation, or in an empty report.
    if (!selected(QStringLiteral("Delete")))
        return;
    // The floor of Delete runs apart, with its rows put back before each repetition.
    const double deleteFloor = median(repetitions, addDoomed, [&] {
        // Deletes through the program's own statement and then reads the view that is left, as the
        // window does after the click.
        client.run(program->statementOf(MaintenanceCommands::deleteChange(anyRowPress())),
                   {doomed});
        readView(client, doomedView);
    });
    // The last row is the one measure() has just added for Delete. Its progress line on standard
    // error has already shown -1 as the floor.
    report.last().floorMs = deleteFloor;
}

} // namespace

int runServer(const QList<int>& sizes, int repetitions)
{
    // Kept in local variables because QApplication refers to them for its whole life.
    int argc = 1;
    char name[] = "people_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    PostgresServer server;
    QString error;
    if (!server.start(&error))
        fail(QStringLiteral("the PostgreSQL server could not be started: ") + error);
    QList<Row> report;
    // One object serves all sizes, with the same number of repetitions as the other operations.
    CsvTimings csv(repetitions);
    for (const int rows : sizes) {
        runOneSize(server, rows, repetitions, report);
        // Selecting either of the two CSV operations is enough to start the CSV measurements.
        if (!selected(CsvTimings::exportOperation) && !selected(CsvTimings::importOperation))
            continue;
        for (const Figure& figure : csv.onServer(server, rows))
            report.append({figure.rows, figure.operation, figure.medianMs, figure.floorMs});
    }
    std::printf("     rows  engine     operation                   median ms    floor ms     "
                "ratio\n");
    for (const Row& row : std::as_const(report)) {
        // Without a floor there is no ratio, so both columns show a dash.
        if (row.floorMs < 0)
            std::printf("%9d  server     %-24s %12.3f %11s %9s\n", row.rows,
                        row.operation.toLocal8Bit().constData(), row.ms, "-", "-");
        else
            std::printf("%9d  server     %-24s %12.3f %11.3f %9.1f\n", row.rows,
                        row.operation.toLocal8Bit().constData(), row.ms, row.floorMs,
                        row.ms / row.floorMs);
    }
    std::printf("Targets at the largest size: every operation above under 50 ms, the CSV export "
                "and import within 2x of psql's \\copy.\n");
    // max_element gives the end iterator for an empty list, which must not be read.
    const int largest = sizes.isEmpty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    for (const Row& row : std::as_const(report)) {
        const bool csvRow = row.operation == CsvTimings::exportOperation ||
                            row.operation == CsvTimings::importOperation;
        // Rows without a floor, such as the first openings, are held to no target. The CSV
        // operations are judged by ratio and the others by time alone: 30 ms over a floor of 5 ms
        // passes, while an export of 900 ms over a floor of 400 ms is listed.
        if (row.rows == largest && row.floorMs >= 0 &&
            (csvRow ? row.ms > 2 * row.floorMs : row.ms >= 50))
            std::printf("  missed: %d rows, %s: %.1f ms\n", row.rows,
                        row.operation.toLocal8Bit().constData(), row.ms);
    }
    // Missed targets are only printed and do not change the exit code.
    return 0;
}
