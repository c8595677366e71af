// The command line and the settings file, as a user meets them: the people executable started
// with arguments in an empty folder with a home of its own, its output, its exit status and the
// files it made or did not make; and the real window opened on what the command line chose.
#include "CommandLine.h"
#include "ErrorReporter.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>

namespace {

constexpr int generousMs = 60000;

// Every file and folder under root, relative to it, sorted.
QStringList contentsOf(const QString& root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// Whether the file is an SQLite database with the people table, read as another program would.
bool hasPeopleTable(const QString& path)
{
    if (!QFile::exists(path))
        return false;
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name = 'Table1'", -1,
                               &statement, nullptr) == SQLITE_OK)
            found = sqlite3_step(statement) == SQLITE_ROW;
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
}

// The number of people in the file, read as another program would.
int rowCount(const QString& path)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Table1", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// One start of the people executable: an empty working folder and a home folder of its own,
// with the settings file written there when the test gives one.
class PeopleRun
{
public:
    PeopleRun()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("work"));
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString runtime() const { return m_dir.filePath(QStringLiteral("runtime")); }
    QString settingsPath() const
    {
        return (m_configHome.isEmpty() ? home() + QStringLiteral("/.config") : m_configHome) +
               QStringLiteral("/People/People.conf");
    }
    // Names a folder of its own as $XDG_CONFIG_HOME, where the settings are then kept.
    void useAConfigHome() { m_configHome = m_dir.filePath(QStringLiteral("config")); }

    // Runs a copy of the program, alone in a folder of its own, rather than the build's.
    void useACopyAlone()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("alone"));
        m_program = m_dir.filePath(QStringLiteral("alone/people"));
        QVERIFY(QFile::copy(QStringLiteral(PEOPLE_PATH), m_program));
    }

    // Writes People/People.conf in the settings folder with these lines.
    void writeSettings(const QString& lines)
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines.toUtf8());
    }

    // Starts the program on this platform (none: QT_QPA_PLATFORM unset) and display (none: DISPLAY
    // unset), instead of the offscreen platform.
    void useDisplay(const QString& platform, const QString& display)
    {
        m_platform = platform;
        m_display = display;
    }

    // Starts the program. headless: with no display at all, where a window could not open.
    void start(const QStringList& arguments, bool headless = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home());
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        if (!m_configHome.isEmpty())
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome);
        environment.remove(QStringLiteral("XDG_CONFIG_DIRS"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        const QString platform = headless ? QStringLiteral("xcb") : m_platform;
        if (platform.isEmpty())
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        else
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!m_display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), m_display);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(work());
        m_process.start(m_program, arguments);
        QVERIFY2(m_process.waitForStarted(generousMs), qPrintable(m_process.errorString()));
    }

    // Runs the program to its end.
    void run(const QStringList& arguments, bool headless = false)
    {
        start(arguments, headless);
        QVERIFY2(m_process.waitForFinished(generousMs), "the program did not stop by itself");
        collect();
    }

    // Waits until the window is up on a file: the file has the people table.
    bool waitForFile(const QString& name)
    {
        // The people table is there, and the program has written nothing for a while: the keys
        // it makes beside the table right after start are written too, so that stopping it
        // leaves no transaction half done.
        const QString path = QDir(work()).filePath(name);
        int quietPolls = 0;
        for (int i = 0; i < generousMs / 50; ++i) {
            const bool writing = QFile::exists(path + QStringLiteral("-journal"));
            quietPolls = hasPeopleTable(path) && !writing ? quietPolls + 1 : 0;
            if (quietPolls >= 6)
                return true;
            if (m_process.state() != QProcess::Running)
                return false;
            QTest::qWait(50);
        }
        return false;
    }

    // Waits until the program says on stderr that it could not open its data.
    bool waitForStartupFailure()
    {
        for (int i = 0; i < generousMs / 50; ++i) {
            collect();
            if (m_stderr.contains(QLatin1String("could not be opened")))
                return true;
            if (m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(50);
        }
        return false;
    }

    // Ends a program whose window is open.
    void stop()
    {
        const bool wasRunning = m_process.state() == QProcess::Running;
        m_process.kill();
        m_process.waitForFinished(generousMs);
        collect();
        QVERIFY2(wasRunning, qPrintable(QStringLiteral("the program had stopped: %1 %2")
                                            .arg(m_process.exitCode())
                                            .arg(m_stderr)));
    }

    int exitCode() const { return m_process.exitCode(); }
    // The libraries the running program has loaded, as the system lists them.
    QString loadedLibraries() const
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(m_process.processId()));
        return maps.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(maps.readAll()) : QString();
    }
    bool crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }
    const QString& standardOutput() const { return m_stdout; }
    const QString& standardError() const { return m_stderr; }
    // The lines on stderr, without Qt's own notes about the offscreen platform.
    QStringList errorLines() const
    {
        QStringList lines = m_stderr.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) {
            return line.startsWith(QLatin1String("This plugin does not support"));
        });
        return lines;
    }

private:
    void collect()
    {
        m_stdout += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
    }

    QTemporaryDir m_dir;
    QString m_program = QStringLiteral(PEOPLE_PATH);
    QString m_platform = QStringLiteral("offscreen");
    QString m_display;
    QProcess m_process;
    QString m_stdout;
    QString m_stderr;
    QString m_configHome;
};

// The settings the program would start with, read by the program's own command line.
StartupSettings startupSettings(const QStringList& arguments, const QString& connectSetting)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("People.conf")), QSettings::IniFormat);
    if (!connectSetting.isNull())
        settings.setValue(QStringLiteral("Connect"), connectSetting);
    const CommandLine::Outcome outcome =
        CommandLine::read(QStringList{QStringLiteral("people")} + arguments, settings);
    if (!outcome.run)
        qWarning("the command line was refused: %s", qPrintable(outcome.error));
    return outcome.settings;
}

const QString secret = QStringLiteral("Tr0ub4dor");

} // namespace

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void helpAndVersion_data();
    void helpAndVersion();
    void refused_data();
    void refused();
    void withoutADisplayItSaysSo_data();
    void withoutADisplayItSaysSo();
    void aPlatformNamedOnTheCommandLineNeedsNoDisplay();
    void passwordNeverShown_data();
    void passwordNeverShown();
    void fileOpensInTheWindow_data();
    void fileOpensInTheWindow();
    void fileIsCreatedByTheProgram();
    void aFileInAFolderThatIsNotThereIsSaidSo_data();
    void aFileInAFolderThatIsNotThereIsSaidSo();
    void aFileThatCannotBeOpenedIsSaidOnStderr();
    void aFileNeedsNoServerLibraries();
    void withoutItsServerModuleAServerIsRefusedAndAFileOpens();
    void settingsAndCommandLine_data();
    void settingsAndCommandLine();
    void serverMakesNoLocalFileEvenAfterCommands();
    void serverConnectionIsHandedOnInKeywordForm_data();
    void serverConnectionIsHandedOnInKeywordForm();
};

void CommandLineTest::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    const QStringList help{QStringLiteral("Usage:"), QStringLiteral("--connect <CONNINFO>"),
                           QStringLiteral("[FILE]"), QStringLiteral("--version"),
                           QStringLiteral("People.conf")};
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << help;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << help;
    QTest::newRow("--help beside a file")
        << QStringList{QStringLiteral("club.db"), QStringLiteral("--help")} << help;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")}
                               << QStringList{QStringLiteral("people 1.0.0\n")};
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")}
                        << QStringList{QStringLiteral("people 1.0.0\n")};
}

void CommandLineTest::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    PeopleRun run;
    // Without any display: the help and the version need none.
    run.run(arguments, true);
    QVERIFY2(!run.crashed(), qPrintable(run.standardError()));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.standardError(), QString());
    for (const QString& part : expected)
        QVERIFY2(run.standardOutput().contains(part), qPrintable(run.standardOutput()));
    if (expected.size() == 1)
        QCOMPARE(run.standardOutput(), expected.first());
    QCOMPARE(contentsOf(run.work()), QStringList());
    QCOMPARE(contentsOf(run.home()), QStringList());
}

void CommandLineTest::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("named");
    const auto args = [](std::initializer_list<const char*> list) {
        QStringList result;
        for (const char* item : list)
            result.append(QString::fromUtf8(item));
        return result;
    };
    const QString none;
    // An unknown option is named as it was typed, dashes and all, but without a value after "=".
    QTest::newRow("unknown option")
        << args({"--frobnicate"}) << none << "Unknown option '--frobnicate'";
    QTest::newRow("unknown short option") << args({"-x"}) << none << "Unknown option '-x'";
    QTest::newRow("unknown option, one dash")
        << args({"-frobnicate"}) << none << "Unknown option '-frobnicate'";
    QTest::newRow("unknown option with a value")
        << args({"--frobnicate=12"}) << none << "Unknown option '--frobnicate' (";
    QTest::newRow("unknown option after a file")
        << args({"club.db", "--verbose"}) << none << "Unknown option '--verbose'";
    QTest::newRow("--connect without its value") << args({"--connect"}) << none << "--connect";
    QTest::newRow("two files") << args({"a.db", "b.db"}) << none << "FILE";
    QTest::newRow("file and --connect")
        << args({"a.db", "--connect", "host=db.example"}) << none << "--connect";
    QTest::newRow("empty file") << args({""}) << none << "FILE";
    QTest::newRow("empty CONNINFO") << args({"--connect", ""}) << none << "empty";
    QTest::newRow("a bare word") << args({"--connect", "db.example"}) << none << "db.example";
    QTest::newRow("unknown keyword")
        << args({"--connect", "dbname=people hots=db.example"}) << none << "hots";
    QTest::newRow("unterminated quote")
        << args({"--connect", "host='db.example dbname=people"}) << none << "quoted";
    QTest::newRow("URI with an open bracket")
        << args({"--connect", "postgresql://ann@[::1/people"}) << none << "]";
    QTest::newRow("URI with an unknown parameter")
        << args({"--connect=postgresql://db.example/people?colour=blue"}) << none << "URI";
    QTest::newRow("malformed setting") << QStringList() << "host"
                                       << "People.conf";
    QTest::newRow("malformed setting, bad option") << args({"--frobnicate"}) << "host"
                                                   << "'--frobnicate'";
}

void CommandLineTest::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(QString, named);
    PeopleRun run;
    if (!settings.isNull())
        run.writeSettings(QStringLiteral("[General]\nConnect=%1\n").arg(settings));
    const QStringList homeBefore = contentsOf(run.home());
    // Without a display, a window that tried to open would crash the program.
    run.run(arguments, true);
    QVERIFY2(!run.crashed(), qPrintable(run.standardError()));
    QCOMPARE(run.exitCode(), 2);
    QCOMPARE(run.standardOutput(), QString());
    QVERIFY2(run.standardError().endsWith(QLatin1Char('\n')) &&
                 run.standardError().count(QLatin1Char('\n')) == 1,
             qPrintable(run.standardError()));
    QVERIFY2(run.standardError().startsWith(QLatin1String("people: ")),
             qPrintable(run.standardError()));
    QVERIFY2(run.standardError().contains(named), qPrintable(run.standardError()));
    QCOMPARE(contentsOf(run.work()), QStringList());
    QCOMPARE(contentsOf(run.home()), homeBefore);
}

void CommandLineTest::withoutADisplayItSaysSo_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("because");
    const QString none;
    QTest::newRow("no display named") << none << none << QStringList() << "neither DISPLAY";
    QTest::newRow("no display named, a file")
        << none << none << QStringList{QStringLiteral("club.db")} << "neither DISPLAY";
    QTest::newRow("a display that is not there")
        << none << QStringLiteral(":93") << QStringList() << "none could be reached";
    QTest::newRow("X11 asked for, no display")
        << QStringLiteral("xcb") << none << QStringList() << "none could be reached";
}

void CommandLineTest::withoutADisplayItSaysSo()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QStringList, arguments);
    QFETCH(QString, because);
    PeopleRun run;
    run.useDisplay(platform, display);
    run.run(arguments);
    QVERIFY2(!run.crashed(), qPrintable(run.standardError()));
    QCOMPARE(run.exitCode(), 1);
    QCOMPARE(run.standardOutput(), QString());
    // Qt may say first why it could not reach the display; the program's own line comes last.
    const QStringList lines = run.errorLines();
    QVERIFY2(
        !lines.isEmpty() &&
            lines.last().startsWith(QLatin1String("people: People needs a graphical display")) &&
            lines.last().contains(because),
        qPrintable(run.standardError()));
    QCOMPARE(contentsOf(run.work()), QStringList());
    QCOMPARE(contentsOf(run.home()), QStringList());
}

void CommandLineTest::aPlatformNamedOnTheCommandLineNeedsNoDisplay()
{
    PeopleRun run;
    run.useDisplay(QString(), QString());
    run.start({QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY2(run.waitForFile(QStringLiteral("Simple.Mdb")), qPrintable(run.standardError()));
    run.stop();
}

void CommandLineTest::passwordNeverShown_data()
{
    // How the password is written, and whether the rest is good enough to open the window.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("opens");
    const QString none;
    const auto connect = [](const QString& text) {
        return QStringList{QStringLiteral("--connect"), text};
    };
    QTest::newRow("keyword form")
        << connect(QStringLiteral("host=db.example dbname=people password=%1").arg(secret)) << none
        << true;
    QTest::newRow("URI") << connect(
                                QStringLiteral("postgresql://ann:%1@db.example/people").arg(secret))
                         << none << true;
    QTest::newRow("URI parameter")
        << connect(QStringLiteral("postgresql://db.example/people?password=%1").arg(secret)) << none
        << true;
    QTest::newRow("settings file")
        << QStringList()
        << QStringLiteral("\"host=db.example dbname=people password=%1\"").arg(secret) << true;
    QTest::newRow("keyword form, a word after it")
        << connect(QStringLiteral("host=db.example password=x %1").arg(secret)) << none << false;
    QTest::newRow("keyword form, a space in it")
        << connect(QStringLiteral("host=db.example password=x %1=y").arg(secret)) << none << false;
    QTest::newRow("keyword form, unquoted end")
        << connect(QStringLiteral("password='%1").arg(secret)) << none << false;
    QTest::newRow("URI, a bad escape")
        << connect(QStringLiteral("postgresql://ann:%1%zz@db.example/people").arg(secret)) << none
        << false;
    QTest::newRow("URI, an open bracket")
        << connect(QStringLiteral("postgresql://ann:%1@[::1/people").arg(secret)) << none << false;
    QTest::newRow("URI, a bad parameter")
        << connect(QStringLiteral("postgresql://ann:%1@db.example/people?x").arg(secret)) << none
        << false;
    QTest::newRow("URI parameter, a bad escape")
        << connect(QStringLiteral("postgresql://db.example/people?password=%1%zz").arg(secret))
        << none << false;
    QTest::newRow("settings file, a word after it")
        << QStringList() << QStringLiteral("\"host=db.example password=x %1\"").arg(secret)
        << false;
    QTest::newRow("--connect mistyped")
        << QStringList{QStringLiteral("--conect=host=db.example password=%1").arg(secret)} << none
        << false;
}

void CommandLineTest::passwordNeverShown()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(bool, opens);
    PeopleRun run;
    if (!settings.isNull())
        run.writeSettings(QStringLiteral("[General]\nConnect=%1\n").arg(settings));
    if (opens) {
        run.start(arguments);
        QVERIFY2(run.waitForStartupFailure(), qPrintable(run.standardError()));
        run.stop();
        QVERIFY2(run.standardError().contains(QLatin1String("db.example")),
                 qPrintable(run.standardError()));
    } else {
        run.run(arguments, true);
        QCOMPARE(run.exitCode(), 2);
    }
    QVERIFY2(!run.standardOutput().contains(secret), qPrintable(run.standardOutput()));
    QVERIFY2(!run.standardError().contains(secret), qPrintable(run.standardError()));
    QCOMPARE(contentsOf(run.work()), QStringList());

    // Nor does the window: its caption and the failure it shows.
    if (opens) {
        const PeopleFile folder;
        const StartupSettings chosen =
            startupSettings(arguments, settings.isNull() ? QString() : settings.mid(1).chopped(1));
        QVERIFY(chosen.connect.contains(secret));
        PeopleWindow window(chosen);
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(!errors.first().message().contains(secret));
        QVERIFY(!errors.first().explanation().contains(secret));
        QVERIFY(!window.form().windowTitle().contains(secret));
        QCOMPARE(window.form().windowTitle(), QStringLiteral("people on db.example \u2014 People"));
        QCOMPARE(contentsOf(folder.folder()), QStringList());
    }
}

void CommandLineTest::fileOpensInTheWindow_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("caption");
    QTest::newRow("a name") << "club.db"
                            << "club.db" << QStringLiteral("club.db \u2014 People");
    QTest::newRow("in a folder") << "sub/club.db"
                                 << "sub/club.db" << QStringLiteral("club.db \u2014 People");
    QTest::newRow("an absolute path") << "<absolute>/club.db"
                                      << "club.db" << QStringLiteral("club.db \u2014 People");
    QTest::newRow("the usual file, named") << "./Simple.Mdb"
                                           << "Simple.Mdb"
                                           << "People";
    QTest::newRow("a name with spaces")
        << "my people.sqlite"
        << "my people.sqlite" << QStringLiteral("my people.sqlite \u2014 People");
}

void CommandLineTest::fileOpensInTheWindow()
{
    QFETCH(QString, argument);
    QFETCH(QString, stored);
    QFETCH(QString, caption);
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Pilot"}));
    QDir().mkpath(QStringLiteral("sub"));
    if (stored != QLatin1String("Simple.Mdb"))
        QVERIFY(QFile::rename(file.path(), stored));
    argument.replace(QStringLiteral("<absolute>"), file.folder());

    const StartupSettings chosen = startupSettings({argument}, QStringLiteral("host=db.example"));
    QCOMPARE(chosen.connect, QString());
    PeopleWindow window(chosen);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook", "Bob|41|Pilot"}));
    QCOMPARE(window.form().windowTitle(), caption);
    if (stored != QLatin1String("Simple.Mdb"))
        QVERIFY2(!file.exists(), "the usual file was made beside the one named");

    // The commands work on the file named.
    window.type("Text1", QStringLiteral("Cleo"));
    window.type("Text2", QStringLiteral("25"));
    window.type("Text3", QStringLiteral("Smith"));
    window.click("Command1");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(rowCount(stored), 3);
}

void CommandLineTest::aFileThatCannotBeOpenedIsSaidOnStderr()
{
    PeopleRun run;
    const QString path = run.work() + QStringLiteral("/club.db");
    const QByteArray text("Name;Age;Jop\r\nAnn;30;Cook\r\nBob;41;Pilot\r\n");
    {
        QFile notADatabase(path);
        QVERIFY(notADatabase.open(QIODevice::WriteOnly));
        QCOMPARE(notADatabase.write(text), text.size());
    }
    run.start({QStringLiteral("club.db")});
    QVERIFY2(run.waitForStartupFailure(), qPrintable(run.standardError()));
    run.stop();
    // One line says it, naming the file and the engine's error number; the file is left alone.
    const QStringList lines = run.errorLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("people: club.db: ")) &&
                 lines.first().contains(QStringLiteral("Error 26")),
             qPrintable(lines.first()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
}

void CommandLineTest::fileIsCreatedByTheProgram()
{
    PeopleRun run;
    run.start({QStringLiteral("new people.db")});
    QVERIFY2(run.waitForFile(QStringLiteral("new people.db")), qPrintable(run.standardError()));
    run.stop();
    QCOMPARE(run.errorLines(), QStringList());
    QVERIFY(contentsOf(run.work()).contains(QStringLiteral("new people.db")));
    QVERIFY(!contentsOf(run.work()).contains(QStringLiteral("Simple.Mdb")));
    // Nothing is written to the home folder either: no settings file appears by itself.
    QCOMPARE(contentsOf(run.home()), QStringList());
}

void CommandLineTest::aFileInAFolderThatIsNotThereIsSaidSo_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << QStringLiteral("/nonexistent/dir/x.db")
                              << QStringLiteral("/nonexistent/dir");
    QTest::newRow("relative to the current folder")
        << QStringLiteral("missing/x.db") << QStringLiteral("missing");
}

void CommandLineTest::aFileInAFolderThatIsNotThereIsSaidSo()
{
    QFETCH(QString, file);
    QFETCH(QString, folder);
    PeopleRun run;
    run.start({file});
    QVERIFY2(run.waitForStartupFailure(), qPrintable(run.standardError()));
    run.stop();
    const QString said = run.standardError();
    QVERIFY2(said.contains(QStringLiteral("the folder ")) &&
                 said.contains(folder + QStringLiteral(" does not exist")),
             qPrintable(said));
    QVERIFY2(!said.contains(QLatin1String("read-only")), qPrintable(said));
    QCOMPARE(contentsOf(run.work()), QStringList());
}

void CommandLineTest::aFileNeedsNoServerLibraries()
{
    // Started as the desktop starts it, without arguments, on ./Simple.Mdb: the server's
    // libraries are loaded only when a server is named, which keeps the start quick.
    PeopleRun run;
    run.start({});
    QVERIFY2(run.waitForFile(QStringLiteral("Simple.Mdb")), qPrintable(run.standardError()));
    const QString libraries = run.loadedLibraries();
    run.stop();
    QVERIFY(libraries.contains(QLatin1String("libQt6Widgets")));
    QVERIFY(!libraries.contains(QLatin1String("libpq")));
    QVERIFY(!libraries.contains(QLatin1String("people_server")));
    QCOMPARE(run.errorLines(), QStringList());
}

void CommandLineTest::withoutItsServerModuleAServerIsRefusedAndAFileOpens()
{
    // A program whose server module is not where it is installed says so when a server is
    // named, and works on a file all the same.
    PeopleRun refused;
    refused.useACopyAlone();
    refused.run({QStringLiteral("--connect"), QStringLiteral("host=db.example dbname=people")},
                true);
    QVERIFY2(!refused.crashed(), qPrintable(refused.standardError()));
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY2(
        refused.standardError().contains(QLatin1String("PostgreSQL support could not be loaded")),
        qPrintable(refused.standardError()));
    QCOMPARE(contentsOf(refused.work()), QStringList());

    PeopleRun file;
    file.useACopyAlone();
    file.start({});
    QVERIFY2(file.waitForFile(QStringLiteral("Simple.Mdb")), qPrintable(file.standardError()));
    file.stop();
    QCOMPARE(file.errorLines(), QStringList());
}

void CommandLineTest::settingsAndCommandLine_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    // The file the window opens, or the server it names on stderr ("server:"); "config:" before
    // it keeps the settings in the folder $XDG_CONFIG_HOME names.
    QTest::addColumn<QString>("expected");
    const QString none;
    const QString server = QStringLiteral("host=settings.example dbname=people");
    QTest::newRow("neither") << none << QStringList() << "Simple.Mdb";
    QTest::newRow("the setting") << server << QStringList() << "server:people on settings.example";
    QTest::newRow("the setting in $XDG_CONFIG_HOME")
        << server << QStringList() << "config:server:people on settings.example";
    QTest::newRow("the setting, quoted") << QStringLiteral("\"%1\"").arg(server) << QStringList()
                                         << "server:people on settings.example";
    QTest::newRow("the setting as a URI")
        << QStringLiteral("postgresql://ann@settings.example/crew") << QStringList()
        << "server:crew on settings.example";
    QTest::newRow("the setting with two hosts")
        << QStringLiteral("host=one.example,two.example dbname=people") << QStringList()
        << "server:people on one.example,two.example";
    QTest::newRow("an empty setting")
        << QString(QLatin1String("")) << QStringList() << "Simple.Mdb";
    QTest::newRow("--connect wins over the setting")
        << server
        << QStringList{QStringLiteral("--connect"), QStringLiteral("host=cli.example dbname=crew")}
        << "server:crew on cli.example";
    QTest::newRow("FILE wins over the setting")
        << server << QStringList{QStringLiteral("club.db")} << "club.db";
    QTest::newRow("FILE wins over a malformed setting")
        << QStringLiteral("host") << QStringList{QStringLiteral("club.db")} << "club.db";
    QTest::newRow("--connect wins over a malformed setting")
        << QStringLiteral("host")
        << QStringList{QStringLiteral("--connect"), QStringLiteral("host=cli.example")}
        << "server:cli.example";
}

void CommandLineTest::settingsAndCommandLine()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    PeopleRun run;
    if (expected.startsWith(QLatin1String("config:"))) {
        run.useAConfigHome();
        expected = expected.mid(7);
    }
    if (!settings.isNull())
        run.writeSettings(QStringLiteral("[General]\nConnect=%1\n").arg(settings));
    const QStringList homeBefore = contentsOf(run.home());
    run.start(arguments);
    if (expected.startsWith(QLatin1String("server:"))) {
        QVERIFY2(run.waitForStartupFailure(), qPrintable(run.standardError()));
        run.stop();
        const QStringList lines = run.errorLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("people: %1: ").arg(expected.mid(7))),
                 qPrintable(lines.first()));
        QCOMPARE(contentsOf(run.work()), QStringList());
    } else {
        QVERIFY2(run.waitForFile(expected), qPrintable(run.standardError()));
        run.stop();
        QCOMPARE(run.errorLines(), QStringList());
        // Joined, so that a failure names what else is there.
        QCOMPARE(contentsOf(run.work()).join(u','), expected);
    }
    QCOMPARE(contentsOf(run.home()), homeBefore);
}

void CommandLineTest::serverMakesNoLocalFileEvenAfterCommands()
{
    const PeopleFile folder;
    PeopleWindow window(startupSettings(
        {QStringLiteral("--connect"), QStringLiteral("postgresql://ann@db.example/people")}, {}));
    QVERIFY(window.form().startupFailure().has_value());
    QCOMPARE(window.takeErrors().size(), 1);
    QCOMPARE(window.form().windowTitle(), QStringLiteral("people on db.example \u2014 People"));
    // Each command tries the server again, and fails again, without falling back to a file.
    window.type("Text1", QStringLiteral("Ann"));
    for (const char* button : {"Command1", "Command9", "Command6", "Command5"}) {
        window.click(button);
        const QList<DataError> errors = window.takeErrors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().message().contains(QLatin1String("server")),
                 qPrintable(errors.first().message()));
    }
    QCOMPARE(window.gridRows(), QStringList());
    QCOMPARE(contentsOf(folder.folder()), QStringList());
}

void CommandLineTest::serverConnectionIsHandedOnInKeywordForm_data()
{
    QTest::addColumn<QString>("conninfo");
    // What libpq reads from the string handed on, keyword=value, sorted.
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("place");
    QTest::newRow("keyword form") << "host=db.example dbname=people user=ann"
                                  << rowsOf({"dbname=people", "host=db.example", "user=ann"})
                                  << "people on db.example";
    QTest::newRow("URI") << "postgresql://ann@db.example/people"
                         << rowsOf({"dbname=people", "host=db.example", "user=ann"})
                         << "people on db.example";
    QTest::newRow("URI with a port, escapes and a parameter")
        << "postgres://ann%20lee:it%27s@db.example:5433/my%20people?sslmode=require"
        << rowsOf({"dbname=my people", "host=db.example", "password=it's", "port=5433",
                   "sslmode=require", "user=ann lee"})
        << "my people on db.example";
    QTest::newRow("quoted values with a backslash and a quote")
        << "host=db.example password='a\\\\b c\\'d'"
        << rowsOf({"host=db.example", "password=a\\b c'd"}) << "db.example";
    QTest::newRow("the local server") << "dbname=people" << rowsOf({"dbname=people"}) << "people";
    QTest::newRow("an address") << "hostaddr=192.0.2.7 dbname=people"
                                << rowsOf({"dbname=people", "hostaddr=192.0.2.7"})
                                << "people on 192.0.2.7";
}

void CommandLineTest::serverConnectionIsHandedOnInKeywordForm()
{
    QFETCH(QString, conninfo);
    QFETCH(QStringList, settings);
    QFETCH(QString, place);
    const StartupSettings chosen = startupSettings({QStringLiteral("--connect"), conninfo}, {});
    QCOMPARE(chosen.place, place);
    // Handed on as keyword=value options, never a URI.
    QVERIFY2(!chosen.connect.contains(QLatin1String("://")), qPrintable(chosen.place));
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(chosen.connect.toUtf8().constData(), &error);
    QVERIFY2(options, error);
    QStringList read;
    for (const PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->val)
            read.append(QString::fromUtf8(option->keyword) + QLatin1Char('=') +
                        QString::fromUtf8(option->val));
    }
    PQconninfoFree(options);
    read.sort();
    QCOMPARE(read, settings);
}

QTEST_MAIN(CommandLineTest)
#include "tst_commandline.moc"
