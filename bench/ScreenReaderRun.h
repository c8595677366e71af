#pragma once

#include "Report.h"

// The first row of the people executable read by a screen reader: another process, an AT-SPI
// client (bench/read-first-cell), starts the program on a copy of the prepared file on a virtual
// display whose accessibility bus reports a screen reader (dist/with-screen-reader-bus), and
// times each start until the grid's first cell reads through AT-SPI; beside it the form floor,
// the window's own controls over a one-row table with no database, read the same way. Appends
// the medians of the runs to figures.
void measureScreenReaderFirstRow(int rows, const QString& preparedFile, int runs,
                                 QList<Figure>& figures);

inline const QString screenReaderFirstRowOperation =
    QStringLiteral("first row read by a screen reader");
