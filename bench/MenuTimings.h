#pragma once

// The grid menu's entries that act on the whole view (Copy all rows, Export this view as CSV,
// Export this view as PDF), each picked in the real window over a file of the program's: how long
// each took to its end, and the longest the window's thread went meanwhile without handling its
// events, which is to stay within a frame.
namespace MenuTimings {

// Prints one line for each entry; the exit status.
int run(int rows);

} // namespace MenuTimings
