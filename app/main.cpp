#include "CommandLine.h"
#include "CsvCommand.h"
#include "Database.h"
#include "DatabaseThread.h"
#include "Form1.h"
#include "PasswordPrompt.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The names the desktop and QSettings know the program by. The application name stays
// "people", the program's file name, which X11 shows as its window class and the desktop entry
// matches (StartupWMClass); the settings file is ~/.config/People/People.conf, named apart.
void nameTheProgram()
{
    QCoreApplication::setOrganizationName(QStringLiteral("People"));
    QCoreApplication::setApplicationName(QStringLiteral("people"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PEOPLE_VERSION));
}

QSettings settingsFile()
{
    return QSettings(QStringLiteral("People"), QStringLiteral("People"));
}

void print(std::FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// A server that wants a password none of libpq's own means supplies asks the user for it. The
// connection is made on the database's thread; the dialog is shown on the window's.
void askForServerPasswords()
{
    Database::setPasswordSource([](const QString& question) {
        std::optional<QString> password;
        const auto ask = [&] {
            password = PasswordPrompt::ask(QApplication::activeWindow(), question);
        };
        DatabaseThread::onTheApplicationsThread(ask);
        return password;
    });
}

// The exit status when there is no display to show the window on.
constexpr int noDisplayStatus = 1;

// Whether there is somewhere to show the window: a display named by the environment, or a
// platform chosen outright (QT_QPA_PLATFORM or -platform, as the tests' offscreen one), which
// Qt is left to start.
bool aDisplayIsNamed(int argc, char* argv[])
{
    for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-platform" || argument == "--platform")
            return true;
    }
    return false;
}

QtMessageHandler qtsMessageHandler = nullptr;

// Qt gives up with a fatal message and aborts when the display it was told of cannot be reached
// (DISPLAY names one that is not there, or QT_QPA_PLATFORM=xcb without one). Its warnings before
// that say which; the program then says what it needs and ends as it does without any display.
void endWhenThePlatformFails(QtMsgType type, const QMessageLogContext& context,
                             const QString& message)
{
    if (type != QtFatalMsg) {
        if (qtsMessageHandler)
            qtsMessageHandler(type, context, message);
        return;
    }
    print(stderr, QStringLiteral("%1: People needs a graphical display, and none could be "
                                 "reached.\n")
                      .arg(QCoreApplication::applicationName()));
    std::_Exit(noDisplayStatus);
}

} // namespace

int main(int argc, char* argv[])
{
    // The command line is read before the window's application exists, so that --help,
    // --version and a mistyped option work without a display, and nothing else happens then.
    // Without arguments there is nothing to tell or refuse, and no application is needed to read
    // the settings: the window's comes up sooner.
    CommandLine::Outcome outcome;
    nameTheProgram();
    if (argc > 1) {
        const QCoreApplication reader(argc, argv);
        outcome = CommandLine::read(QCoreApplication::arguments(), settingsFile());
    } else {
        outcome = CommandLine::read({QString::fromLocal8Bit(argv[0])}, settingsFile());
    }
    if (!outcome.run) {
        print(stdout, outcome.output);
        if (!outcome.error.isEmpty())
            print(stderr, outcome.error + QLatin1Char('\n'));
        return outcome.exitStatus;
    }

    // A CSV export or import needs no display, only the data.
    if (outcome.transfer.kind != CommandLine::Transfer::Kind::None) {
        const QCoreApplication application(argc, argv);
        nameTheProgram();
        return CsvCommand::run(outcome.settings, outcome.transfer);
    }

    if (!aDisplayIsNamed(argc, argv)) {
        print(stderr, QStringLiteral("%1: People needs a graphical display, and neither DISPLAY "
                                     "nor WAYLAND_DISPLAY is set.\n")
                          .arg(QCoreApplication::applicationName()));
        return noDisplayStatus;
    }
    qtsMessageHandler = qInstallMessageHandler(endWhenThePlatformFails);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtsMessageHandler);
    nameTheProgram();
    QApplication::setApplicationDisplayName(QStringLiteral("People"));
    QApplication::setDesktopFileName(QStringLiteral("io.github.people.People"));
    askForServerPasswords();
    Form1 window(outcome.settings);
    window.show();
    // A failure at start is shown in the window, and said on stderr for whoever started it
    // from a terminal.
    if (const auto& failure = window.startupFailure()) {
        const QString place = outcome.settings.place.isEmpty() ? outcome.settings.databaseName
                                                               : outcome.settings.place;
        print(stderr,
              QStringLiteral("%1: %2: %3\n")
                  .arg(QCoreApplication::applicationName(), place,
                       failure->explanation().isEmpty()
                           ? failure->message()
                           : failure->explanation() + QLatin1Char(' ') + failure->message()));
    }
    window.reportStartupFailure();
    return QApplication::exec();
}
