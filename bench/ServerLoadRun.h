#pragma once

// Many windows at once on one throwaway PostgreSQL database, each pressing a seeded random mix
// of the buttons and editing cells for the given time while another client writes beside them.
// Prints the commands per second, the longest command, the changes the program ran again after
// the server ended them for a deadlock or a serialization failure, how long the windows took to
// follow the last commit, and anything that went wrong; returns the exit code.
int runServerLoad(int windows, int seconds);
