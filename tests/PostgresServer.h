#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct pg_conn;

// A throwaway PostgreSQL 15 cluster for one test program: initdb and pg_ctl on a temporary folder,
// listening on a Unix socket in that folder only, with no TCP port. Running as root, the server
// runs as the postgres user, since initdb refuses root. It is stopped when this object goes away,
// and by a watchdog process should the test program die before that.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Makes the cluster and starts it; false with the reason in error.
    bool start(QString* error);
    // Makes the cluster a streaming standby of the primary, copied from it with pg_basebackup,
    // and starts it on its own socket folder; false with the reason in error.
    bool startAsStandbyOf(const PostgresServer& primary, QString* error);
    // Makes the standby the primary, and waits until it is.
    bool promote(QString* error);
    // Stops the server at once, breaking every connection, and starts it again.
    bool restart(QString* error);
    bool stop(QString* error);
    // Starts the stopped server again.
    bool startAgain(QString* error);

    // The connection string of a database on this server, as a role.
    QString connectionString(const QString& database, const QString& user = {}) const;
    const QString& socketFolder() const { return m_folder; }
    // The server's log, where it writes every statement it refused.
    QString logPath() const { return m_folder + QStringLiteral("/server.log"); }

    // A new, empty database, or an empty name with the reason in error.
    QString createDatabase(QString* error);

    // Runs SQL through the real psql as the superuser, or as the role given; the rows of the
    // last statement, each column joined with '|', NULL as "<NULL>". False with psql's words
    // in error when a statement fails.
    bool psql(const QString& database, const QString& sql, QStringList* rows, QString* error,
              const QString& user = {}) const;

    // Creates table1 as another program would, when it is missing, and appends the rows, each
    // "Name|Age|Jop" with "<NULL>" for NULL, through a connection of its own with every value
    // bound.
    bool appendPeople(const QString& database, const QStringList& rows, QString* error) const;

    // Every row of table1 as "Name|Age|Jop", in no particular order, read through the same
    // connection; empty with the reason in error when it cannot be read.
    QStringList people(const QString& database, QString* error) const;
    // Drops table1 with everything on it, as if the database had never had one.
    bool dropPeople(const QString& database, QString* error) const;

    // From now on the role must give its password over the socket; every other role is still
    // trusted.
    bool requirePasswordFor(const QString& user, QString* error);

private:
    bool runAsServerUser(const QString& program, const QStringList& arguments, QString* error,
                         int timeoutMs = 120000) const;
    void startWatchdog();
    // The test's own connection to a database, kept open.
    pg_conn* client(const QString& database, QString* error) const;

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_data;
    mutable QHash<QString, std::shared_ptr<pg_conn>> m_clients;
    bool m_running = false;
    int m_databases = 0;
};
