#pragma once

#include "DataError.h"
#include "Database.h"
#include "PositionMarks.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

class ViewQuery;
struct RecordSnapshot;

// Reads the position marks of a view a step at a time on the database's thread, and keeps the
// marks of the views shown last while nothing changes, so that going back to one of them, such
// as the order by name after another, seeks at once.
class PositionMarksReader
{
public:
    // Small steps, so that a command or a page waits at most about a millisecond behind one.
    static constexpr int marksPerStep = 16;
    static constexpr int keptMarkSets = 3;

    struct Step
    {
        QList<PositionMarks::Mark> marks;
        bool complete = false;
        // Something changed since the version: the marks would place rows where they no longer
        // are.
        bool stale = false;
        std::optional<DataError> error;
        // The state of the table's rows at the version, when asked for and the engine tells it.
        std::optional<RowChanges::State> rowState;
    };
    // The next step of marks after the last one read (from the start without one), unless
    // anything changed since the version; with the state of the rows, when asked. Any thread.
    static Step readStep(const Database& database, const ViewQuery& query, int rowCount,
                         const Database::Version& version,
                         const std::optional<PositionMarks::Mark>& last, bool withRowState);

    // Keeps the snapshot's marks, giving up those of any other state of the database.
    void keep(const RecordSnapshot& snapshot);
    // The marks kept for the snapshot's view and state, or none.
    PositionMarks marksFor(const RecordSnapshot& snapshot) const;
    void clear() { m_kept.clear(); }

private:
    struct Kept
    {
        const Database* database = nullptr;
        QString statement;
        QVariantList parameters;
        Database::Version version;
        int rowCount = 0;
        PositionMarks marks;
    };
    static Step readMarks(const Database& database, const ViewQuery& query, int rowCount,
                          const std::optional<PositionMarks::Mark>& last);
    // Every mark at once, when the view's rowids leave no gap; false when they might.
    static bool marksFollowFromRowids(const Database& database, const ViewQuery& query,
                                      int rowCount, Step& step);
    static bool fits(const Kept& kept, const RecordSnapshot& snapshot);

    QList<Kept> m_kept; // most recently used last
};
