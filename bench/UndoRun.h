#pragma once

#include <QString>

// Times what the way back costs on a copy of a generated file, through the program's own
// database: each command with and without keeping the old values (the one without is the
// floor), and the undo of Delete All against the Delete All's own time. Prints figure lines, as
// a size's run does; left out when PEOPLE_BENCH_ONLY names another operation than "undo". Needs a
// QCoreApplication.
void measureUndo(int rows, const QString& generatedFile, int repetitions);
