/*
 * Times each changing button twice and reports the two medians side by side: once pressed in the
 * window, once as bare statements on the floor connection. Each method hands median() three steps,
 * to prepare, to time, and to check or undo, so every repetition starts from the same rows. The
 * window's last step also stops the run when the press did not have its effect, which keeps a
 * press that did nothing from passing as a fast one. SizeRun supplies the window, the connections,
 * the statements and the saved rows that both sides share.
 */
#include "CommandTimings.h"

#include "BenchWindow.h"
#include "PeopleData.h"
#include "ProgramStatements.h"
#include "RepeatedTiming.h"
#include "RunFailure.h"
#include "SizeRun.h"
#include "Sqlite.h"

#include <QAbstractItemModel>
#include <QFile>

#include <memory>

using RepeatedTiming::median;

namespace {

// An empty step for median(). Most floor runs undo their change in the last step and so need no
// preparation; Delete All prepares a new copy each time and so has nothing to undo.
const auto none = [] {
};

} // namespace

void CommandTimings::press(const char* button)
{
    // The count is taken before the click, so that a repaint during the click already satisfies
    // the wait. Taken afterwards, that repaint would be missed and a second one forced, adding to
    // the measured time.
    const int paints = m_run.window().paints();
    m_run.window().click(button);
    m_run.window().waitForRepaint(paints);
}

void CommandTimings::typeEditedValues()
{
    // The baseline comes first, so that the texts typed after it are the ones in the fields when
    // the button is pressed.
    m_run.toBaseline();
    m_run.window().setField("Text1", PeopleData::editedName);
    m_run.window().setField("Text2", PeopleData::editedAge);
    m_run.window().setField("Text3", PeopleData::editedJop);
}

void CommandTimings::add()
{
    if (!m_run.wants(QStringLiteral("Add")))
        return;
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            m_run.window().setField("Text1", PeopleData::newName);
            m_run.window().setField("Text2", QStringLiteral("27"));
            m_run.window().setField("Text3", QStringLiteral("Gardener"));
        },
        [&] { press("Command1"); },
        [&] {
            // The model is the whole record set, not just the rows on screen: with 1000 rows at
            // the start, 1001 are expected here.
            if (m_run.window().model().rowCount() != m_run.rows() + 1)
                stopRun(QStringLiteral("Add did not add a row"));
            m_run.restore().execute("DELETE FROM Table1 WHERE Name = ?", {PeopleData::newName});
            // The row was deleted by a statement outside the window, so the window has to read its
            // records again before the next repetition counts them.
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.execute(sql.add,
                          {PeopleData::newName, QStringLiteral("27"), QStringLiteral("Gardener")});
            m_run.floorReads().keysCountAndScreen();
        },
        [&] {
            floor.execute("DELETE FROM Table1 WHERE Name = ?", {PeopleData::newName});
            // Done in the untimed step, so that the key work caused by this undo is not charged to
            // the next timed run.
            floor.bringKeysUpToDate(sql);
        });
    m_run.report(QStringLiteral("Add"), window, floorMs);
}

void CommandTimings::edit()
{
    if (!m_run.wants(QStringLiteral("Edit (common Age)")))
        return;
    const PeopleData::Person& person = m_run.person();
    const double window = median(
        m_run.repetitions(), [&] { typeEditedValues(); }, [&] { press("Command2"); },
        [&] {
            if (m_run.window().currentValue("Age") != PeopleData::editedAge)
                stopRun(QStringLiteral("Edit did not change the current record"));
            // The age is common, so the edit reaches many rows. The undo is therefore given the
            // three old values, not a list of saved rows as Edit More's is.
            SavedRow::undoEdit(m_run.restore(), person.name, person.age, person.jop);
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.execute(sql.editName, {PeopleData::editedName, person.name});
            // The keys follow each of the first two statements, and the read step comes after the
            // third. Each statement looks for the old value of its own column, so the new name
            // does not change which rows the age statement finds.
            floor.bringKeysUpToDate(sql);
            floor.execute(sql.editAge, {PeopleData::editedAge, person.age});
            floor.bringKeysUpToDate(sql);
            floor.execute(sql.editJop, {PeopleData::editedJop, person.jop});
            m_run.floorReads().keysCountAndScreen();
        },
        [&] {
            SavedRow::undoEdit(floor, person.name, person.age, person.jop);
            floor.bringKeysUpToDate(sql);
        });
    m_run.report(QStringLiteral("Edit (common Age)"), window, floorMs);
}

void CommandTimings::editMore()
{
    if (!m_run.wants(QStringLiteral("Edit More")))
        return;
    const double window = median(
        m_run.repetitions(), [&] { typeEditedValues(); }, [&] { press("Command3"); },
        [&] {
            if (m_run.window().currentValue("Name") != PeopleData::editedName)
                stopRun(QStringLiteral("Edit More did not change the current record"));
            // The rows with this name were saved beforehand; after the edit their old name, age
            // and job can no longer be read from the table.
            SavedRow::putBack(m_run.restore(), m_run.namedRows());
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const ProgramStatements& sql = m_run.sql();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.execute(sql.editMore, {PeopleData::editedName, PeopleData::editedAge,
                                         PeopleData::editedJop, m_run.person().name});
            m_run.floorReads().keysCountAndScreen();
        },
        [&] {
            SavedRow::putBack(floor, m_run.namedRows());
            floor.bringKeysUpToDate(sql);
        });
    m_run.report(QStringLiteral("Edit More"), window, floorMs);
}

void CommandTimings::deleteByName()
{
    if (!m_run.wants(QStringLiteral("Delete")))
        return;
    const double window = median(
        m_run.repetitions(), [&] { m_run.toBaseline(); }, [&] { press("Command4"); },
        [&] {
            // Five rows share the baseline's name, so 1000 rows must become 995.
            if (m_run.window().model().rowCount() != m_run.rows() - 5)
                stopRun(QStringLiteral("Delete did not delete five rows"));
            SavedRow::putBack(m_run.restore(), m_run.namedRows());
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.execute(m_run.sql().deleteByName, {m_run.person().name});
            m_run.floorReads().keysCountAndScreen();
        },
        [&] {
            SavedRow::putBack(floor, m_run.namedRows());
            floor.bringKeysUpToDate(m_run.sql());
        });
    m_run.report(QStringLiteral("Delete"), window, floorMs);
}

void CommandTimings::deleteOne()
{
    if (!m_run.wants(QStringLiteral("Delete one")))
        return;
    // The record after the baseline's current one, so its name is a different record's and not the
    // one that five rows share.
    const int position = m_run.current() + 1;
    // Read before the first press, because the row is gone afterwards; the window's undo and the
    // floor's both put back this same copy.
    const QList<SavedRow> oneRow =
        SavedRow::named(m_run.restore(), PeopleData::personAt(position, m_run.rows()).name);
    // The delete goes by name, so a second row of that name would make this a different
    // measurement. The check also makes first() below valid.
    if (oneRow.size() != 1)
        stopRun(QStringLiteral("expected one row at position %1").arg(position));
    const double window = median(
        m_run.repetitions(),
        [&] {
            m_run.toBaseline();
            // Selected after the baseline is set, so that the press acts on this record.
            m_run.window().select(position);
        },
        [&] { press("Command4"); },
        [&] {
            if (m_run.window().model().rowCount() != m_run.rows() - 1)
                stopRun(QStringLiteral("Delete did not delete the one row"));
            SavedRow::putBack(m_run.restore(), oneRow);
            m_run.window().refresh();
        });
    const Connection& floor = m_run.floor();
    const double floorMs = median(
        m_run.repetitions(), none,
        [&] {
            floor.execute(m_run.sql().deleteByName, {oneRow.first().name});
            m_run.floorReads().keysCountAndScreen();
        },
        [&] {
            SavedRow::putBack(floor, oneRow);
            floor.bringKeysUpToDate(m_run.sql());
        });
    m_run.report(QStringLiteral("Delete one"), window, floorMs);
}

void CommandTimings::deleteAll()
{
    if (!m_run.wants(QStringLiteral("Delete All")))
        return;
    const double window = median(
        m_run.repetitions(),
        [&] {
            // The deleted rows are not put back; each repetition takes a fresh window instead. It
            // comes before toBaseline(), which must act on the new window.
            m_run.freshWindow();
            m_run.toBaseline();
        },
        [&] { press("Command5"); },
        [&] {
            if (m_run.window().model().rowCount() != 0)
                stopRun(QStringLiteral("Delete All left rows"));
        });
    const ProgramStatements& sql = m_run.sql();
    const QString copy = QStringLiteral("floor-copy.db");
    std::unique_ptr<Connection> copied;
    const double floorMs = median(
        m_run.repetitions(),
        [&] {
            // Closes the previous repetition's connection before its file is replaced under the
            // same name. In the first repetition there is none, and this does nothing.
            copied.reset();
            m_run.copyGenerated(copy);
            copied = std::make_unique<Connection>(copy);
            // The page cache and the key functions belong to a connection, so each new one is
            // given them again, outside the timed step.
            copied->useTheProgramsPageCache();
            copied->addKeyFunctions();
        },
        [&] {
            copied->deleteAll(sql);
            // The count and the first page are read even though the rows are gone, as part of the
            // timed work.
            copied->read(sql.table.count);
            copied->read(sql.table.page, {FloorReads::screenful, 0});
        },
        none);
    // Each repetition closes only the connection of the one before, so the last is still open here
    // and is closed before its file is removed.
    copied.reset();
    QFile::remove(copy);
    m_run.report(QStringLiteral("Delete All"), window, floorMs);
}
