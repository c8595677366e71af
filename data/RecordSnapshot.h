#pragma once

#include "Database.h"
#include "PageCache.h"
#include "PositionMarks.h"
#include "RowChanges.h"
#include "ViewQuery.h"

#include <QStringList>

#include <optional>

// The rows of one view as read at one state of the database: how many, their columns, the
// pages of them read so far and the marks to seek from. Reading a row not read yet reads its
// page into the cache, which is why that is allowed on a snapshot that is otherwise constant.
struct RecordSnapshot
{
    quint64 generation = 0;
    // In which order rebuilds began to read the database, 0 for rows read otherwise: of two
    // rebuilds, the one that read later saw the later state.
    quint64 readOrder = 0;
    const Database* database = nullptr;
    std::optional<ViewQuery> query;
    Database::Version version; // when it was built
    int rowCount = 0;
    bool counted = true; // false while the rows after the first page are being counted
    QStringList columns;
    mutable PageCache pages;
    PositionMarks marks;
    // The state of the table's rows it was read at, when the engine can tell what changed since.
    std::optional<RowChanges::State> rowState;

    // Reads the page from the database, without keeping it. Throws DataError.
    RecordPage readPage(int page, QStringList* columnsRead) const;
    const RecordPage& storePage(int page, RecordPage&& rows) const;
    // The row, its page read first when it is not in the cache; nullptr past the last row or
    // without a database. Throws DataError.
    const RecordRow* row(int row) const;
    // The row as read then, only when its page is in the cache: the rows of a snapshot that has
    // been replaced are not read again.
    const RecordRow* rowAsRead(int row) const;
    // The row at this position, or the last one when the view is shorter; -1 when it is empty.
    int rowNearest(int row) const;
};
