#include "MenuTimings.h"

#include "BenchWindow.h"
#include "BlockedMeter.h"
#include "FileChooser.h"
#include "Form1.h"
#include "GridMenu.h"
#include "PeopleData.h"
#include "RepeatedTiming.h"
#include "RunFailure.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// A whole view's work may take minutes on a slow machine; it never takes this long.
constexpr int longestMs = 30 * 60 * 1000;
// The print dialog shows at once; a dialog not there by then never comes.
constexpr int dialogMs = 60 * 1000;

struct Entry
{
    const char* action;
    const char* file;
    // Through the print dialog, told to print to the file, rather than a file dialog.
    bool printDialog = false;
};

struct Run
{
    double ms = 0;
    double blockedMs = 0;
    double blockedCpuMs = 0;
    bool ended = true;
};

// Lets the window handle its events until it is idle again, as its own event loop would: the
// loop waits for the next event and sleeps no longer (the meter's timer keeps it turning), so
// that every gap the meter notes is the window's own.
bool waitUntilIdle(BenchWindow& window, const QElapsedTimer& since)
{
    QCoreApplication::processEvents();
    while (window.form().isWorking()) {
        if (since.elapsed() > longestMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QAction& actionOf(BenchWindow& window, const char* name)
{
    auto* action =
        window.form().findChild<GridMenu*>()->menu().findChild<QAction*>(QString::fromLatin1(name));
    if (!action)
        stopRun(QStringLiteral("the grid's menu has no %1").arg(QString::fromLatin1(name)));
    return *action;
}

QPrintDialog* shownPrintDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QPrintDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Picks the entry, opens its print dialog and sets it to print to the file; the dialog, to be
// accepted. Its opening is a dialog's, not the print's, and is measured on its own.
QPrintDialog& openPrintDialog(BenchWindow& window, const char* action, const QString& path,
                              Run& opening)
{
    BlockedMeter blocked;
    QElapsedTimer timer;
    blocked.start();
    timer.start();
    actionOf(window, action).trigger();
    QPrintDialog* dialog = nullptr;
    while (!(dialog = shownPrintDialog()) && timer.elapsed() < dialogMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    opening.ms = RepeatedTiming::elapsedMs(timer);
    blocked.stop();
    opening.blockedMs = blocked.worstMs();
    opening.blockedCpuMs = blocked.worstCpuMs();
    if (!dialog)
        stopRun(QStringLiteral("the print dialog did not open"));
    auto* destinations = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
    auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    if (!destinations || !fileName || destinations->count() == 0)
        stopRun(QStringLiteral("the print dialog offers no file to print to"));
    // The file is the last destination the dialog offers.
    destinations->setCurrentIndex(destinations->count() - 1);
    fileName->setText(path);
    return *dialog;
}

Run measure(BenchWindow& window, const Entry& entry, const QString& folder, Run& dialogOpening)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(entry.file));
    FileChooser::setInterceptor([path](FileChooser::Purpose) { return path; });
    std::function<void()> pick = [&window, &entry] {
        actionOf(window, entry.action).trigger();
    };
    if (entry.printDialog) {
        QPrintDialog& dialog = openPrintDialog(window, entry.action, path, dialogOpening);
        pick = [&dialog] {
            dialog.accept();
        };
    }
    Run run;
    BlockedMeter blocked;
    QElapsedTimer timer;
    blocked.start();
    timer.start();
    pick();
    run.ended = waitUntilIdle(window, timer);
    run.ms = RepeatedTiming::elapsedMs(timer);
    blocked.stop();
    FileChooser::setInterceptor({});
    run.blockedMs = blocked.worstMs();
    run.blockedCpuMs = blocked.worstCpuMs();
    return run;
}

const Run& worstOf(const QList<Run>& runs)
{
    return *std::max_element(runs.begin(), runs.end(), [](const Run& one, const Run& other) {
        return one.blockedMs < other.blockedMs;
    });
}

void report(int rows, const char* name, const QList<Run>& runs)
{
    QList<double> times;
    QList<double> blocked;
    bool ended = true;
    for (const Run& run : runs) {
        times.append(run.ms);
        blocked.append(run.blockedMs);
        ended = ended && run.ended;
    }
    const Run& worst = worstOf(runs);
    std::printf("%9d  file       %-20s %4lld %14.1f %12.1f %9.1f %9.1f %12.1f%s\n", rows, name,
                static_cast<long long>(runs.size()), RepeatedTiming::medianOf(times),
                runs.first().blockedMs, RepeatedTiming::medianOf(blocked), worst.blockedMs,
                worst.blockedCpuMs, ended ? "" : "  (did not end)");
    std::fflush(stdout);
}

} // namespace

int MenuTimings::run(int rows, int runs)
{
    int argc = 1;
    char name[] = "people_bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    PeopleData::generate(folder.filePath(QStringLiteral("Simple.Mdb")), rows);
    QDir::setCurrent(folder.path());
    BenchWindow window;
    if (runs <= 0)
        runs = rows <= 100000 ? 7 : 3;
    // With PEOPLE_BENCH_ONLY set to an entry's name, only that entry runs.
    const QString only = qEnvironmentVariable("PEOPLE_BENCH_ONLY");
    std::printf("     rows  engine     menu entry           runs  to its end ms   blocked ms: "
                "first    median     worst   its CPU ms\n");
    for (const Entry& entry :
         {Entry{"copyAllRows", ""}, Entry{"exportCsv", "view.csv"}, Entry{"exportPdf", "view.pdf"},
          Entry{"print", "printed.pdf", true}}) {
        if (!only.isEmpty() && only != QLatin1String(entry.action))
            continue;
        QList<Run> measured;
        QList<Run> dialogOpenings;
        for (int i = 0; i < runs; ++i) {
            Run dialogOpening;
            measured.append(measure(window, entry, folder.path(), dialogOpening));
            dialogOpenings.append(dialogOpening);
        }
        if (entry.printDialog)
            report(rows, "print dialog opens", dialogOpenings);
        report(rows, entry.action, measured);
    }
    return 0;
}
