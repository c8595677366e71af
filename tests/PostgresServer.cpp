/*
 * Runs a private PostgreSQL cluster by starting the server's own command-line tools as child
 * processes, and reaches it through psql or libpq. Either start() or startAsStandbyOf() has to
 * come first: it fills the data folder, leaves the launch to startAgain() and sets a watchdog
 * going. Tools that work on the data folder go through runAsServerUser(), which changes to the
 * postgres account when the tests run as root. SQL takes one of two ways: psql() starts a fresh
 * process per call, while appendPeople(), people() and dropPeople() share one cached libpq
 * connection per database.
 */
#include "PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <libpq-fe.h>

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {

const QString binaries = QStringLiteral("/usr/lib/postgresql/15/bin");
const QString superuser = QStringLiteral("postgres");
// With TCP off, the number just names the socket file in the server's folder, so a primary and its
// standby can both use it without clashing.
constexpr int port = 5432;

bool isRoot()
{
    return geteuid() == 0;
}

QString tool(const QString& name)
{
    return binaries + u'/' + name;
}

// Gives the folder to the postgres user, who runs the server when the tests run as root.
bool handOver(const QString& path, QString* error)
{
    // The numeric ids are looked up because chown takes no names. It changes the folder itself,
    // not what lies in it, so it has to come before initdb or pg_basebackup writes there as the
    // postgres user.
    const passwd* user = getpwnam("postgres");
    if (!user) {
        *error = QStringLiteral("there is no postgres user to run the server as (install the "
                                "postgresql package)");
        return false;
    }
    if (chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0) {
        *error = QStringLiteral("could not give %1 to the postgres user").arg(path);
        return false;
    }
    return true;
}

// Wraps the text in single quotes for sh. A quote inside has to end the quoting, add an escaped
// quote and begin again: it's becomes 'it'\''s'.
QString quotedForShell(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

// The data folder is one level down because initdb and pg_basebackup want a missing or empty
// target, while the socket and the log lie beside it.
PostgresServer::PostgresServer()
{
    m_folder = m_dir.path();
    m_data = m_folder + QStringLiteral("/data");
}

// Stops the server in the body, before the members go: m_dir removes the folder when it is
// destroyed, and the server must be done with it by then.
PostgresServer::~PostgresServer()
{
    m_clients.clear();
    QString ignored;
    if (m_running)
        stop(&ignored);
}

// Runs one tool to its end and turns each way it can fail (not started, too slow, crashed,
// non-zero exit) into false with a text in error. The arguments go as a list with no shell
// between, so they need no quoting.
bool PostgresServer::runAsServerUser(const QString& program, const QStringList& arguments,
                                     QString* error, int timeoutMs) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    if (isRoot())
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), superuser, QStringLiteral("--"), program} +
                          arguments);
    else
        process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("%1 could not be started: %2").arg(program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 failed: %2")
                     .arg(program, QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool PostgresServer::start(QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the server");
        return false;
    }
    if (!QFile::exists(tool(QStringLiteral("initdb")))) {
        *error = QStringLiteral("PostgreSQL 15 is not installed (%1 is missing); "
                                "scripts/install-dependencies installs it")
                     .arg(tool(QStringLiteral("initdb")));
        return false;
    }
    if (isRoot() && !handOver(m_folder, error))
        return false;
    // The superuser's name is fixed, since initdb would otherwise take that of the account it runs
    // under. --no-sync skips flushing the files to disk, which a throwaway cluster can do without.
    if (!runAsServerUser(tool(QStringLiteral("initdb")),
                         {QStringLiteral("-D"), m_data, QStringLiteral("--auth=trust"),
                          QStringLiteral("--username=") + superuser,
                          QStringLiteral("--encoding=UTF8"), QStringLiteral("--locale=C.UTF-8"),
                          QStringLiteral("--no-sync")},
                         error))
        return false;
    if (!startAgain(error))
        return false;
    startWatchdog();
    return true;
}

// Here pg_basebackup takes initdb's place: it copies the files over the primary's socket, so the
// primary must be running. The fast checkpoint spares the wait for one spread over time.
bool PostgresServer::startAsStandbyOf(const PostgresServer& primary, QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder for the standby");
        return false;
    }
    if (isRoot() && !handOver(m_folder, error))
        return false;
    // -R writes the standby's settings, which name the primary's socket folder.
    if (!runAsServerUser(tool(QStringLiteral("pg_basebackup")),
                         {QStringLiteral("-D"), m_data, QStringLiteral("-R"), QStringLiteral("-h"),
                          primary.m_folder, QStringLiteral("-p"), QString::number(port),
                          QStringLiteral("-U"), superuser, QStringLiteral("--no-sync"),
                          QStringLiteral("--checkpoint=fast")},
                         error))
        return false;
    if (!startAgain(error))
        return false;
    startWatchdog();
    return true;
}

bool PostgresServer::promote(QString* error)
{
    // pg_ctl waits up to 60 s, less than the 120 s runAsServerUser() allows, so a promotion that
    // hangs ends with pg_ctl's own message and not with a kill.
    return runAsServerUser(tool(QStringLiteral("pg_ctl")),
                           {QStringLiteral("-D"), m_data, QStringLiteral("-w"),
                            QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("promote")},
                           error);
}

// The data folder must be filled already. The options are passed on the command line, not written
// to postgresql.conf, so each call has to give them anew.
bool PostgresServer::startAgain(QString* error)
{
    // No TCP at all: the only way in is the socket in the temporary folder.
    const QString options =
        QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off").arg(m_folder).arg(port);
    if (!runAsServerUser(tool(QStringLiteral("pg_ctl")),
                         {QStringLiteral("-D"), m_data, QStringLiteral("-l"),
                          m_folder + QStringLiteral("/server.log"), QStringLiteral("-o"), options,
                          QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                          QStringLiteral("start")},
                         error)) {
        QFile log(m_folder + QStringLiteral("/server.log"));
        if (log.open(QIODevice::ReadOnly))
            *error += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    m_running = true;
    return true;
}

void PostgresServer::startWatchdog()
{
    // Should the test program die without stopping the server, this stops it and removes its
    // folder once the program is gone.
    const QString stopServer =
        (isRoot() ? QStringLiteral("runuser -u postgres -- ") : QString()) +
        QStringLiteral("%1 -D %2 -m immediate stop")
            .arg(quotedForShell(tool(QStringLiteral("pg_ctl"))), quotedForShell(m_data));
    // kill -0 sends no signal and just tells whether the process still exists. postmaster.pid is
    // there while a server runs, so after an orderly end the script does nothing. The last three
    // values go in through one arg() call, so a percent sign in a path is not taken for a
    // placeholder.
    const QString script =
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; "
                       "if [ -f %2/postmaster.pid ]; then %3 >/dev/null 2>&1; rm -rf %4; fi")
            .arg(QCoreApplication::applicationPid())
            .arg(quotedForShell(m_data), stopServer, quotedForShell(m_folder));
    // It holds none of the test program's output channels, which whoever ran it may wait on.
    QProcess watchdog;
    watchdog.setProgram(QStringLiteral("sh"));
    watchdog.setArguments({QStringLiteral("-c"), script});
    watchdog.setStandardInputFile(QProcess::nullDevice());
    watchdog.setStandardOutputFile(QProcess::nullDevice());
    watchdog.setStandardErrorFile(QProcess::nullDevice());
    watchdog.startDetached();
}

bool PostgresServer::stop(QString* error)
{
    // The test's own connections do not outlive the server.
    m_clients.clear();
    // A fast stop ends open sessions rather than wait for them. If it fails, m_running stays true
    // and the destructor tries once more.
    const bool stopped =
        runAsServerUser(tool(QStringLiteral("pg_ctl")),
                        {QStringLiteral("-D"), m_data, QStringLiteral("-m"), QStringLiteral("fast"),
                         QStringLiteral("-w"), QStringLiteral("stop")},
                        error);
    if (stopped)
        m_running = false;
    return stopped;
}

bool PostgresServer::restart(QString* error)
{
    // Cached connections could still look open to client() after the restart, as libpq notices a
    // lost server only when it next uses the connection.
    m_clients.clear();
    return runAsServerUser(tool(QStringLiteral("pg_ctl")),
                           {QStringLiteral("-D"), m_data, QStringLiteral("-m"),
                            QStringLiteral("fast"), QStringLiteral("-w"),
                            QStringLiteral("restart")},
                           error);
}

QString PostgresServer::connectionString(const QString& database, const QString& user) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
        .arg(m_folder)
        .arg(port)
        .arg(database, user.isEmpty() ? superuser : user);
}

QString PostgresServer::createDatabase(QString* error)
{
    const QString name = QStringLiteral("people_%1").arg(++m_databases);
    if (!psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name), nullptr,
              error))
        return {};
    return name;
}

bool PostgresServer::psql(const QString& database, const QString& sql, QStringList* rows,
                          QString* error, const QString& user) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGOPTIONS"), QString());
    process.setProcessEnvironment(environment);
    // -X skips the user's psqlrc; -q, -A and -t leave bare rows; the null setting tells NULL from
    // empty text. ON_ERROR_STOP makes the first failing statement end psql with a non-zero exit
    // code, which the check below relies on.
    process.start(tool(QStringLiteral("psql")),
                  {QStringLiteral("-X"), QStringLiteral("-q"),
                   QStringLiteral("-A"), QStringLiteral("-t"),
                   QStringLiteral("-F"), QStringLiteral("|"),
                   QStringLiteral("-P"), QStringLiteral("null=<NULL>"),
                   QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                   QStringLiteral("-h"), m_folder,
                   QStringLiteral("-p"), QString::number(port),
                   QStringLiteral("-U"), user.isEmpty() ? superuser : user,
                   QStringLiteral("-d"), database,
                   QStringLiteral("-f"), QStringLiteral("-")});
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("psql could not be started: %1").arg(process.errorString());
        return false;
    }
    process.write(sql.toUtf8());
    // psql reads its script up to the end of standard input; without this it would wait for more
    // until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("psql did not finish within 60 s");
        return false;
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("psql failed: %1")
                     .arg(QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    // The output ends with a line break, so a\nb\n splits into a, b and an empty text, which the
    // loop takes off.
    if (rows) {
        *rows = output.split(u'\n');
        while (!rows->isEmpty() && rows->last().isEmpty())
            rows->removeLast();
    }
    return true;
}

// Hands out the cached connection while libpq still counts it as good, and otherwise opens a new
// one in its place. m_clients keeps ownership: callers must not close the pointer, nor use it
// after the entry is replaced or the server stopped or restarted.
pg_conn* PostgresServer::client(const QString& database, QString* error) const
{
    const auto found = m_clients.constFind(database);
    if (found != m_clients.cend() && PQstatus(found->get()) == CONNECTION_OK)
        return found->get();
    std::shared_ptr<pg_conn> connection(
        PQconnectdb(connectionString(database).toUtf8().constData()), &PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        *error = QString::fromUtf8(PQerrorMessage(connection.get()));
        return nullptr;
    }
    PQsetNoticeProcessor(
        connection.get(), [](void*, const char*) {}, nullptr);
    m_clients.insert(database, connection);
    return connection.get();
}

namespace {

// Runs one statement with its values bound; false with the server's words in error.
bool run(PGconn* connection, const char* sql, const QList<QByteArray>& values, const bool* nulls,
         QString* error, PGresult** kept = nullptr)
{
    // There is one place for each column of table1, so values must hold no more than three. With
    // no values nulls is not read, which is why callers may pass nullptr there.
    const char* data[3] = {};
    for (qsizetype i = 0; i < values.size(); ++i)
        data[i] = nulls[i] ? nullptr : values.at(i).constData();
    PGresult* result =
        PQexecParams(connection, sql, int(values.size()), nullptr, data, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        *error = QString::fromUtf8(PQerrorMessage(connection));
        PQclear(result);
        return false;
    }
    if (kept)
        *kept = result;
    else
        PQclear(result);
    return true;
}

} // namespace

bool PostgresServer::appendPeople(const QString& database, const QStringList& rows,
                                  QString* error) const
{
    PGconn* connection = client(database, error);
    if (!connection ||
        !run(connection, "CREATE TABLE IF NOT EXISTS table1 (name text, age text, jop text)", {},
             nullptr, error))
        return false;
    for (const QString& row : rows) {
        QList<QByteArray> values;
        bool nulls[3] = {};
        const QStringList parts = row.split(u'|');
        for (int i = 0; i < 3; ++i) {
            // value() gives an empty text for a missing part, so Ann alone is stored as Ann and
            // two empty texts, while a fourth part would be ignored. An empty part stays empty
            // text and does not become NULL.
            const QString value = parts.value(i);
            nulls[i] = value == QStringLiteral("<NULL>");
            values.append(value.toUtf8());
        }
        if (!run(connection, "INSERT INTO table1 (name, age, jop) VALUES ($1, $2, $3)", values,
                 nulls, error))
            return false;
    }
    return true;
}

QStringList PostgresServer::people(const QString& database, QString* error) const
{
    PGconn* connection = client(database, error);
    PGresult* result = nullptr;
    if (!connection ||
        !run(connection, "SELECT name, age, jop FROM table1", {}, nullptr, error, &result))
        return {};
    QStringList rows;
    for (int row = 0; row < PQntuples(result); ++row) {
        QStringList values;
        for (int column = 0; column < 3; ++column)
            values.append(PQgetisnull(result, row, column)
                              ? QStringLiteral("<NULL>")
                              : QString::fromUtf8(PQgetvalue(result, row, column)));
        rows.append(values.join(u'|'));
    }
    PQclear(result);
    return rows;
}

bool PostgresServer::dropPeople(const QString& database, QString* error) const
{
    PGconn* connection = client(database, error);
    return connection && run(connection, "DROP TABLE IF EXISTS table1 CASCADE", {}, nullptr, error);
}

bool PostgresServer::requirePasswordFor(const QString& user, QString* error)
{
    QFile rules(m_data + QStringLiteral("/pg_hba.conf"));
    if (!rules.open(QIODevice::ReadOnly)) {
        *error = rules.errorString();
        return false;
    }
    // The first line that matches decides.
    const QByteArray before = rules.readAll();
    // Opening the same file again for writing keeps its owner, which matters when the tests run as
    // root and the server does not.
    rules.close();
    if (!rules.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = rules.errorString();
        return false;
    }
    // The new line goes before the old ones because their trust line matches this role too. For a
    // role joe it reads: local all joe scram-sha-256, which covers every database over the socket.
    rules.write(QStringLiteral("local all %1 scram-sha-256\n").arg(user).toUtf8() + before);
    rules.close();
    return psql(QStringLiteral("postgres"), QStringLiteral("SELECT pg_reload_conf()"), nullptr,
                error);
}
