/*
 * Times single page reads through SQLite directly and prints, for each table size, the median time
 * and the average count of file pages read. run makes or copies a database per size, measureSize
 * prepares the statements and the random places in it, and measure repeats one read and takes the
 * figures from a timer and the connection's cache-miss counter. The reads of one size share a
 * connection, so what an earlier read left in its page cache affects the next.
 */
#include "PageGrowth.h"

#include "CachedPeopleFile.h"
#include "FloorReads.h"
#include "PageCache.h"
#include "PeopleData.h"
#include "ProgramStatements.h"
#include "RepeatedTiming.h"
#include "Sqlite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <functional>

namespace {

constexpr int repetitions = 41;

// The counter is cumulative because the reset flag is 0, so callers subtract two readings; a cache
// miss is a page that had to be fetched from the file.
int pagesReadSoFar(const Connection& connection)
{
    int current = 0;
    int highest = 0;
    sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    return current;
}

struct Figure
{
    double medianMs = 0;
    double pagesRead = 0;
};

// The median time of the read, and the pages of the file it read on average, each after what
// comes before it; the first run is not counted.
Figure measure(
    const Connection& connection, const std::function<void(int)>& read,
    const std::function<void()>& before = [] {})
{
    QList<double> times;
    qint64 pages = 0;
    // Runs 0 to 41: run 0 warms up and is dropped, which leaves the 41 that the average divides
    // by.
    for (int i = 0; i <= repetitions; ++i) {
        before();
        // Taken after before(), so the pages that step reads are left out, as is its time.
        const int pagesBefore = pagesReadSoFar(connection);
        QElapsedTimer timer;
        timer.start();
        read(i);
        const double ms = RepeatedTiming::elapsedMs(timer);
        if (i == 0)
            continue;
        times.append(ms);
        pages += pagesReadSoFar(connection) - pagesBefore;
    }
    return {RepeatedTiming::medianOf(times), double(pages) / repetitions};
}

void writeFigure(int rows, int limit, const char* what, const Figure& figure)
{
    std::printf("%10d  %4d rows  %-50s %8.3f ms  %6.1f pages read\n", rows, limit, what,
                figure.medianMs, figure.pagesRead);
    std::fflush(stdout);
}

void measureSize(int rows, const QString& path)
{
    const ProgramStatements sql(path);
    Connection connection(path);
    connection.useTheProgramsPageCache();
    connection.addKeyFunctions();
    // Random places in the name order with a full page after them, the same for every page
    // length, as the marks the window reads give them.
    QList<QVariantList> places;
    QRandomGenerator random(7);
    // One place more than repetitions, since the uncounted run takes an index too.
    for (int i = 0; i <= repetitions; ++i) {
        // The bound is exclusive and leaves a page of rows after the place: with 1000 rows and a
        // page of 100, positions 0 to 899. A table no longer than a page gives position 0.
        const int position = int(random.bounded(quint32(std::max(1, rows - PageCache::pageSize))));
        places.append(connection.rows(sql.sorted.mark, {position}).value(0));
    }
    const auto nameOrderPageAt = [&](const QVariantList& mark, int limit) {
        connection.read(sql.sorted.pageFromMark, mark + QVariantList{limit, 0});
    };
    const auto rowidPageAt = [&](const QVariantList& mark, int limit) {
        // The mark's second value is the rowid, so both orders start from the same row.
        connection.read(sql.table.pageFromRowid, {mark.value(1), limit});
    };
    for (const int limit : {FloorReads::screenful, PageCache::pageSize}) {
        writeFigure(rows, limit, "name order, a page at a random place",
                    measure(connection, [&](int i) { nameOrderPageAt(places.at(i), limit); }));
        // The uncounted run has already read this page, so the counted ones show the cost of a
        // repeat.
        writeFigure(rows, limit, "name order, the same page again",
                    measure(connection, [&](int) { nameOrderPageAt(places.first(), limit); }));
        writeFigure(rows, limit, "name order's first page after the table's middle",
                    measure(
                        connection,
                        [&](int) {
                            connection.read(sql.sorted.page, {limit, 0});
                        },
                        [&] {
                            // Run before each timed read, so that the name order's first page does
                            // not simply follow its own last read.
                            connection.read(sql.table.pageFromRowid, {rows / 2, limit});
                        }));
        writeFigure(rows, limit, "rowid order, a page at a random place",
                    measure(connection, [&](int i) { rowidPageAt(places.at(i), limit); }));
    }
}

} // namespace

namespace PageGrowth {

int run(const QList<int>& sizes)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "people_bench: cannot create a temporary folder\n");
        return 2;
    }
    std::printf("      rows  page       read                                                 "
                "median        from the file\n");
    for (const int rows : sizes) {
        const QString path = folder.filePath(QStringLiteral("people-%1.db").arg(rows));
        if (rows >= CachedPeopleFile::keptFrom)
            CachedPeopleFile::copyTo(path, rows);
        else
            PeopleData::generate(path, rows);
        measureSize(rows, path);
        // Removed at once, so the folder holds one size's file at a time.
        QFile::remove(path);
    }
    return 0;
}

} // namespace PageGrowth
