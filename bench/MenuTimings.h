#pragma once

// The grid menu's entries that act on the whole view (Copy all rows, Export this view as CSV,
// Export this view as PDF, and Print this view to a PDF file through the print dialog), each
// picked in the real window over a file of the program's, several times: how long each took to
// its end, and the longest the window's thread went meanwhile without handling its events, which
// is to stay within a frame.
namespace MenuTimings {

// Prints one line for each entry; the exit status. Runs each entry that many times, or a number
// that suits the size when runs is 0.
int run(int rows, int runs = 0);

} // namespace MenuTimings
