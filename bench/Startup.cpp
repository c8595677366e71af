/*
 * Times how long the program takes from process start to each start-up stage, beside two floor
 * programs run the same way. Each start is a child process with the probe library preloaded; the
 * probe writes its stage times to a marks file and ends the child at idle, and the file is then
 * read back and set against the time taken just before the start. The starts of all three programs
 * share one temporary folder holding a copy of the prepared file. The medians per stage become the
 * figures and the timeline. A start that fails or shows no readable row ends the whole benchmark.
 */
#include "Startup.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The stages the probe reports, in the order a start-up reaches them.
const QStringList stages{QStringLiteral("libraries loaded"),
                         QStringLiteral("application object"),
                         QStringLiteral("first widget"),
                         QStringLiteral("window shown"),
                         QStringLiteral("window exposed"),
                         QStringLiteral("first paint"),
                         QStringLiteral("first row painted"),
                         QStringLiteral("first row readable"),
                         QStringLiteral("idle")};

// Must stay on CLOCK_MONOTONIC, the clock the probe stamps its marks with: it is common to all
// processes of the system, so a mark from the child can be subtracted from a time taken here.
qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "people_bench: %s\n", message.toLocal8Bit().constData());
    std::exit(3);
}

// One start of the program in the folder: each stage's time in ms since just before the start.
QHash<QString, double> startOnce(const QString& program, const QString& folder,
                                 const QString& platform)
{
    const QString marksFile = QDir(folder).filePath(QStringLiteral("startup-marks.txt"));
    // The marks file has the same name for every start, so one left behind by the previous start
    // could otherwise be read as this one's.
    QFile::remove(marksFile);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PEOPLE_STARTUP_PROBE));
    environment.insert(QStringLiteral("PEOPLE_STARTUP_MARKS"), marksFile);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    // Lets the probe's own message through when it cannot read the painted row.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // Taken before the process is created, so that creating it and loading its libraries count
    // too.
    const qint64 start = monotonicNs();
    process.start(program, {});
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        fail(QStringLiteral("%1 did not reach an idle grid within two minutes").arg(program));
    }
    QFile marks(marksFile);
    if (!marks.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1 reported no start-up stages").arg(program));
    QHash<QString, double> times;
    for (const QByteArray& line : marks.readAll().split('\n')) {
        // With start at 5000000000 ns, a mark for idle at 5250000000 gives 250 ms. The empty piece
        // after the last newline has one part and is skipped.
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() == 3 && parts.at(0) == "MARK")
            times.insert(QString::fromUtf8(parts.at(1)),
                         double(parts.at(2).toLongLong() - start) / 1e6);
    }
    // The child's exit code is not looked at; a start the probe gave up on is caught here, since
    // it then never wrote this stage.
    if (!times.contains(QStringLiteral("first row readable")))
        fail(QStringLiteral("%1 showed no readable grid row").arg(program));
    return times;
}

// Takes a copy because it sorts. The values 3, 1, 2 give 2; 1, 2, 3, 10 give 2.5; no values give
// -1.
double medianOf(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Runs that did not report the stage are left out of its median, and a stage no run reported comes
// out as -1.
double medianStage(const QList<QHash<QString, double>>& runs, const QString& stage)
{
    QList<double> values;
    for (const QHash<QString, double>& run : runs) {
        if (run.contains(stage))
            values.append(run.value(stage));
    }
    return medianOf(values);
}

} // namespace

void measureStartup(int rows, const QString& preparedFile, int runs, const QString& platform,
                    QList<Figure>& figures, QStringList& timeline)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    const QString file = QDir(folder.path()).filePath(QStringLiteral("Simple.Mdb"));
    if (!QFile::copy(preparedFile, file))
        fail(QStringLiteral("cannot copy %1").arg(preparedFile));
    const QString program = QStringLiteral(PEOPLE_PROGRAM);
    const QString bare = QStringLiteral(PEOPLE_BARE_WINDOW);
    const QString form = QStringLiteral(PEOPLE_FORM_FLOOR);
    // One start of each first, to have the libraries and the file in the page cache; then the
    // three in turn, so that all see the same machine.
    startOnce(program, folder.path(), platform);
    startOnce(bare, folder.path(), platform);
    startOnce(form, folder.path(), platform);
    QList<QHash<QString, double>> programRuns;
    QList<QHash<QString, double>> bareRuns;
    QList<QHash<QString, double>> formRuns;
    for (int i = 0; i < runs; ++i) {
        programRuns.append(startOnce(program, folder.path(), platform));
        bareRuns.append(startOnce(bare, folder.path(), platform));
        formRuns.append(startOnce(form, folder.path(), platform));
    }
    const QString firstRow = QStringLiteral("first row readable");
    const QString idle = QStringLiteral("idle");
    figures.append({rows, QStringLiteral("start-up, first row"), medianStage(programRuns, firstRow),
                    medianStage(bareRuns, firstRow)});
    figures.append({rows, QStringLiteral("start-up, idle"), medianStage(programRuns, idle),
                    medianStage(bareRuns, idle)});
    // Against the window's own controls with no data: what the data adds to the first row.
    figures.append({rows, QStringLiteral("first row, form floor"),
                    medianStage(programRuns, firstRow), medianStage(formRuns, firstRow)});
    timeline.append(QStringLiteral("Start-up of people on %1 rows beside the bare window and the "
                                   "form floor (%2), median ms since the process was started "
                                   "(%3 runs each):")
                        .arg(rows)
                        .arg(platform)
                        .arg(runs));
    for (const QString& stage : stages) {
        timeline.append(QStringLiteral("  %1  %2  %3  %4")
                            .arg(stage, -20)
                            .arg(medianStage(programRuns, stage), 9, 'f', 2)
                            .arg(medianStage(bareRuns, stage), 9, 'f', 2)
                            .arg(medianStage(formRuns, stage), 9, 'f', 2));
    }
    // The first-row figure is the third from the end, as two more were appended after it; counting
    // from the end also holds when the caller's list already had figures. Another figure appended
    // above would shift both lines.
    std::fprintf(stderr, "  %7d rows  start-up, first row %10.3f ms  bare window %8.3f ms\n", rows,
                 figures.at(figures.size() - 3).medianMs, figures.at(figures.size() - 3).floorMs);
    std::fprintf(stderr, "  %7d rows  start-up, first row %10.3f ms  form floor  %8.3f ms\n", rows,
                 figures.last().medianMs, figures.last().floorMs);
}
