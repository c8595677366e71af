#pragma once

#include <QList>

// What one page of rows costs SQLite itself as the table grows, with the program's own page
// statements and page cache on a connection of the benchmark's: a page of the name order and of
// the rowid order at a random place (its pages of the file are not in the cache), the same page
// read again, and the name order's first page read after the table's page around its middle, as
// Sort by name reads it after the table's view. Each at a screenful and at the record set's page
// of rows, with the pages SQLite read from the file for it.
namespace PageGrowth {

// Runs it on a file of the program's of each size; the exit code.
int run(const QList<int>& sizes);

} // namespace PageGrowth
