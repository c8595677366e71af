#pragma once

#include "CommandLine.h"

// The list written to or read from a CSV file from the command line, without the window or any
// display: the same file or server the window would open. Says what went wrong on stderr, and how
// many rows an import added on stdout.
class CsvCommand
{
public:
    // The exit status when the data or the CSV file could not be used.
    static constexpr int failureStatus = 1;

    // Runs the transfer the command line asked for; the program's exit status.
    static int run(const StartupSettings& settings, const CommandLine::Transfer& transfer);
};
