#pragma once

#include <QString>

// One table size, run in a process of its own so that its peak memory is its own: copies the
// generated file into a fresh folder, then times the window and the floor for every operation and
// writes the figures to standard output. A file made elsewhere is timed for its first opens, which
// prepare its keys, and the commands on it afterwards. Returns the exit code.
int runSize(int rows, const QString& generatedFile, int repetitions, bool elsewhere);
