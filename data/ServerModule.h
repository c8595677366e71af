#pragma once

#include "DatabaseEngine.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What the server module offers the program: the PostgreSQL engine and libpq's reading of
// connection strings. It is a module of its own, loaded when a server is first named, so that a
// program working on a file never loads libpq and the many libraries libpq needs.
struct ServerModule
{
    using PasswordSource = std::function<std::optional<QString>(const QString& question)>;
    using Option = std::pair<QString, QString>;

    // Connects to the server the connection string names. Throws DataError.
    std::unique_ptr<DatabaseEngine> (*connect)(const QString& connectionString);
    // Who asks the user for a password the server wants; see Database::setPasswordSource.
    void (*setPasswordSource)(PasswordSource source);
    // The keywords the connection string sets, with their values, as libpq reads it; nothing
    // when libpq refuses it, with libpq's reason.
    std::optional<QList<Option>> (*readConnectionString)(const QString& text, QString* reason);
    // How many changes the server ended for a deadlock or a serialization failure were run
    // again, so far in this run, by all its engines.
    qint64 (*changesRunAgain)();
};

// The one function the module exports, by this name: the module's offer, which lives as long as
// the program.
using ServerModuleEntry = const ServerModule* (*)();
inline constexpr char serverModuleEntryName[] = "people_server_module";
