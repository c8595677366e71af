#pragma once

#include "RecordSnapshot.h"
#include "RowShift.h"

#include <optional>

// Finds a record of the rows shown before in the rows read anew: the current record and the
// one at the top of the grid stay where the user left them when the view is read again.
class RecordLocator
{
public:
    // Where the record is in the snapshot: by its rowid, in the page at its old row or else by
    // counting the rows before it; the row nearest its old one when it is no longer in the view
    // or cannot be told apart. Throws DataError.
    static int locate(const RecordSnapshot& snapshot, const RecordRow& record, int oldRow);
    // Where the current record was, when the one statement since the rows shown deleted it and
    // nothing else. Throws DataError.
    static std::optional<int> whereTheCurrentRecordWasDeleted(const RecordSnapshot& shown,
                                                              int currentRow,
                                                              const RecordRow& current,
                                                              const RecordSnapshot& next);
    // The page of the rows after that delete, a seek from a row shown before where it can be.
    // Throws DataError.
    static RecordPage readPageAfterTheDelete(const RecordSnapshot& shown, RecordSnapshot& next,
                                             int page, int deletedAt);

    // The rows this window's own deletes removed since the rows shown, and nothing else changed,
    // in a view of the whole table in rowid order, by their rowids in ascending order; nothing
    // when the database did not tell them or anything else changed.
    static std::optional<QList<qint64>> removedByOwnDeletes(const RecordSnapshot& shown,
                                                            const QList<Change>& changes,
                                                            const RecordSnapshot& next);
    // The page of the rows after those deletes, a seek from a row shown before where it can be.
    // Throws DataError.
    static RecordPage readPageAfterOwnDeletes(const RecordSnapshot& shown, RecordSnapshot& next,
                                              int page, const QList<qint64>& removed);
    // The marks of the rows shown, carried over those deletes; nothing without marks.
    static std::optional<PositionMarks> marksAfterOwnDeletes(const RecordSnapshot& shown,
                                                             const QList<qint64>& removed);

    // What changed since the rows shown, exactly, in a view of the whole people table in rowid
    // order or in the order of its kept name keys, read at the same version as next; nothing
    // when the engine does not know it, or the view reads differently now. Throws DataError.
    static std::optional<RowChanges> changesSince(const RecordSnapshot& shown,
                                                  const RecordSnapshot& next,
                                                  const Database::Version& version);
    // Those changes as a shift of the rows shown, when they account for the rows counted now.
    static std::optional<RowShift> shiftOf(const RecordSnapshot& shown, const RecordSnapshot& next,
                                           const std::optional<RowChanges>& changes);
    // Where the record shown at the row is after the shift, or the row now at its place when it
    // was removed; nothing when it moved, or could not be found. Throws DataError.
    static std::optional<int> placeAfterShift(const RecordSnapshot& next, const RecordRow& record,
                                              int oldRow, const RowShift& shift);
    // The page after the shift, a seek from a row shown before where it can be, else from the
    // marks: the marks may not reach that far yet. Throws DataError.
    static RecordPage readPageAfterShift(const RecordSnapshot& shown, RecordSnapshot& next,
                                         int page, const RowShift& shift);

private:
    static int countPosition(const RecordSnapshot& snapshot, const QVariant& rowidValue,
                             const QVariant& key, bool fromEnd);
};
