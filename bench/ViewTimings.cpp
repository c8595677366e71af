/*
 * Times the view-changing buttons in the real window and, beside them, the bare SQL reads that the
 * same view needs. A measurement first asks the run whether it is wanted, then takes one median
 * for the window and one for the floor, and reports both together. The median calls get three
 * steps: setup, the measured part, and a check or clean-up, so typing and checking stay out of the
 * figure. For the changed-row cases, separate connections rename five rows in the program's file
 * and in the floor's file, and the clean-up step puts them back.
 */
#include "ViewTimings.h"

#include "BenchWindow.h"
#include "Form1.h"
#include "PeopleData.h"
#include "ProgramStatements.h"
#include "RepeatedTiming.h"
#include "RunFailure.h"
#include "SizeRun.h"
#include "Sqlite.h"

#include <QAbstractItemModel>

using RepeatedTiming::median;

namespace {

// For floor reads that need no setup and leave nothing to undo.
const auto none = [] {
};

// Five rows at fixed fractions of the table, each with a name only it has.
QList<SavedRow> rowsAnotherProgramChanges(const SizeRun& run)
{
    const int rows = run.rows();
    // For 1000 rows these are 50, 250, 502, 750 and 950. The products are computed as int, so rows
    // * 19 has to fit in one, which it does up to 113,025,455 rows.
    const QList<int> positions{rows / 20, rows / 4, rows / 2 + 2, rows * 3 / 4, rows * 19 / 20};
    QList<SavedRow> changed;
    for (const int position : positions)
        changed += SavedRow::named(run.restore(), PeopleData::personAt(position, rows).name);
    // A total other than five means that some name is missing or shared; the renames and the later
    // search check rely on these names being unique.
    if (changed.size() != positions.size())
        stopRun(QStringLiteral("expected one row each at the positions to change"));
    return changed;
}

// Renames by rowid, starting from the saved name, so a further call gives the same text instead of
// a second suffix. The transaction makes the five updates appear to other connections as one
// commit.
void changeNames(const Connection& other, const QList<SavedRow>& rows)
{
    other.execute("BEGIN");
    for (const SavedRow& row : rows)
        other.execute("UPDATE Table1 SET Name = ? WHERE rowid = ?",
                      {row.name + QStringLiteral(" Changed"), row.rowid});
    other.execute("COMMIT");
}

} // namespace

void ViewTimings::press(const char* button)
{
    // Taken before the click, because the click itself may already repaint the grid; a count taken
    // later would miss that paint.
    const int paints = m_run.window().paints();
    m_run.window().click(button);
    m_run.window().waitForRepaint(paints);
}

void ViewTimings::sortByName()
{
    if (!m_run.wants(QStringLiteral("Sort by name")))
        return;
    const double window = median(
        m_run.repetitions(), [&] { m_run.toBaseline(); }, [&] { press("Command6"); },
        [&] {
            // Sorting leaves the row count unchanged, so it is the position that shows the new
            // view: the baseline had a middle row current.
            if (m_run.window().model().rowCount() != m_run.rows() ||
                m_run.window().form().Data1().model().AbsolutePosition() != 0)
                stopRun(QStringLiteral("Sort by name did not start at its first row"));
        });
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.read(sql.sorted.count);
            floor.read(sql.sorted.page, {FloorReads::screenful, 0});
        },
        none);
    m_run.report(QStringLiteral("Sort by name"), window, floorMs);
}

void ViewTimings::searchMore()
{
    if (!m_run.wants(QStringLiteral("Search More")))
        return;
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().setField("Text4", PeopleData::recurringName);
            m_run.window().setField("Text5", PeopleData::recurringAge);
        },
        [&] { press("Command7"); },
        [&] {
            if (m_run.window().model().rowCount() != 3)
                stopRun(QStringLiteral("Search More did not find three rows"));
        });
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            // The page statement takes the same two conditions as the count, followed by the
            // number of rows and the offset.
            const QVariantList parameters{PeopleData::recurringName, PeopleData::recurringAge};
            floor.read(sql.searchMore.count, parameters);
            floor.read(sql.searchMore.page, parameters + QVariantList{FloorReads::screenful, 0});
        },
        none);
    m_run.report(QStringLiteral("Search More"), window, floorMs);
}

void ViewTimings::search()
{
    if (!m_run.wants(QStringLiteral("Search")))
        return;
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().setField("Text4", PeopleData::recurringName);
        },
        [&] { press("Command8"); },
        [&] {
            if (m_run.window().model().rowCount() != 5)
                stopRun(QStringLiteral("Search did not find five rows"));
        });
    // The same floor read serves the search after a change, so the two floors differ only by the
    // key update.
    const double floorMs = median(
        m_run.repetitions(), none, [&] { m_run.floorReads().search(); }, none);
    m_run.report(QStringLiteral("Search"), window, floorMs);
}

void ViewTimings::showAll()
{
    if (!m_run.wants(QStringLiteral("Show all")))
        return;
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().setField("Text4", PeopleData::recurringName);
            m_run.window().click("Command8");
            // Lets the search finish painting first; otherwise its repaint could be taken for the
            // one that Show all causes.
            m_run.window().settle();
        },
        [&] { press("Command9"); },
        [&] {
            if (m_run.window().model().rowCount() != m_run.rows() ||
                m_run.window().form().Data1().model().AbsolutePosition() != 0)
                stopRun(QStringLiteral("Show all did not start at its first row"));
        });
    const double floorMs = median(
        m_run.repetitions(), none, [&] { m_run.floorReads().countAndFirstScreen(); }, none);
    m_run.report(QStringLiteral("Show all"), window, floorMs);
}

void ViewTimings::afterAnotherProgramsChange()
{
    // Read while the names are still the original ones, since these copies are what gets put back.
    const QList<SavedRow> changedRows = rowsAnotherProgramChanges(m_run);
    // Separate connections make the change come from outside both the window's connection and the
    // floor's, one for each file.
    const Connection other(SizeRun::programFile);
    const Connection otherOnFloor(SizeRun::floorFile);
    if (m_run.wants(QStringLiteral("Sort, changed rows")))
        sortAfterChange(changedRows, other, otherOnFloor);
    if (m_run.wants(QStringLiteral("Search, changed rows")))
        searchAfterChange(changedRows, other, otherOnFloor);
}

void ViewTimings::sortAfterChange(const QList<SavedRow>& changedRows, const Connection& other,
                                  const Connection& otherOnFloor)
{
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            // Last in the setup, so that the window's work on the renamed rows falls into the
            // measured press.
            changeNames(other, changedRows);
        },
        [&] { press("Command6"); },
        [&] {
            if (m_run.window().model().rowCount() != m_run.rows())
                stopRun(QStringLiteral("Sort by name did not show every row"));
            SavedRow::putBack(other, changedRows);
            // Lets the window take in the restored names here, outside the measured part, before
            // the next repetition.
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    const double floorMs = median(
        m_run.repetitions(), [&] { changeNames(otherOnFloor, changedRows); },
        [&] {
            // Measured on purpose: the window has to renew the keys of the changed rows before it
            // can sort, so the floor pays for that too.
            floor.bringKeysUpToDate(sql);
            floor.read(sql.sorted.count);
            floor.read(sql.sorted.page, {FloorReads::screenful, 0});
        },
        [&] {
            SavedRow::putBack(otherOnFloor, changedRows);
            // Leaves the keys current, so the next measured update has only the five new renames
            // to handle.
            floor.bringKeysUpToDate(sql);
        });
    m_run.report(QStringLiteral("Sort, changed rows"), window, floorMs);
}

void ViewTimings::searchAfterChange(const QList<SavedRow>& changedRows, const Connection& other,
                                    const Connection& otherOnFloor)
{
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().setField("Text4", PeopleData::recurringName);
            changeNames(other, changedRows);
        },
        [&] { press("Command8"); },
        [&] {
            // Still five: the renamed rows have names found only once, so none of them is a match
            // for the recurring name.
            if (m_run.window().model().rowCount() != 5)
                stopRun(QStringLiteral("Search did not find five rows"));
            SavedRow::putBack(other, changedRows);
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const double floorMs = median(
        m_run.repetitions(), [&] { changeNames(otherOnFloor, changedRows); },
        [&] {
            // The keys come first, because the search that follows is meant to read through
            // current ones.
            floor.bringKeysUpToDate(m_run.sql());
            m_run.floorReads().search();
        },
        [&] {
            SavedRow::putBack(otherOnFloor, changedRows);
            floor.bringKeysUpToDate(m_run.sql());
        });
    m_run.report(QStringLiteral("Search, changed rows"), window, floorMs);
}
