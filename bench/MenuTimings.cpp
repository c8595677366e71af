#include "MenuTimings.h"

#include "BenchWindow.h"
#include "BlockedMeter.h"
#include "FileChooser.h"
#include "Form1.h"
#include "GridMenu.h"
#include "PeopleData.h"
#include "RepeatedTiming.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// A whole view's work may take minutes on a slow machine; it never takes this long.
constexpr int longestMs = 30 * 60 * 1000;

struct Entry
{
    const char* action;
    const char* file;
};

void measure(BenchWindow& window, const Entry& entry, const QString& folder, int rows)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(entry.file));
    FileChooser::setInterceptor([path](FileChooser::Purpose) { return path; });
    auto* action = window.form().findChild<GridMenu*>()->menu().findChild<QAction*>(
        QString::fromLatin1(entry.action));
    BlockedMeter blocked;
    QElapsedTimer timer;
    blocked.start();
    timer.start();
    action->trigger();
    // The command starts in its turn; then it runs until the window is idle again.
    QTest::qWait(1);
    const bool ended = QTest::qWaitFor([&window] { return !window.form().isWorking(); }, longestMs);
    const double ms = RepeatedTiming::elapsedMs(timer);
    blocked.stop();
    FileChooser::setInterceptor({});
    std::printf("%9d  file       %-22s %12.1f %18.1f%s\n", rows, entry.action, ms,
                blocked.worstMs(), ended ? "" : "  (did not end)");
    std::fflush(stdout);
}

} // namespace

int MenuTimings::run(int rows)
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
    std::printf(
        "     rows  engine     menu entry              to its end ms   longest blocked ms\n");
    for (const Entry& entry :
         {Entry{"copyAllRows", ""}, Entry{"exportCsv", "view.csv"}, Entry{"exportPdf", "view.pdf"}})
        measure(window, entry, folder.path(), rows);
    return 0;
}
