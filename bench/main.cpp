// The benchmark program. Without arguments it generates people files of 1,000, 100,000,
// 1,000,000 and 10,000,000 rows as the program makes them (the largest made once and kept in the
// user's cache folder, see CachedPeopleFile), and one of 1,000,000 rows as another program would
// (no keys), and runs each in a child process of its own (this program, re-executed with --size
// or --elsewhere-size), so that each one's peak memory is measured alone; then it prints the
// table of figures.
//
// Beside each file of the program's, the people executable's start-up on it is timed against a
// bare window's (--startup-runs each, 0 for none).
//
//   people_bench [--sizes 1000,100000,1000000,10000000] [--hundred-million]
//                [--elsewhere ROWS] [--repetitions N]
//                [--startup-runs N] [--screen-reader-runs N] [--startup-only]
//                [--startup-platform NAME] [--csv ROWS]
//   people_bench --server 1000,1000000 [--repetitions N]   (the same on a PostgreSQL server)
//   people_bench --server-load [SECONDS]          (20 windows at once on one server database)
//   people_bench --menu ROWS       (the grid menu's Copy all rows and exports, in the window)
//   people_bench --page-growth [SIZES]   (what a page of rows costs SQLite itself at each size)
//   people_bench --generate ROWS FILE             (only writes a file of the program's)
//   people_bench --generate-elsewhere ROWS FILE   (only writes a file made elsewhere)
//   people_bench --upkeep ROWS [PROGRAM]   (the keys' upkeep after another program's commit)
//
// --csv times the CSV export and import of a file of the program's of that many rows (1,000,000
// unless told, 0 for none) beside the sqlite3 tool's.
//
// --startup-only times only the start-up on each size (no window runs, no file made elsewhere),
// for a quick look at it. --startup-platform starts both programs on another Qt platform than
// offscreen, such as xcb on a display (under xvfb-run, or dist/with-screen-reader-bus to have
// Qt's accessibility on as a screen reader would).
//
// --screen-reader-runs (3 unless told, 0 for none) times the first row of each file of the
// program's as a screen reader reads it, over AT-SPI from another process, beside the form floor.
#include "CachedPeopleFile.h"
#include "CsvTimings.h"
#include "MenuTimings.h"
#include "PageGrowth.h"
#include "PeopleData.h"
#include "Report.h"
#include "ScreenReaderRun.h"
#include "ServerLoadRun.h"
#include "ServerRun.h"
#include "Startup.h"
#include "UpkeepRun.h"
#include "WindowRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Repetitions per operation when none are given: fewer on the larger tables, whose restores
// between repetitions take longer.
int defaultRepetitions(int rows)
{
    return rows <= 10000 ? 21 : rows <= 200000 ? 11 : 7;
}

// Runs one file in a child process and collects its figures. False when the run failed.
bool runChild(const char* mode, int rows, const QString& path, int repetitions,
              QList<Figure>& figures, QList<MemoryFigure>& memory)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(mode), QString::number(rows), path,
                 QString::number(repetitions > 0 ? repetitions : defaultRepetitions(rows))});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        std::fprintf(stderr, "people_bench: the run of %d rows failed\n", rows);
        return false;
    }
    const QStringList lines =
        QString::fromLocal8Bit(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines)
        parseLine(line, figures, memory);
    return true;
}

// What to run beside the window runs: the start-up measurement, and whether the window runs too.
struct StartupChoice
{
    int runs = 5;
    QString platform = QStringLiteral("offscreen");
    bool windowRuns = true;
    // Starts of the program read by a screen reader over AT-SPI, in another process.
    int screenReaderRuns = 3;
};

void measureCsv(int rows, const QString& path, int repetitions, QList<Figure>& figures)
{
    CsvTimings csv(repetitions > 0 ? repetitions : defaultRepetitions(rows));
    figures += csv.onFile(rows, path);
}

int runAllSizes(const QList<int>& sizes, int elsewhereRows, int csvRows, int repetitions,
                const StartupChoice& startup)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "people_bench: cannot create a temporary folder\n");
        return 2;
    }
    QList<Figure> figures;
    QList<MemoryFigure> memory;
    QStringList startupTimeline;
    for (const int rows : sizes) {
        const QString path = folder.filePath(QStringLiteral("people-%1.db").arg(rows));
        QElapsedTimer timer;
        timer.start();
        if (rows >= CachedPeopleFile::keptFrom)
            CachedPeopleFile::copyTo(path, rows);
        else
            PeopleData::generate(path, rows);
        std::fprintf(stderr, "generated %d rows with the program's keys in %.1f s\n", rows,
                     double(timer.elapsed()) / 1e3);
        if (startup.windowRuns && !runChild("--size", rows, path, repetitions, figures, memory))
            return 1;
        if (startup.runs > 0)
            measureStartup(rows, path, startup.runs, startup.platform, figures, startupTimeline);
        if (startup.screenReaderRuns > 0)
            measureScreenReaderFirstRow(rows, path, startup.screenReaderRuns, figures);
        if (startup.windowRuns && rows == csvRows)
            measureCsv(rows, path, repetitions, figures);
        QFile::remove(path);
    }
    if (startup.windowRuns && csvRows > 0 && !sizes.contains(csvRows)) {
        const QString path = folder.filePath(QStringLiteral("csv-%1.db").arg(csvRows));
        PeopleData::generate(path, csvRows);
        measureCsv(csvRows, path, repetitions, figures);
        QFile::remove(path);
    }
    if (startup.windowRuns && elsewhereRows > 0) {
        const QString path = folder.filePath(QStringLiteral("elsewhere-%1.db").arg(elsewhereRows));
        QElapsedTimer timer;
        timer.start();
        PeopleData::generate(path, elsewhereRows, PeopleData::Origin::Elsewhere);
        std::fprintf(stderr, "generated %d rows made elsewhere in %.1f s\n", elsewhereRows,
                     double(timer.elapsed()) / 1e3);
        if (!runChild("--elsewhere-size", elsewhereRows, path, repetitions, figures, memory))
            return 1;
        QFile::remove(path);
    }
    printReport(figures, memory);
    for (const QString& line : std::as_const(startupTimeline))
        std::printf("%s\n", line.toLocal8Bit().constData());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && (std::strcmp(argv[1], "--generate") == 0 ||
                      std::strcmp(argv[1], "--generate-elsewhere") == 0)) {
        // Only writes a file, for looking at it or profiling the program on it.
        const QCoreApplication app(argc, argv);
        PeopleData::generate(QString::fromLocal8Bit(argv[3]), std::stoi(argv[2]),
                             std::strcmp(argv[1], "--generate") == 0
                                 ? PeopleData::Origin::Program
                                 : PeopleData::Origin::Elsewhere);
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--upkeep") == 0) {
        const QCoreApplication app(argc, argv);
        return measureUpkeep(std::stoi(argv[2]), argc == 4 ? QString::fromLocal8Bit(argv[3])
                                                           : QStringLiteral(PEOPLE_PROGRAM));
    }
    if (argc >= 2 && std::strcmp(argv[1], "--page-growth") == 0) {
        const QCoreApplication app(argc, argv);
        QList<int> sizes{1000, 10000000};
        if (argc >= 3) {
            sizes.clear();
            for (const QString& size : QString::fromLocal8Bit(argv[2]).split(u','))
                sizes.append(size.toInt());
        }
        return PageGrowth::run(sizes);
    }
    if (argc == 3 && std::strcmp(argv[1], "--menu") == 0)
        return MenuTimings::run(std::stoi(argv[2]));
    if (argc >= 2 && std::strcmp(argv[1], "--server-load") == 0)
        return runServerLoad(20, argc >= 3 ? std::stoi(argv[2]) : 60);
    if (argc >= 3 && std::strcmp(argv[1], "--server") == 0) {
        QList<int> sizes;
        for (const QString& size : QString::fromLocal8Bit(argv[2]).split(u','))
            sizes.append(size.toInt());
        const int repetitions =
            argc == 5 && std::strcmp(argv[3], "--repetitions") == 0 ? std::stoi(argv[4]) : 7;
        return runServer(sizes, repetitions);
    }
    if (argc == 5 &&
        (std::strcmp(argv[1], "--size") == 0 || std::strcmp(argv[1], "--elsewhere-size") == 0))
        return runSize(std::stoi(argv[2]), QString::fromLocal8Bit(argv[3]), std::stoi(argv[4]),
                       std::strcmp(argv[1], "--elsewhere-size") == 0);

    QCoreApplication app(argc, argv);
    QList<int> sizes{1000, 100000, 1000000, 10000000};
    int elsewhereRows = 1000000;
    int csvRows = 1000000;
    int repetitions = 0;
    StartupChoice startup;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == u"--sizes" && i + 1 < arguments.size()) {
            sizes.clear();
            for (const QString& size : arguments.at(++i).split(u','))
                sizes.append(size.toInt());
        } else if (argument == u"--elsewhere" && i + 1 < arguments.size()) {
            elsewhereRows = arguments.at(++i).toInt();
        } else if (argument == u"--csv" && i + 1 < arguments.size()) {
            csvRows = arguments.at(++i).toInt();
        } else if (argument == u"--startup-runs" && i + 1 < arguments.size()) {
            startup.runs = arguments.at(++i).toInt();
        } else if (argument == u"--screen-reader-runs" && i + 1 < arguments.size()) {
            startup.screenReaderRuns = arguments.at(++i).toInt();
        } else if (argument == u"--repetitions" && i + 1 < arguments.size()) {
            repetitions = arguments.at(++i).toInt();
        } else if (argument == u"--hundred-million") {
            sizes.append(100000000);
        } else if (argument == u"--startup-only") {
            startup.windowRuns = false;
        } else if (argument == u"--startup-platform" && i + 1 < arguments.size()) {
            startup.platform = arguments.at(++i);
        } else {
            std::fprintf(stderr, "usage: people_bench [--sizes 1000,100000,1000000,10000000] "
                                 "[--hundred-million] "
                                 "[--elsewhere ROWS, 0 for none] [--repetitions N] "
                                 "[--startup-runs N] [--screen-reader-runs N] [--startup-only] "
                                 "[--startup-platform NAME] [--csv ROWS, 0 for none]\n");
            return 2;
        }
    }
    return runAllSizes(sizes, elsewhereRows, csvRows, repetitions, startup);
}
