// Twenty windows on one server database at once, pressing buttons and editing cells while
// another client writes beside them and makes the server find deadlocks: no command is lost or
// run twice, no deadlock reaches a user, and every window shows the table as psql reads it soon
// after the last commit.
#include "PostgresServer.h"
#include "ServerLoad.h"

#include <QApplication>
#include <QTest>

class ServerLoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void twentyWindowsAtOnceLoseNothingAndFollowEachOther_data();
    void twentyWindowsAtOnceLoseNothingAndFollowEachOther();

private:
    PostgresServer m_server;
};

void ServerLoadTest::initTestCase()
{
    QString error;
    QVERIFY2(
        m_server.start(&error),
        qPrintable(QStringLiteral("the PostgreSQL test server could not be started: ") + error));
}

void ServerLoadTest::twentyWindowsAtOnceLoseNothingAndFollowEachOther_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("seed 1") << 1u;
    QTest::newRow("seed 2") << 2u;
}

void ServerLoadTest::twentyWindowsAtOnceLoseNothingAndFollowEachOther()
{
    QFETCH(quint32, seed);
    QString error;
    const QString database = m_server.createDatabase(&error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    ServerLoad load(m_server, database, 20, seed);
    // A slow machine meets fewer deadlocks in the time: it goes on until it has met a few.
    const ServerLoad::Outcome outcome = load.run(15000, 3);
    QVERIFY2(outcome.problems.isEmpty(), qPrintable(outcome.problems.join(u'\n')));
    QVERIFY(outcome.commands > 0);
    // How many deadlocks a run meets depends on the machine's pace; a run that met none still
    // shows that nothing is lost or doubled, and the retries themselves are checked on their own
    // with a trigger that refuses a change on purpose (tst_server).
    if (outcome.runAgain == 0)
        qInfo("no window met a deadlock during this run");
    QVERIFY2(outcome.followedAfterMs <= 2000,
             qPrintable(QStringLiteral("the last window followed the last commit after %1 ms")
                            .arg(outcome.followedAfterMs)));
    qInfo("%lld commands in %.1f s, the longest %lld ms; %lld deadlocks, %lld run again; followed "
          "after %lld ms",
          outcome.commands, outcome.seconds, outcome.worstCommandMs, outcome.deadlocks,
          outcome.runAgain, outcome.followedAfterMs);
}

QTEST_MAIN(ServerLoadTest)
#include "tst_serverload.moc"
