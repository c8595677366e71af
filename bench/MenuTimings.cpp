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
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPrintDialog>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A whole view's work may take minutes on a slow machine; it never takes this long.
constexpr int longestMs = 30 * 60 * 1000;
// The print dialog shows at once; a dialog not there by then never comes.
constexpr int dialogMs = 60 * 1000;

struct Entry
{
    const char* action;
    const char* file;
    // What answers the entry's question for a file: the interceptor that tests use, or the
    // dialog the user sees, whose opening is then measured on its own and whose closing is part
    // of the entry's figures.
    enum class Through { Interceptor, FileDialog, PrintDialog };
    Through through = Through::Interceptor;
    const char* name = action;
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

template <typename Dialog> Dialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Picks the entry and waits for its dialog; the dialog, to be told the file and accepted. Its
// opening is a dialog's, not the command's, and is measured on its own.
template <typename Dialog> Dialog& openDialog(BenchWindow& window, const char* action, Run& opening)
{
    BlockedMeter blocked;
    QElapsedTimer timer;
    blocked.start();
    timer.start();
    actionOf(window, action).trigger();
    Dialog* dialog = nullptr;
    while (!(dialog = shownDialog<Dialog>()) && timer.elapsed() < dialogMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::processEvents();
    opening.ms = RepeatedTiming::elapsedMs(timer);
    blocked.stop();
    opening.blockedMs = blocked.worstMs();
    opening.blockedCpuMs = blocked.worstCpuMs();
    if (!dialog)
        stopRun(QStringLiteral("the dialog of %1 did not open").arg(QString::fromLatin1(action)));
    return *dialog;
}

void setToPrintTo(QPrintDialog& dialog, const QString& path)
{
    auto* destinations = dialog.findChild<QComboBox*>(QStringLiteral("printers"));
    auto* fileName = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
    if (!destinations || !fileName || destinations->count() == 0)
        stopRun(QStringLiteral("the print dialog offers no file to print to"));
    // The file is the last destination the dialog offers.
    destinations->setCurrentIndex(destinations->count() - 1);
    fileName->setText(path);
}

Run measure(BenchWindow& window, const Entry& entry, const QString& folder, Run& dialogOpening)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(entry.file));
    QDialog* dialog = nullptr;
    // A file that is there would have a dialog ask whether to replace it, and would not tell
    // whether this run wrote it.
    if (entry.through != Entry::Through::Interceptor)
        QFile::remove(path);
    switch (entry.through) {
    case Entry::Through::Interceptor:
        FileChooser::setInterceptor([path](FileChooser::Purpose) { return path; });
        break;
    case Entry::Through::FileDialog: {
        auto& files = openDialog<QFileDialog>(window, entry.action, dialogOpening);
        // Typed into its field, as the user does.
        auto* name = files.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            stopRun(QStringLiteral("the file dialog has no field for the file's name"));
        files.setDirectory(folder);
        name->setText(QString::fromLatin1(entry.file));
        dialog = &files;
        break;
    }
    case Entry::Through::PrintDialog: {
        auto& printing = openDialog<QPrintDialog>(window, entry.action, dialogOpening);
        setToPrintTo(printing, path);
        dialog = &printing;
        break;
    }
    }
    Run run;
    BlockedMeter blocked;
    QElapsedTimer timer;
    blocked.start();
    timer.start();
    // A dialog is accepted as its button does; without one, the entry itself is picked.
    if (dialog)
        dialog->accept();
    else
        actionOf(window, entry.action).trigger();
    run.ended = waitUntilIdle(window, timer);
    run.ms = RepeatedTiming::elapsedMs(timer);
    blocked.stop();
    if (entry.through != Entry::Through::Interceptor && !QFile::exists(path))
        stopRun(QStringLiteral("%1 wrote no %2").arg(QString::fromLatin1(entry.name), path));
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

void report(int rows, const QString& name, const QList<Run>& runs)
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
    std::printf("%9d  file       %-32s %4lld %14.1f %12.1f %9.1f %9.1f %12.1f%s\n", rows,
                qPrintable(name), static_cast<long long>(runs.size()),
                RepeatedTiming::medianOf(times), runs.first().blockedMs,
                RepeatedTiming::medianOf(blocked), worst.blockedMs, worst.blockedCpuMs,
                ended ? "" : "  (did not end)");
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
    std::printf("     rows  engine     menu entry                       runs  to its end ms   "
                "blocked ms: first    median     worst   its CPU ms\n");
    using Through = Entry::Through;
    for (const Entry& entry : {
             Entry{"copyAllRows", ""},
             Entry{"exportCsv", "view.csv"},
             Entry{"exportCsv", "dialog.csv", Through::FileDialog, "exportCsv, file dialog"},
             Entry{"exportPdf", "view.pdf"},
             Entry{"exportPdf", "dialog.pdf", Through::FileDialog, "exportPdf, file dialog"},
             Entry{"print", "printed.pdf", Through::PrintDialog, "print to a PDF file"},
         }) {
        if (!only.isEmpty() && only != QLatin1String(entry.name))
            continue;
        QList<Run> measured;
        QList<Run> dialogOpenings;
        for (int i = 0; i < runs; ++i) {
            Run dialogOpening;
            measured.append(measure(window, entry, folder.path(), dialogOpening));
            dialogOpenings.append(dialogOpening);
        }
        const QString entryName = QString::fromLatin1(entry.name);
        if (entry.through != Through::Interceptor)
            report(rows, entryName + QStringLiteral(", opening"), dialogOpenings);
        report(rows, entryName, measured);
    }
    return 0;
}
