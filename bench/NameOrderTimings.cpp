/*
 * Times a delete of the rows that share the current record's name, pressed while the window's view
 * is sorted by name. positionByName works out the row to select from the floor connection's key
 * table, not from the window. deleteByName then hands RepeatedTiming::median a step that sorts and
 * selects, the click itself, and a step that checks the row count and restores the rows, so each
 * run starts from the same table.
 */
#include "NameOrderTimings.h"

#include "BenchWindow.h"
#include "Form1.h"
#include "RepeatedTiming.h"
#include "RunFailure.h"
#include "SavedRow.h"
#include "SizeRun.h"
#include "Sqlite.h"
#include "ViewCommands.h"

#include <algorithm>

int NameOrderTimings::positionByName() const
{
    // The floor's copy holds the same rows and keys as the program's file.
    const Connection& floor = m_run.floor();
    const QString key =
        floor.orderIsRootOrder() ? QStringLiteral("people_name") : QStringLiteral("people_order");
    // Equal names sort by rowid, so the group starts at its smallest: of 101, 301 and 501 it is
    // 101.
    qint64 first = m_run.currentRowid();
    for (const SavedRow& row : m_run.namedRows())
        first = std::min(first, row.rowid);
    // The number of keys sorting before that row is its 0-based position.
    return floor
        .rows(QStringLiteral("SELECT count(*) FROM People_Keys WHERE (%1, people_row) < "
                             "(SELECT %1, people_row FROM People_Keys WHERE people_row = "
                             "?)")
                  .arg(key),
              {first})
        .first()
        .first()
        .toInt();
}

void NameOrderTimings::deleteByName()
{
    const QString operation = QStringLiteral("Delete, by name");
    if (!m_run.wants(operation))
        return;
    const View sorted = ViewCommands::sortByNameView();
    const int position = positionByName();
    BenchWindow& window = m_run.window();
    const double ms = RepeatedTiming::median(
        m_run.repetitions(),
        [&] {
            window.setView(sorted);
            window.waitForMarks();
            window.select(position);
            if (window.form().Data1().model().AbsolutePosition() != position)
                stopRun(QStringLiteral("the current record by name is not where it was asked"));
        },
        [&] {
            // Read before the click, so a repaint that follows at once is still counted.
            const int paints = window.paints();
            window.click("Command4");
            window.waitForRepaint(paints);
        },
        [&] {
            if (window.form().Data1().model().rowCount() != m_run.rows() - 5)
                stopRun(QStringLiteral("Delete by name did not delete five rows"));
            SavedRow::putBack(m_run.restore(), m_run.namedRows());
            window.refresh();
        });
    m_run.report(operation, ms, -1);
}
