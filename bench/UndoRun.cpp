#include "UndoRun.h"

#include "AnyRowPress.h"
#include "CachedPeopleFile.h"
#include "Database.h"
#include "MaintenanceCommands.h"
#include "PeopleData.h"
#include "Report.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

const QString copyFile = QStringLiteral("undo-copy.db");

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "people_bench: %s\n", message.toLocal8Bit().constData());
    std::exit(2);
}

// The program's database on a fresh copy of the file, its keys ready, keeping old values or not.
std::unique_ptr<Database> freshCopy(const QString& generated, bool keep)
{
    QFile::remove(copyFile);
    QFile::remove(copyFile + QStringLiteral("-journal"));
    if (!CachedPeopleFile::copyToDisk(generated, copyFile))
        fail(QStringLiteral("cannot copy %1").arg(generated));
    auto database = std::make_unique<Database>(copyFile, 5000);
    database->trackChangesTo(QStringLiteral("Table1"));
    database->prepareTextKeys();
    database->keepWhatChanges(keep);
    // The table the old values are kept in is made at a connection's first change; the
    // figures are those of the changes after it, as most of a window's are.
    database->apply(Change::deleteWhere(QStringLiteral("Name"), PeopleData::newName));
    database->takeApplied();
    return database;
}

// The median time of the step, each repetition on a fresh copy prepared by setUp.
double medianMs(int repetitions, const std::function<void()>& setUp,
                const std::function<void()>& step)
{
    QList<double> times;
    for (int i = 0; i < repetitions; ++i) {
        setUp();
        QElapsedTimer timer;
        timer.start();
        step();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

void report(int rows, const QString& operation, double ms, double floorMs)
{
    Figure figure;
    figure.rows = rows;
    figure.operation = operation;
    figure.medianMs = ms;
    figure.floorMs = floorMs;
    std::fputs(figureLine(figure).toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "  %7d rows  %-26s %10.3f ms  floor %8.3f ms\n", rows,
                 operation.toLocal8Bit().constData(), ms, floorMs);
}

// A command's change with and without its old values kept, the one without as its floor.
void measureKeeping(int rows, const QString& generated, int repetitions, const QString& operation,
                    const QList<Change>& changes)
{
    std::unique_ptr<Database> database;
    const auto run = [&] {
        for (const Change& change : changes)
            database->apply(change);
    };
    const double kept = medianMs(
        repetitions, [&] { database = freshCopy(generated, true); }, run);
    const double plain = medianMs(
        repetitions, [&] { database = freshCopy(generated, false); }, run);
    report(rows, operation + QStringLiteral(", kept for undo"), kept, plain);
}

} // namespace

void measureUndo(int rows, const QString& generatedFile, int repetitions)
{
    // With PEOPLE_BENCH_ONLY set to another operation, these are left out.
    const QString only = qEnvironmentVariable("PEOPLE_BENCH_ONLY");
    if (!only.isEmpty() && only != u"undo")
        return;
    try {
        // The commands on the middle row named as some rows are, with the values that row has.
        const int position = PeopleData::currentPosition(rows);
        const PeopleData::Person person = PeopleData::personAt(position, rows);
        Press press = anyRowPress();
        press.current =
            CurrentRecord(position, QVariant(),
                          {QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")},
                          {person.name, person.age, person.jop});
        press.Text1 = PeopleData::newName;
        measureKeeping(rows, generatedFile, repetitions, QStringLiteral("Delete All"),
                       {Change::deleteAll()});
        measureKeeping(rows, generatedFile, repetitions, QStringLiteral("Edit"),
                       MaintenanceCommands::editChanges(press));
        measureKeeping(rows, generatedFile, repetitions, QStringLiteral("Edit More"),
                       {MaintenanceCommands::editMoreChange(press)});
        measureKeeping(rows, generatedFile, repetitions, QStringLiteral("Delete"),
                       {MaintenanceCommands::deleteChange(press)});
        Press nobody = press;
        nobody.current =
            CurrentRecord(position, QVariant(),
                          {QStringLiteral("Name"), QStringLiteral("Age"), QStringLiteral("Jop")},
                          {PeopleData::newName, person.age, person.jop});
        measureKeeping(rows, generatedFile, repetitions, QStringLiteral("Delete of nobody"),
                       {MaintenanceCommands::deleteChange(nobody)});

        // The undo of Delete All, beside the Delete All's own time without keeping anything.
        std::unique_ptr<Database> database;
        QList<Change> done;
        const double undo = medianMs(
            repetitions,
            [&] {
                database = freshCopy(generatedFile, true);
                database->apply(Change::deleteAll());
                done = database->takeApplied();
            },
            [&] { database->revert(done); });
        const double deleteAll = medianMs(
            repetitions, [&] { database = freshCopy(generatedFile, false); },
            [&] { database->apply(Change::deleteAll()); });
        report(rows, QStringLiteral("undo of Delete All"), undo, deleteAll);
        database.reset();
    } catch (const DataError& error) {
        fail(QStringLiteral("the undo runs: %1").arg(error.message()));
    }
    QFile::remove(copyFile);
    QFile::remove(copyFile + QStringLiteral("-journal"));
}
