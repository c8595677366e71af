#pragma once

#include <QList>

// The server's rows of the benchmark: a throwaway PostgreSQL cluster on a temporary folder and
// socket, a people table of each size made as another program would (then prepared by one open
// of the window), and the window's operations on it, each beside a floor: the program's own
// statements, as its engine sends them, run directly through libpq, with the row count and one
// screenful of the view any grid must read. Prints the table; returns the exit code.
int runServer(const QList<int>& sizes, int repetitions);
