#pragma once

#include "ServerModule.h"

// Loads the server module the first time a server is named, from beside the installed program
// or, for a program run from its build folder, from there.
class ServerLibrary
{
public:
    // The module. Throws DataError when it cannot be loaded.
    static const ServerModule& module();
    // Who asks for passwords, handed on to the module now or when it is loaded.
    static void setPasswordSource(ServerModule::PasswordSource source);
};
