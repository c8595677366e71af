#pragma once

#include <QString>

// The largest generated people files, made once and kept in the user's cache folder
// (~/.cache/people-bench, or $XDG_CACHE_HOME/people-bench) for the runs after: ten million rows
// and their keys take minutes to make, a copy of them seconds. The kept file is never run on;
// each run has a copy of its own.
namespace CachedPeopleFile {

// Sizes from this one on are kept.
constexpr int keptFrom = 10000000;

// Writes a file of the program's with the given number of rows to path, from the kept one, made
// first when there is none yet. Needs a QCoreApplication.
void copyTo(const QString& path, int rows);

// Copies a file and waits until the copy is on the disk: a copy of a large file still being
// written back would hold up the first commits of the run that times them.
bool copyToDisk(const QString& from, const QString& to);

} // namespace CachedPeopleFile
