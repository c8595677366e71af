#include "ServerLibrary.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMutex>

#include <atomic>

namespace {

struct Loaded
{
    const ServerModule* module = nullptr;
    QString failure;
};

// The folders the module may be in: where it is installed, relative to the program; and the
// build folder, only for a program that runs from inside it.
QStringList moduleFolders()
{
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    QStringList folders{
        QDir(programFolder).filePath(QStringLiteral(PEOPLE_SERVER_MODULE_FROM_PROGRAM))};
    const QString buildFolder = QDir(QStringLiteral(PEOPLE_BUILD_FOLDER)).canonicalPath();
    if (!buildFolder.isEmpty() &&
        (programFolder == buildFolder || programFolder.startsWith(buildFolder + u'/')))
        folders.append(buildFolder);
    return folders;
}

Loaded load()
{
    Loaded loaded;
    for (const QString& folder : moduleFolders()) {
        const QString path = QDir(folder).filePath(QStringLiteral(PEOPLE_SERVER_MODULE_NAME));
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: the engines it makes live in it.
        QLibrary library(path);
        const auto entry =
            reinterpret_cast<ServerModuleEntry>(library.resolve(serverModuleEntryName));
        if (!entry) {
            loaded.failure = library.errorString();
            return loaded;
        }
        loaded.module = entry();
        return loaded;
    }
    loaded.failure =
        QStringLiteral("%1 is not installed").arg(QStringLiteral(PEOPLE_SERVER_MODULE_NAME));
    return loaded;
}

// Who asks for passwords, kept here until the module is there to take it.
QMutex passwordMutex;
ServerModule::PasswordSource& passwordSource()
{
    static ServerModule::PasswordSource source;
    return source;
}
std::atomic<const ServerModule*> loadedModule{nullptr};

const Loaded& loadOnce()
{
    // By whichever thread names a server first.
    static const Loaded loaded = [] {
        const Loaded done = load();
        if (done.module) {
            const QMutexLocker lock(&passwordMutex);
            done.module->setPasswordSource(passwordSource());
            loadedModule = done.module;
        }
        return done;
    }();
    return loaded;
}

} // namespace

const ServerModule& ServerLibrary::module()
{
    const Loaded& loaded = loadOnce();
    if (!loaded.module)
        throw DataError(0, QStringLiteral("This program's PostgreSQL support could not be "
                                          "loaded: %1.")
                               .arg(loaded.failure));
    return *loaded.module;
}

void ServerLibrary::setPasswordSource(ServerModule::PasswordSource source)
{
    const QMutexLocker lock(&passwordMutex);
    if (const ServerModule* module = loadedModule.load())
        module->setPasswordSource(source);
    passwordSource() = std::move(source);
}
