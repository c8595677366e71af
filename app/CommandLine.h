#pragma once

#include "StartupSettings.h"

#include <QString>
#include <QStringList>

class QSettings;

// The program's command line, read before any window exists:
//
//   people [FILE]                  the SQLite file FILE instead of ./Simple.Mdb
//   people --connect CONNINFO      the PostgreSQL server the libpq connection string names
//   ... --export OUT.csv [--view sorted] | --import IN.csv   the list out of or into a CSV file,
//                                  without the window
//   people --help | --version
//
// Without FILE or --connect, the settings file's Connect names the server, and without that the
// program keeps its data in ./Simple.Mdb. The options Qt's own GUI start-up reads (-platform,
// -style, -display, ...) are let through for it.
class CommandLine
{
public:
    // The exit status of a command line that cannot be used.
    static constexpr int usageError = 2;

    // A list written to or read from a CSV file instead of the window.
    struct Transfer
    {
        enum class Kind { None, Export, Import };
        Kind kind = Kind::None;
        // The CSV file; "-" for standard output.
        QString path;
        // Exported in name order rather than as the table stands.
        bool sorted = false;
    };

    struct Outcome
    {
        // Whether to open the window with settings; otherwise print output and stop.
        bool run = false;
        StartupSettings settings;
        Transfer transfer;
        // What to print on stdout (help, version) or, as one line, on stderr (why the command
        // line or the settings cannot be used), and the exit status then.
        QString output;
        QString error;
        int exitStatus = 0;
    };

    // Reads the arguments (the program's name first) and, when they name no place, the Connect
    // key of settings. The names and version for --help and --version come from the
    // application.
    static Outcome read(const QStringList& arguments, const QSettings& settings);
};
