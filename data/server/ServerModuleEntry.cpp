// The entry of the server module: what the program reaches the PostgreSQL engine and libpq by.
#include "PostgresEngine.h"
#include "ServerModule.h"

#include <libpq-fe.h>

namespace {

std::unique_ptr<DatabaseEngine> connect(const QString& connectionString)
{
    return std::make_unique<PostgresEngine>(connectionString);
}

std::optional<QList<ServerModule::Option>> readConnectionString(const QString& text,
                                                                QString* reason)
{
    char* message = nullptr;
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(bytes.constData(), &message), &PQconninfoFree);
    // libpq leaves the message null when it ran out of memory, and the reason is then empty;
    // otherwise the message is copied before libpq's memory is freed.
    if (!options) {
        *reason = message ? QString::fromUtf8(message) : QString();
        PQfreemem(message);
        return std::nullopt;
    }
    QList<ServerModule::Option> set;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        // The array lists every option libpq knows, with a null value for those the text leaves
        // unset: "host=db port=5433" gives two entries.
        if (option->val)
            set.append({QString::fromUtf8(option->keyword), QString::fromUtf8(option->val)});
    }
    return set;
}

const ServerModule module{&connect, &PostgresEngine::setPasswordSource, &readConnectionString,
                          &PostgresEngine::changesRunAgain};

} // namespace

// C linkage keeps the name unmangled, so that it can be looked up in the loaded library.
extern "C" Q_DECL_EXPORT const ServerModule* people_server_module()
{
    return &module;
}
