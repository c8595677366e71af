/*
 * Runs one CSV transfer and turns its result into an exit status. Both directions open the CSV
 * side first, then the data through openFor(), and then hand the two to CsvExport or CsvImport. A
 * DataError, or a CSV file that cannot be used, ends as a message on stderr, headed by the place
 * at fault, and failureStatus. The database is closed as its pointer leaves the try block.
 */
#include "CsvCommand.h"

#include "CsvExport.h"
#include "CsvImport.h"
#include "Database.h"
#include "PeopleTable.h"
#include "ViewCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>
#include <memory>

namespace {

const QString peopleTable = PeopleTable::table();

void say(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void complain(const QString& place, const QString& what)
{
    say(stderr,
        QStringLiteral("%1: %2: %3\n").arg(QCoreApplication::applicationName(), place, what));
}

QString whereTheDataIs(const StartupSettings& settings)
{
    return settings.place.isEmpty() ? settings.databaseName : settings.place;
}

QString told(const DataError& error)
{
    // Plain words first, then the engine's message, on one line; without an explanation the
    // message stands alone.
    return error.explanation().isEmpty() ? error.message()
                                         : error.explanation() + QLatin1Char(' ') + error.message();
}

// Opens the data as the window would; an import makes the file and its table when they are not
// there yet, an export of a file that is not there says so. Throws DataError.
std::unique_ptr<Database> openFor(const StartupSettings& settings, bool writing)
{
    std::unique_ptr<Database> database;
    if (settings.connect.isEmpty()) {
        const QString path = QDir::current().absoluteFilePath(settings.databaseName);
        if (!writing && !QFileInfo::exists(path))
            throw DataError(0, QCoreApplication::translate("CsvCommand", "there is no such file"));
        try {
            database = std::make_unique<Database>(path, 5000);
        } catch (const DataError& error) {
            throw Database::explained(error, path);
        }
    } else {
        database = Database::openServer(settings.connect);
    }
    // Names the table before makeTrackedTableIfMissing(), which is given no name of its own.
    database->trackChangesTo(peopleTable);
    // A large table made elsewhere on a server gets its identity column and indexes here and
    // now, which a window adds once it is shown.
    if (!settings.connect.isEmpty())
        database->prepareTextKeys();
    if (writing)
        database->makeTrackedTableIfMissing();
    return database;
}

int exportTo(const StartupSettings& settings, const CommandLine::Transfer& transfer)
{
    const bool toStandardOutput = transfer.path == QLatin1String("-");
    // A file is written whole or not at all: it replaces what was there only once complete.
    QSaveFile file(transfer.path);
    QFile standardOutput;
    QIODevice* output = &file;
    if (toStandardOutput) {
        // A QFile opened on an existing stream flushes it but does not close it, so stdout stays
        // usable afterwards.
        standardOutput.open(stdout, QIODevice::WriteOnly);
        output = &standardOutput;
    } else if (!file.open(QIODevice::WriteOnly)) {
        complain(transfer.path, file.errorString());
        return CsvCommand::failureStatus;
    }
    try {
        const std::unique_ptr<Database> database = openFor(settings, false);
        View view = ViewCommands::showAllView();
        if (transfer.sorted) {
            // openFor() did this for a server only; the sorted view of a local file needs it here.
            database->prepareTextKeys();
            view = ViewCommands::sortByNameView();
        }
        CsvExport::run(*database, view, *output);
    } catch (const DataError& error) {
        complain(whereTheDataIs(settings), told(error));
        // Leaving without commit() drops the temporary file, so an earlier OUT stays as it was.
        // What has already gone to standard output cannot be taken back.
        return CsvCommand::failureStatus;
    }
    // QSaveFile remembers a failed write, as on a full disk, and commit() then returns false. For
    // "-" the file was never opened, so there is nothing to commit.
    if (!toStandardOutput && !file.commit()) {
        complain(transfer.path, file.errorString());
        return CsvCommand::failureStatus;
    }
    return 0;
}

int importFrom(const StartupSettings& settings, const CommandLine::Transfer& transfer)
{
    QFile input;
    // "-" means standard input here, the counterpart of the export's standard output. A file
    // really called "-" can be given as "./-".
    const bool fromStandardInput = transfer.path == QLatin1String("-");
    const bool opened = fromStandardInput
                            ? input.open(stdin, QIODevice::ReadOnly)
                            : (input.setFileName(transfer.path), input.open(QIODevice::ReadOnly));
    if (!opened) {
        complain(transfer.path, input.errorString());
        return CsvCommand::failureStatus;
    }
    try {
        // Opened only once the CSV file is open: writing may create the database, and a mistyped
        // IN should not leave an empty one behind.
        const std::unique_ptr<Database> database = openFor(settings, true);
        const qint64 added = CsvImport::run(*database, input).rows;
        say(stdout, added == 1 ? QStringLiteral("Added 1 row.\n")
                               : QStringLiteral("Added %1 rows.\n").arg(added));
    } catch (const CsvReader::Failure& failure) {
        // The full stop is added here because the reader's message comes without one; the engine's
        // words below are joined by a space alone.
        complain(transfer.path, failure.message() + QCoreApplication::translate(
                                                        "CsvCommand", ". Nothing was imported."));
        return CsvCommand::failureStatus;
    } catch (const DataError& error) {
        complain(whereTheDataIs(settings),
                 told(error) + QCoreApplication::translate("CsvCommand", " Nothing was imported."));
        return CsvCommand::failureStatus;
    }
    return 0;
}

} // namespace

// Whatever is not an export is run as an import, so the caller must not pass Kind::None.
int CsvCommand::run(const StartupSettings& settings, const CommandLine::Transfer& transfer)
{
    if (transfer.kind == CommandLine::Transfer::Kind::Export)
        return exportTo(settings, transfer);
    return importFrom(settings, transfer);
}
