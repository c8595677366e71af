/*
 * Turns the arguments and the settings file into one Outcome, and neither prints nor exits itself.
 * read() declares the options and parses, then answers help and version, then lets transferOf()
 * check the CSV options, and last lets placeChosen() settle where the data is. The first step that
 * finds a fault ends the reading through refused(), so one error at most is told. The helpers keep
 * no state: each gets what it needs from read().
 */
#include "CommandLine.h"

#include "ServerConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Used for the help text and for comparing FILE. When no place is named, placeChosen() returns a
// plain StartupSettings, so the default database name there has to match this one.
const QString defaultDatabase = QStringLiteral("Simple.Mdb");

// The options QGuiApplication and QApplication take out of the command line themselves, when
// the window starts after this parser has run: accepted here, hidden from the help.
void letQtOptionsThrough(QCommandLineParser& parser)
{
    // An option that takes a value has to stand in this list, not the next: otherwise, in
    // "-platform offscreen", the word "offscreen" would be left over as a positional argument and
    // be opened as FILE.
    const char* const withValue[] = {"platform",
                                     "platformpluginpath",
                                     "platformtheme",
                                     "plugin",
                                     "qwindowgeometry",
                                     "qwindowicon",
                                     "qwindowtitle",
                                     "session",
                                     "display",
                                     "name",
                                     "geometry",
                                     "title",
                                     "icon",
                                     "style",
                                     "stylesheet",
                                     "qmljsdebugger"};
    const char* const withoutValue[] = {"reverse", "widgetcount", "sync", "nograb", "dograb"};
    for (const char* name : withValue) {
        // The value's name, though hidden from the help, is what makes the parser expect a value
        // after the option.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : withoutValue) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The unknown option as the user typed it, with its dashes ("--bogus", "-x"), but without a value
// joined to it by "=", which may be a password meant for a mistyped --connect.
QString asTyped(const QStringList& arguments, const QString& name)
{
    // The program's name is skipped. For the name "bogus", the argument "--bogus=abc" is cut to
    // "--bogus", matches once its two dashes are passed over, and is returned as "--bogus".
    for (const QString& argument : arguments.mid(1)) {
        // After a bare "--" the parser takes everything as positional, so no option can be found
        // from here on.
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        const QString option = argument.section(QLatin1Char('='), 0, 0);
        qsizetype dashes = 0;
        while (dashes < option.size() && option.at(dashes) == QLatin1Char('-'))
            ++dashes;
        if (option.mid(dashes) == name)
            return option;
    }
    // No argument matched as a whole, so the name goes out without dashes rather than with guessed
    // ones.
    return name;
}

// Leaves run false and output empty, so the caller has one line for stderr, headed by the
// program's name, and exit status 2.
CommandLine::Outcome refused(const QString& reason)
{
    CommandLine::Outcome outcome;
    outcome.error = QStringLiteral("%1: %2").arg(QCoreApplication::applicationName(), reason);
    outcome.exitStatus = CommandLine::usageError;
    return outcome;
}

// The transfer stays at Kind::None here; read() fills it in afterwards.
CommandLine::Outcome runWith(StartupSettings settings)
{
    CommandLine::Outcome outcome;
    outcome.run = true;
    outcome.settings = std::move(settings);
    return outcome;
}

// The Connect value as the user wrote it. An unquoted value with a comma (libpq's list of
// hosts) comes back from the settings file as a list: it is joined again.
QString storedConnect(const QSettings& settings)
{
    // A missing key gives an invalid value, which becomes an empty string and so counts as no
    // server. An unquoted "host=a,b dbname=people" arrives as "host=a" and "b dbname=people", and
    // the comma put back between them restores the text.
    const QVariant value = settings.value(QStringLiteral("Connect"));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Where the data is: FILE, --connect, the settings' Connect, or ./Simple.Mdb.
CommandLine::Outcome placeChosen(const QStringList& files, bool connectIsSet,
                                 const QString& connectValue, const QSettings& settings)
{
    if (files.size() > 1)
        return refused(QStringLiteral("give one FILE at most (see --help)"));
    if (!files.isEmpty() && connectIsSet)
        return refused(QStringLiteral("give either FILE or --connect, not both (see --help)"));

    if (!files.isEmpty()) {
        const QString& file = files.first();
        // An empty argument, as an unset shell variable in quotes gives, still counts as one FILE,
        // so the list is not empty and the check has to be made here.
        if (file.isEmpty())
            return refused(QStringLiteral("FILE is empty"));
        StartupSettings chosen;
        // The name is kept as typed, and only the comparison works on absolute paths.
        // "./Simple.Mdb" and "data/../Simple.Mdb" both clean up to the default path and leave
        // place empty, while "data/list.db" gives the place "list.db".
        chosen.databaseName = file;
        // The usual file keeps the usual caption, however it was named.
        if (QDir::cleanPath(QDir::current().absoluteFilePath(file)) !=
            QDir::current().absoluteFilePath(defaultDatabase))
            chosen.place = QFileInfo(file).fileName();
        return runWith(chosen);
    }

    QString text;
    QString source;
    // Asked by presence, not by value: an empty --connect goes on to the connection string's
    // parser instead of quietly falling back to the settings file.
    if (connectIsSet) {
        text = connectValue;
        source = QStringLiteral("--connect");
    } else {
        text = storedConnect(settings);
        // An empty Connect is the local file, as when there is none.
        if (text.trimmed().isEmpty())
            return runWith(StartupSettings{});
        // Heads the error message, so that the user knows whether to correct the command line or
        // the settings file, and which file that is.
        source = QStringLiteral("the Connect setting in %1")
                     .arg(QDir::toNativeSeparators(settings.fileName()));
    }
    QString reason;
    const std::optional<ServerConnection> server = ServerConnection::parse(text, &reason);
    if (!server)
        return refused(QStringLiteral("%1: %2").arg(source, reason));
    StartupSettings chosen;
    // A connect that is not empty is what marks the data as being on a server, for the window and
    // the CSV commands alike; place is the name shown for it.
    chosen.connect = server->keywordValueForm();
    chosen.place = server->place();
    return runWith(chosen);
}

// What --export, --import and --view ask for.
std::optional<CommandLine::Transfer> transferOf(const QCommandLineParser& parser, QString* problem)
{
    // With neither option given this goes back as it is, with Kind::None, which is a valid answer:
    // open the window. An empty optional means a refusal, and problem then holds the reason.
    CommandLine::Transfer transfer;
    const bool exports = parser.isSet(QStringLiteral("export"));
    const bool imports = parser.isSet(QStringLiteral("import"));
    if (exports && imports) {
        *problem = QStringLiteral("give either --export or --import, not both (see --help)");
        return std::nullopt;
    }
    if (exports) {
        transfer.kind = CommandLine::Transfer::Kind::Export;
        transfer.path = parser.value(QStringLiteral("export"));
    } else if (imports) {
        transfer.kind = CommandLine::Transfer::Kind::Import;
        transfer.path = parser.value(QStringLiteral("import"));
    }
    if (transfer.kind != CommandLine::Transfer::Kind::None && transfer.path.isEmpty()) {
        *problem = QStringLiteral("the CSV file's name is empty");
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("view"))) {
        const QString view = parser.value(QStringLiteral("view"));
        // Refused whatever its value, so "--import in.csv --view all" fails too, although "all" is
        // the default.
        if (!exports) {
            *problem = QStringLiteral("--view goes with --export (see --help)");
            return std::nullopt;
        }
        if (view == QLatin1String("sorted")) {
            transfer.sorted = true;
        } else if (view != QLatin1String("all")) {
            *problem = QStringLiteral("--view is 'all' or 'sorted', not '%1'").arg(view);
            return std::nullopt;
        }
    }
    return transfer;
}

} // namespace

CommandLine::Outcome CommandLine::read(const QStringList& arguments, const QSettings& settings)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Keeps a list of people (Name, Age, Jop) in a database and shows it in a "
                       "grid.\nWithout FILE or --connect, the Connect setting of %1 names the "
                       "server,\nand without it the list is kept in ./%2.")
            .arg(QDir::toNativeSeparators(settings.fileName()), defaultDatabase));
    // Makes "-platform" one option with a long name. By default the parser would read it as the
    // short options -p, -l, -a and so on. "-h" works either way.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Not addHelpOption(): its --help-all would list Qt's options, which this parser, run before
    // the window's application exists, does not know.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption connect(
        QStringLiteral("connect"),
        QStringLiteral("Keep the list on the PostgreSQL server CONNINFO names, a libpq connection "
                       "string: \"host=db.example dbname=people user=ann\" or "
                       "\"postgresql://ann@db.example/people\"."),
        QStringLiteral("CONNINFO"));
    parser.addOption(connect);
    parser.addOption(QCommandLineOption(
        QStringLiteral("export"),
        QStringLiteral("Write the list to OUT as CSV (UTF-8, a header line Name,Age,Jop), \"-\" "
                       "for standard output, and stop. Needs no display."),
        QStringLiteral("OUT")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("view"),
        QStringLiteral("With --export: 'all' (the table in the order rows were added, the "
                       "default) or 'sorted' (in name order)."),
        QStringLiteral("VIEW")));
    parser.addOption(QCommandLineOption(
        QStringLiteral("import"),
        QStringLiteral("Add the rows of the CSV file IN (comma, semicolon or tab between fields, "
                       "an optional header line naming Name, Age and Jop), all or none, and "
                       "stop. Needs no display."),
        QStringLiteral("IN")));
    // This only describes FILE in the help. The parser accepts any number of positional arguments;
    // placeChosen() holds them to one.
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("The SQLite database file to open or create, instead of ./%1.")
            .arg(defaultDatabase),
        QStringLiteral("[FILE]"));
    letQtOptionsThrough(parser);

    // parse() reports back, where process() would print and end the program by itself.
    if (!parser.parse(arguments)) {
        // Qt names an unknown option without its dashes; the user is shown what they typed.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return refused(QStringLiteral("Unknown option '%1' (see --help)")
                               .arg(asTyped(arguments, unknown.first())));
        // The error has to be one line, so line breaks become spaces, and the full stop goes
        // because more words follow: "No value." would become "No value (see --help)".
        QString reason = parser.errorText().simplified();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        return refused(QStringLiteral("%1 (see --help)").arg(reason));
    }
    // Answered before FILE and the CSV options are checked, so "people a b --help" still shows the
    // help. An unknown option beside --help has already been refused above.
    if (parser.isSet(help)) {
        Outcome outcome;
        outcome.output = parser.helpText();
        return outcome;
    }
    if (parser.isSet(version)) {
        Outcome outcome;
        outcome.output = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                       QCoreApplication::applicationVersion());
        return outcome;
    }

    QString problem;
    const std::optional<Transfer> transfer = transferOf(parser, &problem);
    if (!transfer)
        return refused(problem);
    Outcome outcome = placeChosen(parser.positionalArguments(), parser.isSet(connect),
                                  parser.value(connect), settings);
    // Set on a refusal as well, where run is false and tells the caller to stop.
    outcome.transfer = *transfer;
    return outcome;
}
