#pragma once

#include <QString>

// The keys' upkeep after another program's large commit: the people executable of this build
// runs on an empty file of its own while another connection inserts the rows in one transaction,
// and a third reads the file again and again, waiting at most readWaitMs for each read, as
// `sqlite3 -cmd ".timeout 200"` would. Prints how long the window took to key the rows, how many
// reads found the file locked for longer, and the longest read. The names are inserted in their
// own order, or scattered, which lands each row's key anywhere in the name index.
// Returns the process's exit code.
int measureUpkeep(int rows, const QString& program);
