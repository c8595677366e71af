/*
 * Times the people program writing and reading a CSV file, and sqlite3 or psql doing the same
 * work, and gives both medians of each operation as a Figure. onFile and onServer are the entry
 * points; each exports first and then imports the exported.csv which that export left in the
 * temporary folder. The measurements go through median, which repeats timedRun, and are followed
 * by a count of lines or rows. A failure found at any stage ends the whole process through fail
 * instead of being returned.
 */
#include "CsvTimings.h"

#include "PostgresServer.h"
#include "RepeatedTiming.h"
#include "Sqlite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

[[noreturn]] void fail(const QString& why)
{
    std::fprintf(stderr, "people_bench: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

QString tool(const QString& name, const QStringList& otherPlaces = {})
{
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    const QString elsewhere = QStandardPaths::findExecutable(name, otherPlaces);
    if (elsewhere.isEmpty())
        fail(QStringLiteral("%1 is not installed").arg(name));
    return elsewhere;
}

QString sqlite3Tool()
{
    return tool(QStringLiteral("sqlite3"));
}

QString psqlTool()
{
    return tool(QStringLiteral("psql"), {QStringLiteral("/usr/lib/postgresql/15/bin")});
}

// Runs the program to its end; the time from its start, in ms. A failed run ends the benchmark
// with what the program said.
double timedRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // -1 waits without a time limit. A program that cannot be started makes waitForFinished return
    // false, and a crash is caught by the exit status, since the exit code means something only
    // after a normal exit.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail(QStringLiteral("%1 %2 failed: %3")
                 .arg(program, arguments.join(u' '),
                      QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    return RepeatedTiming::elapsedMs(timer);
}

// The median of the timed runs after one that warms the caches; prepare is not timed.
double median(int repetitions, const std::function<void()>& prepare,
              const std::function<double()>& timed)
{
    QList<double> times;
    // Runs repetitions + 1 times: with 5 repetitions, i goes from 0 to 5 and the times of i = 1 to
    // 5 are kept. prepare comes before the warming run too.
    for (int i = 0; i <= repetitions; ++i) {
        prepare();
        const double ms = timed();
        if (i > 0)
            times.append(ms);
    }
    return RepeatedTiming::medianOf(times);
}

qint64 linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    // Reads at most 1 MiB at a time, so a large export is not held in memory whole. Counting '\n'
    // gives the same number for LF and CRLF line ends.
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.read(1 << 20).count('\n');
    return lines;
}

// The export wrote a header line and every row.
void checkExported(const QString& path, int rows)
{
    // 1000 rows must give 1001 lines. This holds only while no value contains a line break, since
    // one inside quotes would be counted as well.
    if (linesOf(path) != rows + 1)
        fail(QStringLiteral("%1 does not hold a header and %2 rows").arg(path).arg(rows));
}

void report(const Figure& figure)
{
    std::fprintf(stderr, "  %7d rows  %-18s %10.3f ms  floor %8.3f ms\n", figure.rows,
                 figure.operation.toLocal8Bit().constData(), figure.medianMs, figure.floorMs);
}

// -X keeps the user's psqlrc from changing the run, and ON_ERROR_STOP is there so that a failed
// command shows in the exit code timedRun checks. -c takes either SQL or a single backslash
// command, so the two cannot be mixed in command.
QStringList psqlArguments(const QString& conninfo, const QString& command)
{
    return {QStringLiteral("-X"), QStringLiteral("-q"),
            QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-d"), conninfo,
            QStringLiteral("-c"), command};
}

} // namespace

CsvTimings::CsvTimings(int repetitions) : m_repetitions(repetitions)
{
    if (!m_folder.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
}

QString CsvTimings::pathOf(const char* name) const
{
    return m_folder.filePath(QString::fromLatin1(name));
}

QList<Figure> CsvTimings::onFile(int rows, const QString& peopleFile)
{
    // The elements of a braced list are evaluated from left to right, so the export has written
    // exported.csv before the import reads it.
    return {fileExport(rows, peopleFile), fileImport(rows)};
}

// The whole table in rowid order with a header line, beside sqlite3's .mode csv of the same
// columns.
Figure CsvTimings::fileExport(int rows, const QString& peopleFile)
{
    const QString file = pathOf("people.db");
    QFile::remove(file);
    if (!QFile::copy(peopleFile, file))
        fail(QStringLiteral("cannot copy %1").arg(peopleFile));
    const QString exported = pathOf("exported.csv");
    const QString floorExported = pathOf("floor-exported.csv");
    // The old file goes before each run, so what checkExported finds below was written by the last
    // run and not by an earlier one.
    const double window = median(
        m_repetitions, [&] { QFile::remove(exported); },
        [&] {
            return timedRun(QStringLiteral(PEOPLE_PROGRAM),
                            {QStringLiteral("--export"), exported, file});
        });
    checkExported(exported, rows);
    const double floorMs = median(
        m_repetitions, [&] { QFile::remove(floorExported); },
        [&] {
            // sqlite3 carries out the arguments after the file name in order, so the settings must
            // stand before the SELECT. The tool is looked up before timedRun starts its timer,
            // which keeps the search out of the figure.
            return timedRun(sqlite3Tool(),
                            {QStringLiteral("-batch"), file, QStringLiteral(".headers on"),
                             QStringLiteral(".mode csv"),
                             QStringLiteral(".output ") + floorExported,
                             QStringLiteral("SELECT Name, Age, Jop FROM Table1 ORDER BY rowid;")});
        });
    checkExported(floorExported, rows);
    QFile::remove(file);
    QFile::remove(floorExported);
    const Figure figure{rows, exportOperation, window, floorMs};
    report(figure);
    return figure;
}

// The exported file into a new file, beside sqlite3's .import into the same table made new.
Figure CsvTimings::fileImport(int rows)
{
    const QString exported = pathOf("exported.csv");
    const QString file = pathOf("imported.db");
    const auto removeFile = [&] {
        QFile::remove(file);
        // SQLite would take a journal left beside a new file of the same name for an unfinished
        // transaction and try to roll it back.
        QFile::remove(file + QStringLiteral("-journal"));
    };
    // The file is removed before each run and not after it, so that of the last run is still there
    // to be counted.
    const auto checkImported = [&] {
        if (Connection(file).rows("SELECT count(*) FROM Table1").value(0).value(0).toInt() != rows)
            fail(QStringLiteral("the import into %1 did not add %2 rows").arg(file).arg(rows));
    };
    const double window = median(m_repetitions, removeFile, [&] {
        return timedRun(QStringLiteral(PEOPLE_PROGRAM),
                        {QStringLiteral("--import"), exported, file});
    });
    checkImported();
    const double floorMs = median(m_repetitions, removeFile, [&] {
        // The table exists by the time .import runs, so the header line would be taken as a row;
        // --skip 1 leaves it out. Without it, 1000 rows would become 1001 and checkImported would
        // end the benchmark.
        return timedRun(
            sqlite3Tool(),
            {QStringLiteral("-batch"), file,
             QStringLiteral("CREATE TABLE Table1 (Name TEXT, Age TEXT, Jop TEXT);"),
             QStringLiteral(".import --csv --skip 1 ") + exported + QStringLiteral(" Table1")});
    });
    checkImported();
    removeFile();
    const Figure figure{rows, importOperation, window, floorMs};
    report(figure);
    return figure;
}

// The rows are computed from i alone, so the same count gives the same table: i = 1234 gets the
// age 1234 % 90 = 64 and the job 'Jop 234'. No value holds a comma, quote or line break, which
// keeps one line per row in the exported file.
QList<Figure> CsvTimings::onServer(PostgresServer& server, int rows)
{
    QString error;
    const QString database = server.createDatabase(&error);
    if (database.isEmpty())
        fail(error);
    // Made as another program would: a plain table, then the rows.
    if (!server.psql(database,
                     QStringLiteral("CREATE TABLE table1 (name text, age text, jop text); "
                                    "INSERT INTO table1 SELECT initcap(substr(md5(i::text), 1, "
                                    "8)), (i % 90)::text, 'Jop ' || (i % 1000) FROM "
                                    "generate_series(1, %1) AS i; ANALYZE table1;")
                         .arg(rows),
                     nullptr, &error))
        fail(error);
    const QString conninfo = server.connectionString(database);
    return {serverExport(rows, conninfo), serverImport(server, database, rows)};
}

// The whole table in the order of its rows' identities, beside psql's \copy of the same rows in
// the same order. The program's first export also makes what it keeps beside the table.
Figure CsvTimings::serverExport(int rows, const QString& conninfo)
{
    const QString exported = pathOf("exported.csv");
    const QString floorExported = pathOf("floor-exported.csv");
    // These runs must come before psql's: the floor orders by people_id, a column that the CREATE
    // TABLE in onServer does not have. The first run is the warming one, so what the program makes
    // then is not in the median.
    const double window = median(
        m_repetitions, [&] { QFile::remove(exported); },
        [&] {
            return timedRun(QStringLiteral(PEOPLE_PROGRAM), {QStringLiteral("--connect"), conninfo,
                                                             QStringLiteral("--export"), exported});
        });
    checkExported(exported, rows);
    const double floorMs = median(
        m_repetitions, [&] { QFile::remove(floorExported); },
        [&] {
            return timedRun(
                psqlTool(),
                psqlArguments(conninfo, QStringLiteral("\\copy (SELECT name, age, jop FROM "
                                                       "table1 ORDER BY people_id) TO '%1' "
                                                       "WITH (FORMAT csv, HEADER)")
                                            .arg(floorExported)));
        });
    checkExported(floorExported, rows);
    QFile::remove(floorExported);
    const Figure figure{rows, exportOperation, window, floorMs};
    report(figure);
    return figure;
}

// The exported file into the emptied table, beside psql's \copy into it.
Figure CsvTimings::serverImport(PostgresServer& server, const QString& database, int rows)
{
    const QString exported = pathOf("exported.csv");
    const QString conninfo = server.connectionString(database);
    QString error;
    // TRUNCATE keeps the table itself, so each run fills the one the export has already worked on,
    // not a new one.
    const auto emptyTable = [&] {
        if (!server.psql(database, QStringLiteral("TRUNCATE table1"), nullptr, &error))
            fail(error);
    };
    const auto checkImported = [&] {
        QStringList counted;
        if (!server.psql(database, QStringLiteral("SELECT count(*) FROM table1"), &counted, &error))
            fail(error);
        if (counted.value(0).toInt() != rows)
            fail(QStringLiteral("the import did not add %1 rows").arg(rows));
    };
    const double window = median(m_repetitions, emptyTable, [&] {
        return timedRun(QStringLiteral(PEOPLE_PROGRAM), {QStringLiteral("--connect"), conninfo,
                                                         QStringLiteral("--import"), exported});
    });
    checkImported();
    const double floorMs = median(m_repetitions, emptyTable, [&] {
        return timedRun(psqlTool(),
                        psqlArguments(conninfo, QStringLiteral("\\copy table1 (name, age, jop) "
                                                               "FROM '%1' WITH (FORMAT csv, "
                                                               "HEADER)")
                                                    .arg(exported)));
    });
    checkImported();
    QFile::remove(exported);
    const Figure figure{rows, importOperation, window, floorMs};
    report(figure);
    return figure;
}
