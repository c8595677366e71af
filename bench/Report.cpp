/*
 * Carries figures as tab-separated lines from a size's process to its parent and turns the
 * collected figures into the printed report. figureLine and memoryLine write exactly the fields
 * that parseLine takes apart by position, so a field added, removed or moved on one side must
 * change on the other too. printReport then goes over the lists several times: first for the
 * tables, then once for each kind of target. Misses gather in one list as finished sentences and
 * are printed last, so a missed target changes the text and nothing else.
 */
#include "Report.h"

#include "ScreenReaderRun.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Operations that change or select a handful of rows: under 50 ms at 1,000,000 rows and growing
// at most 3x from 1,000 rows. The others are held to their floor ratio only.
const QStringList handfulOperations{
    QStringLiteral("open file"),   QStringLiteral("Add"),          QStringLiteral("Edit More"),
    QStringLiteral("Delete"),      QStringLiteral("Sort by name"), QStringLiteral("Search More"),
    QStringLiteral("Search"),      QStringLiteral("Show all"),     QStringLiteral("Ctrl+End"),
    QStringLiteral("cell edit"),   QStringLiteral("Delete one"),   QStringLiteral("page at 10%"),
    QStringLiteral("page at 50%"), QStringLiteral("page at 90%")};
// On a file made elsewhere: the one-time preparation of its keys, and the commands after it.
const QStringList elsewhereOperations{
    QStringLiteral("Sort by name"), QStringLiteral("Search"),    QStringLiteral("Search More"),
    QStringLiteral("Delete"),       QStringLiteral("Edit More"), QStringLiteral("page at 50%")};
// Held only against the "first open, keys" figure of files made elsewhere; a median of exactly
// this many ms still meets it.
constexpr double firstOpenMsTarget = 5000.0;
// After another program changed a handful of rows, the next command may take this much longer
// than without the change.
constexpr double changedRowsExtraMsTarget = 5.0;

// The ratio for an operation that has no ratio of its own in ratioTargetOf.
constexpr double floorRatioTarget = 2.0;
// The window's thread is never kept from its events longer than one frame.
constexpr double blockedMsTarget = 16.0;
// The program shows its first row at most this much later than its own window's controls over a
// one-row table and no database, started beside it (the form floor). Beside the bare window with
// only a grid, its start-up is held to the floors' ratio as any other figure.
const QString startupOperation = QStringLiteral("first row, form floor");
// With a form floor of 200 ms the first row may take up to 260 ms.
constexpr double startupRatioTarget = 1.3;

// Applies to the program's own files at the largest size only, but to files made elsewhere at
// every size measured.
constexpr double largeTableMsTarget = 50.0;
// Compares the largest size with the smallest: an operation that takes 4 ms on the smallest table
// may take 12 ms on the largest.
constexpr double growthTarget = 3.0;
// 10,240 kB, allowed as the difference between the largest and the smallest size's peaks, not as a
// limit on either peak.
constexpr qint64 memoryTargetKb = 10 * 1024;
// The idle window, following the file, uses less than this share of one core.
constexpr double idleCpuPercentTarget = 1.0;

// Keeping the old values for undo adds at most half a command's own time.
constexpr double keptRatioTarget = 1.5;

// Picks how many times its floor a figure may take. With a floor of 10 ms, a median of 16 ms
// misses the target for a command kept for undo (15 ms) and meets the ordinary one (20 ms).
double ratioTargetOf(const Figure& figure)
{
    // Matched by the end of the name, so one rule covers every command measured this way, whatever
    // stands before the comma.
    if (figure.operation.endsWith(QStringLiteral(", kept for undo")))
        return keptRatioTarget;
    // A screen reader's first row is a start-up too, measured beside the same form floor, so it
    // shares the start-up ratio.
    if (figure.operation == screenReaderFirstRowOperation)
        return startupRatioTarget;
    return figure.operation == startupOperation ? startupRatioTarget : floorRatioTarget;
}

// Writes one line in the terminal's own encoding.
void print(const QString& text)
{
    // The converted bytes are a temporary that lives until the end of this statement, which is
    // long enough for fputs.
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

// Negative values mark what was not measured and print as a dash; zero is a real value and prints
// as 0.000.
QString ms(double value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 3);
}

// Gives the first figure in list order that matches on all three, or null, which callers must test
// because a run need not have measured every operation. The pointer leads into the caller's list
// and holds only as long as that list is left unchanged. Without a file argument only figures of
// the program's own files are found.
const Figure* find(const QList<Figure>& figures, int rows, const QString& operation,
                   const QString& file = QStringLiteral("program"))
{
    for (const Figure& figure : figures) {
        if (figure.rows == rows && figure.operation == operation && figure.file == file)
            return &figure;
    }
    return nullptr;
}

} // namespace

QString figureLine(const Figure& figure)
{
    return QStringLiteral("FIGURE\t%1\t%2\t%3\t%4\t%5\t%6")
        .arg(figure.rows)
        .arg(figure.operation)
        .arg(figure.medianMs, 0, 'g', 10)
        .arg(figure.floorMs, 0, 'g', 10)
        .arg(figure.file)
        .arg(figure.blockedMs, 0, 'g', 10);
}

// Follows the member order of MemoryFigure, since parseLine fills that struct by position.
QString memoryLine(const MemoryFigure& memory)
{
    return QStringLiteral("MEMORY\t%1\t%2\t%3\t%4\t%5\t%6\t%7")
        .arg(memory.rows)
        .arg(memory.startKb)
        .arg(memory.openKb)
        .arg(memory.ctrlEndKb)
        .arg(memory.endKb)
        .arg(memory.firstOpenMs, 0, 'g', 10)
        .arg(memory.firstCtrlEndMs, 0, 'g', 10);
}

void parseLine(const QString& line, QList<Figure>& figures, QList<MemoryFigure>& memory)
{
    // Trimming takes off the line end, which would otherwise stay attached to the last number.
    const QStringList parts = line.trimmed().split(u'\t');
    // The tag and six fields make seven parts. Testing the count first also means that the at()
    // calls below stay within the list, and that a line cut short is passed over rather than half
    // read.
    if (parts.size() == 7 && parts.at(0) == u"FIGURE") {
        figures.append({parts.at(1).toInt(), parts.at(2), parts.at(3).toDouble(),
                        parts.at(4).toDouble(), parts.at(5), parts.at(6).toDouble()});
    } else if (parts.size() == 8 && parts.at(0) == u"MEMORY") {
        memory.append({parts.at(1).toInt(), parts.at(2).toLongLong(), parts.at(3).toLongLong(),
                       parts.at(4).toLongLong(), parts.at(5).toLongLong(), parts.at(6).toDouble(),
                       parts.at(7).toDouble()});
    }
}

void printReport(const QList<Figure>& figures, const QList<MemoryFigure>& memory)
{
    print(QString());
    // A positive width pads on the left and a negative one on the right, so numbers line up right
    // and names left. The rows below repeat these widths and must change with them.
    print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
              .arg(QStringLiteral("rows"), 9)
              .arg(QStringLiteral("file"), -9)
              .arg(QStringLiteral("operation"), -24)
              .arg(QStringLiteral("median ms"), 11)
              .arg(QStringLiteral("floor ms"), 10)
              .arg(QStringLiteral("ratio"), 8)
              .arg(QStringLiteral("blocked ms"), 11));
    for (const Figure& figure : figures) {
        // Only a positive floor gives a ratio: -1 means there is none, and 0 would divide by zero.
        // A median of 3 ms over a floor of 2 ms shows as 1.5.
        const QString ratio = figure.floorMs > 0
                                  ? QString::number(figure.medianMs / figure.floorMs, 'f', 1)
                                  : QStringLiteral("-");
        // The idle figure goes around ms() because its number is a percentage and needs its sign.
        print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                  .arg(figure.rows, 9)
                  .arg(figure.file, -9)
                  .arg(figure.operation, -24)
                  .arg(figure.operation == idleCpuOperation
                           ? QString::number(figure.medianMs, 'f', 3) + u'%'
                           : ms(figure.medianMs),
                       11)
                  .arg(ms(figure.floorMs), 10)
                  .arg(ratio, 8)
                  .arg(ms(figure.blockedMs), 11));
    }

    print(QString());
    print(QStringLiteral("Peak memory (VmHWM) of each size's process, in kB:"));
    print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
              .arg(QStringLiteral("rows"), 9)
              .arg(QStringLiteral("at start"), 10)
              .arg(QStringLiteral("file open"), 10)
              .arg(QStringLiteral("Ctrl+End"), 10)
              .arg(QStringLiteral("at end"), 10)
              .arg(QStringLiteral("1st open ms"), 12)
              .arg(QStringLiteral("1st Ctrl+End ms"), 16));
    // The kB columns show peaks, so within one process they can only stay level or rise from one
    // point to the next.
    for (const MemoryFigure& m : memory) {
        print(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                  .arg(m.rows, 9)
                  .arg(m.startKb, 10)
                  .arg(m.openKb, 10)
                  .arg(m.ctrlEndKb, 10)
                  .arg(m.endKb, 10)
                  .arg(ms(m.firstOpenMs), 12)
                  .arg(ms(m.firstCtrlEndMs), 16));
    }

    // Targets: reported, never asserted.
    print(QString());
    print(QStringLiteral("Targets:"));
    // Filled by all the checks below and printed at the end, after the memory and timing
    // summaries.
    QStringList missed;
    for (const Figure& figure : figures) {
        // Figures without a floor are left out. For a Search with a floor of 4 ms the limit is 8
        // ms, so a median of 10 ms is reported as 2.5x its floor.
        if (figure.floorMs > 0 && figure.medianMs > ratioTargetOf(figure) * figure.floorMs)
            missed << QStringLiteral("%1 rows%2, %3: %4x its floor (target %5x)")
                          .arg(figure.rows)
                          .arg(figure.file == u"program" ? QString()
                                                         : QStringLiteral(" made elsewhere"))
                          .arg(figure.operation)
                          .arg(figure.medianMs / figure.floorMs, 0, 'f', 1)
                          .arg(ratioTargetOf(figure), 0, 'g', 2);
    }
    // The two sizes that the checks below compare, taken from the program's own files only. With
    // figures at 1,000, 100,000 and 1,000,000 rows they become 1,000 and 1,000,000, and the middle
    // size takes no part in the growth check.
    int smallest = 0;
    int largest = 0;
    for (const Figure& figure : figures) {
        if (figure.file != u"program")
            continue;
        // Zero stands for "none yet"; without this case std::min would keep the starting 0 for
        // good.
        smallest = smallest == 0 ? figure.rows : std::min(smallest, figure.rows);
        largest = std::max(largest, figure.rows);
    }
    for (const Figure& figure : figures) {
        // Checked at the largest size, for both kinds of file. The -1 of an operation whose
        // blocking was not measured can never exceed the target.
        if (figure.rows == largest && figure.blockedMs > blockedMsTarget)
            missed << QStringLiteral("%1 rows%2, %3: the window's thread blocked %4 ms (target "
                                     "under %5 ms)")
                          .arg(figure.rows)
                          .arg(figure.file == u"program" ? QString()
                                                         : QStringLiteral(" made elsewhere"))
                          .arg(figure.operation)
                          .arg(figure.blockedMs, 0, 'f', 1)
                          .arg(blockedMsTarget, 0, 'f', 0);
    }
    for (const QString& operation : handfulOperations) {
        // Both lookups leave out the file argument, so files made elsewhere do not count here;
        // they have their own check further down.
        const Figure* large = find(figures, largest, operation);
        const Figure* small = find(figures, smallest, operation);
        if (large && large->medianMs > largeTableMsTarget)
            missed << QStringLiteral("%1 rows, %2: %3 ms (target under %4 ms)")
                          .arg(largest)
                          .arg(operation)
                          .arg(large->medianMs, 0, 'f', 1)
                          .arg(largeTableMsTarget, 0, 'f', 0);
        // Growth needs two different sizes and a positive time to divide by. An operation at 2 ms
        // on 1,000 rows and 7 ms on 1,000,000 grows 3.5x and is listed, although 7 ms is well
        // under the limit for a large table.
        if (large && small && largest > smallest && small->medianMs > 0 &&
            large->medianMs > growthTarget * small->medianMs)
            missed << QStringLiteral("%1: grows %2x from %3 to %4 rows (target at most %5x)")
                          .arg(operation)
                          .arg(large->medianMs / small->medianMs, 0, 'f', 1)
                          .arg(smallest)
                          .arg(largest)
                          .arg(growthTarget, 0, 'f', 0);
    }
    // Another program's change of a handful of rows costs the next command only a few ms.
    for (const Figure& figure : figures) {
        // Each operation after a change is paired with the same operation without one.
        for (const auto& [changed, plain] :
             {std::pair{QStringLiteral("Sort, changed rows"), QStringLiteral("Sort by name")},
              std::pair{QStringLiteral("Search, changed rows"), QStringLiteral("Search")}}) {
            if (figure.operation != changed)
                continue;
            // Compared at the same size and for the same kind of file, so that the difference is
            // the cost of the change alone. With 4 ms for the plain sort, 8 ms passes and 10 ms is
            // listed as 6 ms more.
            const Figure* without = find(figures, figure.rows, plain, figure.file);
            if (without && figure.medianMs > without->medianMs + changedRowsExtraMsTarget)
                missed << QStringLiteral("%1 rows (%2 file), %3: %4 ms, %5 ms more than %6 "
                                         "(target at most %7 ms more)")
                              .arg(figure.rows)
                              .arg(figure.file, changed)
                              .arg(figure.medianMs, 0, 'f', 1)
                              .arg(figure.medianMs - without->medianMs, 0, 'f', 1)
                              .arg(plain)
                              .arg(changedRowsExtraMsTarget, 0, 'f', 0);
        }
        // Stands before the filter on the file below, so an idle figure is held to its target
        // whichever kind of file it was taken on.
        if (figure.operation == idleCpuOperation && figure.medianMs >= idleCpuPercentTarget)
            missed << QStringLiteral("%1 rows, %2: %3% of one core (target under %4%)")
                          .arg(figure.rows)
                          .arg(figure.operation)
                          .arg(figure.medianMs, 0, 'f', 2)
                          .arg(idleCpuPercentTarget, 0, 'f', 0);
        // From here on only files made elsewhere are looked at.
        if (figure.file != u"elsewhere")
            continue;
        if (figure.operation == u"first open, keys" && figure.medianMs > firstOpenMsTarget)
            missed << QStringLiteral("%1 rows made elsewhere, first open until the keys are "
                                     "ready: %2 ms (target at most %3 ms)")
                          .arg(figure.rows)
                          .arg(figure.medianMs, 0, 'f', 1)
                          .arg(firstOpenMsTarget, 0, 'f', 0);
        // Unlike the check for the program's own files, this one runs at every size, not just the
        // largest.
        if (elsewhereOperations.contains(figure.operation) && figure.medianMs >= largeTableMsTarget)
            missed << QStringLiteral("%1 rows made elsewhere, %2: %3 ms (target under %4 ms)")
                          .arg(figure.rows)
                          .arg(figure.operation)
                          .arg(figure.medianMs, 0, 'f', 1)
                          .arg(largeTableMsTarget, 0, 'f', 0);
    }
    // Both point into the memory list, which stays unchanged during the report. They remain null
    // when that size's process wrote no memory line.
    const MemoryFigure* smallMemory = nullptr;
    const MemoryFigure* largeMemory = nullptr;
    for (const MemoryFigure& m : memory) {
        if (m.rows == smallest)
            smallMemory = &m;
        if (m.rows == largest)
            largeMemory = &m;
    }
    // With a single size both pointers meet at the same entry, and there is nothing to compare.
    if (smallMemory && largeMemory && largeMemory != smallMemory) {
        // Subtracting the small table's peak removes what the program uses whatever the table's
        // size. Peaks of 61,000 and 50,000 kB differ by 11,000 kB, which is over the 10,240
        // allowed.
        const qint64 openDelta = largeMemory->openKb - smallMemory->openKb;
        // Taken from the peak after Ctrl+End, not from endKb, which also contains everything the
        // process did later.
        const qint64 endDelta = largeMemory->ctrlEndKb - smallMemory->ctrlEndKb;
        print(QStringLiteral("  memory, %1 rows vs %2 rows: file open %3 kB more, after Ctrl+End "
                             "%4 kB more (target at most %5 kB)")
                  .arg(largest)
                  .arg(smallest)
                  .arg(openDelta)
                  .arg(endDelta)
                  .arg(memoryTargetKb));
        if (openDelta > memoryTargetKb)
            missed << QStringLiteral("memory with the file open: %1 kB above %2 rows")
                          .arg(openDelta)
                          .arg(smallest);
        if (endDelta > memoryTargetKb)
            missed << QStringLiteral("memory after Ctrl+End: %1 kB above %2 rows")
                          .arg(endDelta)
                          .arg(smallest);
    }
    // Shown for the reader's information, met or missed; a size that did not measure the operation
    // prints no line.
    if (const Figure* open = find(figures, largest, QStringLiteral("open file")))
        print(QStringLiteral("  open a %1-row file: %2 ms median")
                  .arg(largest)
                  .arg(ms(open->medianMs)));
    if (const Figure* end = find(figures, largest, QStringLiteral("Ctrl+End")))
        print(QStringLiteral("  Ctrl+End on a %1-row file: %2 ms median")
                  .arg(largest)
                  .arg(ms(end->medianMs)));
    if (missed.isEmpty()) {
        print(QStringLiteral("  every target met"));
    } else {
        print(QStringLiteral("  missed (%1):").arg(missed.size()));
        for (const QString& line : missed)
            print(QStringLiteral("    ") + line);
    }
    // Standard output may be buffered, so the report is pushed out before the caller goes on.
    std::fflush(stdout);
}
