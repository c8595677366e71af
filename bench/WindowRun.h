#pragma once

#include <QString>

// One table size, run in a process of its own so that its peak memory is its own: copies the
// generated file into a fresh folder, then times the window and the floor for every operation and
// writes the figures to standard output. Returns the exit code.
int runSize(int rows, const QString& generatedFile, int repetitions);
