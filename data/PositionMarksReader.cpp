/*
 * Reads marks in steps and keeps sets of them for reuse. The reading side is static and touches no
 * member: readStep() puts version checks around readMarks(), and each step continues from the last
 * mark passed in until one comes back complete. The keeping side files a snapshot's marks under
 * its database, version, row count, statement and parameters, and marksFor() returns them only
 * when all of these match.
 */
#include "PositionMarksReader.h"

#include "RecordSnapshot.h"
#include "ViewQuery.h"

PositionMarksReader::Step
PositionMarksReader::readStep(const Database& database, const ViewQuery& query, int rowCount,
                              const Database::Version& version,
                              const std::optional<PositionMarks::Mark>& last, bool withRowState)
{
    Step step;
    try {
        // Marks read while anything changed would place rows where they no longer are.
        step.stale = database.version() != version;
        if (!step.stale) {
            // This replaces the whole step, stale included, so the version is compared again
            // afterwards: a change made between the queries would otherwise go unnoticed.
            step = readMarks(database, query, rowCount, last);
            step.stale = database.version() != version;
        }
        // The marks then move with what changes from that state on, rather than be read again.
        if (!step.stale && withRowState)
            step.rowState = database.rowStateAt(version);
    } catch (const DataError& error) {
        // A DataError is handed back in the result instead of thrown on; when readMarks() is what
        // failed, the step holds no marks.
        step.error = error;
    }
    return step;
}

PositionMarksReader::Step
PositionMarksReader::readMarks(const Database& database, const ViewQuery& query, int rowCount,
                               const std::optional<PositionMarks::Mark>& last)
{
    Step step;
    const auto markAt = [](int position, const QueryResult& result) {
        const QVariantList& row = result.rows.first();
        return PositionMarks::Mark{position, row.at(0), row.at(1)};
    };
    std::optional<PositionMarks::Mark> from = last;
    if (!from && marksFollowFromRowids(database, query, rowCount, step))
        return step;
    if (!from) {
        // The rows without a key come first; the first mark is the first row with one.
        const QString keyless = query.keylessCountStatement();
        // With 30 rows that have no key, the first mark is at position 30 and the next at 1054.
        const int before =
            keyless.isEmpty() ? 0 : database.selectValue(keyless, query.parameters()).toInt();
        const QueryResult first =
            database.select(query.markStatement(false), query.parameters() + QVariantList{0});
        // No row has a key, so the view is complete without a single mark.
        if (first.rows.isEmpty()) {
            step.complete = true;
            return step;
        }
        from = markAt(before, first);
        step.marks.append(*from);
    }
    // The first mark counts towards the limit too. A step that fills up just as the view ends
    // still returns incomplete; the next one then adds nothing and sets complete.
    while (step.marks.size() < marksPerStep) {
        // Positions end at rowCount - 1: after a mark at 1024 in a view of 2048 rows, the next
        // would be 2048, which does not exist.
        if (from->position + PositionMarks::spacing >= rowCount) {
            step.complete = true;
            break;
        }
        const QueryResult next =
            database.select(query.markStatement(true),
                            query.parameters() + query.markValues(from->key, from->rowid) +
                                QVariantList{PositionMarks::spacing});
        if (next.rows.isEmpty()) {
            step.complete = true;
            break;
        }
        from = markAt(from->position + PositionMarks::spacing, next);
        step.marks.append(*from);
    }
    return step;
}

bool PositionMarksReader::marksFollowFromRowids(const Database& database, const ViewQuery& query,
                                                int rowCount, Step& step)
{
    const QString range = query.rowidRangeStatement();
    if (range.isEmpty() || rowCount <= 0)
        return false;
    const QueryResult bounds = database.select(range, query.parameters());
    if (bounds.rows.isEmpty() || bounds.rows.first().at(0).isNull())
        return false;
    const qint64 least = bounds.rows.first().at(0).toLongLong();
    const qint64 greatest = bounds.rows.first().at(1).toLongLong();
    // Rowids are unique: as many of them as rows between the least and the greatest leave no
    // gap, and the row at a position has the least rowid plus that position.
    if (greatest - least + 1 != rowCount)
        return false;
    step.marks.reserve(rowCount / PositionMarks::spacing + 1);
    // Rowids 5 to 3004 over 3000 rows give marks at 0, 1024 and 2048 with rowids 5, 1029 and 2053.
    // The rowid doubles as the order key here.
    for (qint64 position = 0; position < rowCount; position += PositionMarks::spacing) {
        const QVariant rowid = least + position;
        step.marks.append({int(position), rowid, rowid});
    }
    step.complete = true;
    return true;
}

bool PositionMarksReader::fits(const Kept& kept, const RecordSnapshot& snapshot)
{
    // The snapshot must have a query: marksFor() checks that first, keep() relies on its caller.
    return kept.database == snapshot.database && kept.version == snapshot.version &&
           kept.rowCount == snapshot.rowCount &&
           kept.statement == snapshot.query->pageFromMarkStatement() &&
           kept.parameters == snapshot.query->parameters();
}

void PositionMarksReader::keep(const RecordSnapshot& snapshot)
{
    // Marks of another state of the database are of no use any more.
    m_kept.removeIf([&snapshot](const Kept& kept) {
        return kept.database != snapshot.database || kept.version != snapshot.version ||
               fits(kept, snapshot);
    });
    // What is left shares this database and version. The front is the set kept longest ago, as
    // marksFor() does not reorder the list.
    if (m_kept.size() >= keptMarkSets)
        m_kept.removeFirst();
    m_kept.append({snapshot.database, snapshot.query->pageFromMarkStatement(),
                   snapshot.query->parameters(), snapshot.version, snapshot.rowCount,
                   snapshot.marks});
}

PositionMarks PositionMarksReader::marksFor(const RecordSnapshot& snapshot) const
{
    if (!snapshot.query || !snapshot.query->seeksFromMarks())
        return {};
    for (const Kept& kept : m_kept) {
        if (fits(kept, snapshot))
            return kept.marks;
    }
    return {};
}
