#pragma once

#include <QString>

// Where the window keeps its data, as the command line and the settings file decide before the
// window opens: a local database file, or a database server named by a connection string.
struct StartupSettings
{
    // The database file, relative to the working directory; unused when connect is set.
    QString databaseName = QStringLiteral("Simple.Mdb");
    // The server's connection string in keyword=value form, empty for the local file. It may
    // hold a password: it is handed to the record source and never shown.
    QString connect;
    // Where the data is, in words the caption and messages show ("people on db.example", or the
    // file's name); empty for the usual ./Simple.Mdb.
    QString place;
};
