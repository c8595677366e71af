// The row count of the people table on a server, kept beside it by the program's triggers: after
// another client's commit the window's count comes from what changed, and the table is counted
// only when the kept count no longer holds. Every case checks the count the window shows (its
// record set, Ctrl+End and the scroll bar's range) against the table's own count(*), and, through
// the server's statement log of the window's role, whether the window counted the table itself.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "PostgresServer.h"
#include "RecordSource.h"

#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <vector>

namespace {

constexpr int followsWithin = 30000;
constexpr int tableRows = 400;

// The role that owns the people table and opens the window first, and one that may only change
// its rows, as on a team's server. The server logs every statement of both.
const QString owner = QStringLiteral("people_count_owner");
const QString writer = QStringLiteral("people_count_writer");

// A whole-table count as the window sends it, in the server's log of the statements it ran.
const QRegularExpression wholeTableCount(QStringLiteral("count\\(\\*\\) FROM \"?table1\"?\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::MultilineOption);

} // namespace

class ServerCountTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { PeopleStore::stopServer(); }
    void init();
    void cleanup();
    void theCountFollowsOthersCommits_data();
    void theCountFollowsOthersCommits();
    void manyStatementsAreFoldedIntoOneStep();
    void concurrentWritersAreAllCounted();
    void aRoleThatMayOnlyChangeRowsKeepsTheCountToo();
    void aCountThatNoLongerHoldsIsMadeAgainAtTheNextOpen();
    void aTableMadeAgainIsCountedAfresh();
    void theCountHoldsOnAStandbyPromotedToPrimary();
    void aRoleThatMayNotAddTheKeptCountCountsTheTable();
    void aKeptCountDroppedWhileTheWindowIsOpenIsCountedInstead();
    void othersWriteOnWhenTheCountTableIsDropped();

private:
    void openWindow(const QString& user = owner);
    // How far the server's log reaches now, and whether the window counted the whole table
    // since.
    qint64 logEnd() const;
    bool tableCountedSince(qint64 logOffset) const;
    int countOnTheServer() const;
    // Waits until the window shows the table's count, then checks that its last row and the
    // scroll bar's range go with it.
    void verifyTheWindowShowsTheCount();
    // Another client commits the statements; the window shows the count they leave, having
    // counted the table for it or not.
    void verifyAnotherCommitIsFollowed(const QString& statements, bool counted);
    // The writer's window, which may not make a new count, counts the table and closes; then
    // the owner's window opens and shows the count.
    void verifyTheWriterCountsThenTheOwnerOpens();
    // As the superuser, so that the server's log of the roles shows only the window's statements.
    void run(const QString& sql);

    std::unique_ptr<PeopleStore> m_store;
    std::unique_ptr<PeopleWindow> m_window;
};

void ServerCountTest::initTestCase()
{
    PeopleStore::startServer();
    QVERIFY2(PeopleStore::serverProblem().isEmpty(), qPrintable(PeopleStore::serverProblem()));
}

void ServerCountTest::init()
{
    m_store = std::make_unique<PeopleStore>(Engine::Server);
    VERIFY_READY(*m_store);
    QStringList rows;
    for (int i = 0; i < tableRows; ++i)
        rows.append(QStringLiteral("P%1|%2|Job").arg(i).arg(i % 90));
    m_store->create(rows);
    QString error;
    for (const QString& role : {owner, writer}) {
        QVERIFY2(m_store->server().psql(
                     QStringLiteral("postgres"),
                     QStringLiteral("DO $$BEGIN CREATE ROLE %1 LOGIN; EXCEPTION WHEN "
                                    "duplicate_object THEN NULL; END$$; ALTER ROLE %1 SET "
                                    "log_statement = 'all'")
                         .arg(role),
                     nullptr, &error),
                 qPrintable(error));
    }
    run(QStringLiteral("ALTER TABLE table1 OWNER TO %1; GRANT CREATE ON SCHEMA public TO %1; "
                       "GRANT SELECT, INSERT, UPDATE, DELETE ON table1 TO %2")
            .arg(owner, writer));
}

void ServerCountTest::cleanup()
{
    if (m_window)
        VERIFY_NO_ERRORS(*m_window);
    m_window.reset();
    m_store.reset();
}

void ServerCountTest::run(const QString& sql)
{
    m_store->execute(sql);
}

void ServerCountTest::openWindow(const QString& user)
{
    m_window = std::make_unique<PeopleWindow>(m_store->settings(user));
    m_window->waitUntilIdle();
    VERIFY_NO_ERRORS(*m_window);
}

qint64 ServerCountTest::logEnd() const
{
    return QFile(m_store->server().logPath()).size();
}

bool ServerCountTest::tableCountedSince(qint64 logOffset) const
{
    QFile log(m_store->server().logPath());
    if (!log.open(QIODevice::ReadOnly) || !log.seek(logOffset))
        return true;
    return wholeTableCount.match(QString::fromUtf8(log.readAll())).hasMatch();
}

int ServerCountTest::countOnTheServer() const
{
    return m_store->query(QStringLiteral("SELECT count(*) FROM table1")).value(0).toInt();
}

void ServerCountTest::verifyTheWindowShowsTheCount()
{
    const int expected = countOnTheServer();
    const Recordset& shown = m_window->form().Data1().model();
    QTRY_COMPARE_WITH_TIMEOUT(shown.rowCount(), expected, followsWithin);
    m_window->waitUntilIdle();
    QCOMPARE(shown.rowCount(), expected);
    DBGrid& grid = m_window->grid();
    if (expected == 0)
        return;
    QCOMPARE(grid.verticalScrollBar()->maximum(),
             std::max(0, expected - grid.viewport()->height() / grid.rowHeight(0)));
    grid.setFocus();
    m_window->pressInGrid(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(shown.AbsolutePosition(), expected - 1);
    QCOMPARE(m_window->form().Data1().Recordset().Fields(QStringLiteral("Name")).Value(),
             QVariant(m_store
                          ->query(QStringLiteral(
                              "SELECT name FROM table1 ORDER BY people_id DESC LIMIT 1"))
                          .value(0)));
    m_window->pressInGrid(Qt::Key_Home, Qt::ControlModifier);
}

void ServerCountTest::verifyAnotherCommitIsFollowed(const QString& statements, bool counted)
{
    const Recordset& shown = m_window->form().Data1().model();
    const qint64 before = shown.shownVersion();
    const qint64 logged = logEnd();
    run(statements);
    QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
    m_window->waitUntilIdle();
    verifyTheWindowShowsTheCount();
    QCOMPARE(tableCountedSince(logged), counted);
}

void ServerCountTest::verifyTheWriterCountsThenTheOwnerOpens()
{
    const qint64 logged = logEnd();
    openWindow(writer);
    verifyTheWindowShowsTheCount();
    QVERIFY(tableCountedSince(logged));
    m_window.reset();
    openWindow();
    verifyTheWindowShowsTheCount();
}

void ServerCountTest::theCountFollowsOthersCommits_data()
{
    QTest::addColumn<QString>("commits");
    // Whether the window has to count the table, the kept count no longer holding.
    QTest::addColumn<bool>("counted");
    const QString inserts = QStringLiteral("INSERT INTO table1 (name, age, jop) VALUES ('New1', "
                                           "'1', 'a'), ('New2', '2', 'b'), ('New3', '3', 'c');");
    const QString deletes = QStringLiteral("DELETE FROM table1 WHERE name IN ('P2', 'P40', "
                                           "'P300');");
    // A statement that changes no row, so that the window hears of what came before it.
    const QString nothingChanged = QStringLiteral("UPDATE table1 SET age = age WHERE false;");
    QTest::newRow("inserts") << inserts << false;
    QTest::newRow("deletes") << deletes << false;
    QTest::newRow("inserts and deletes in one transaction")
        << QStringLiteral("BEGIN; %1 %2 COMMIT;").arg(inserts, deletes) << false;
    QTest::newRow("names changed")
        << QStringLiteral("UPDATE table1 SET name = 'Q' || name;") << false;
    QTest::newRow("COPY")
        << QStringLiteral("COPY table1 (name, age, jop) FROM STDIN;\nCopy1\t1\ta\nCopy2\t2\tb\n"
                          "Copy3\t\\N\tc\n\\.\n")
        << false;
    QTest::newRow("TRUNCATE") << QStringLiteral("TRUNCATE table1;") << false;
    QTest::newRow("TRUNCATE, then inserts in the same transaction")
        << QStringLiteral("BEGIN; TRUNCATE table1; %1 COMMIT;").arg(inserts) << false;
    QTest::newRow("inserts, then TRUNCATE in the same transaction")
        << QStringLiteral("BEGIN; %1 TRUNCATE table1; COMMIT;").arg(inserts) << false;
    QTest::newRow("rolled back, whole and to a savepoint")
        << QStringLiteral("BEGIN; %1 %2 ROLLBACK; BEGIN; %1 SAVEPOINT s; DELETE FROM table1; "
                          "ROLLBACK TO SAVEPOINT s; COMMIT;")
               .arg(inserts, deletes)
        << false;
    QTest::newRow("an insert that updates instead")
        << QStringLiteral("INSERT INTO table1 (people_id, name) OVERRIDING SYSTEM VALUE SELECT "
                          "people_id, 'Upsert' FROM table1 ORDER BY people_id LIMIT 2 ON "
                          "CONFLICT (people_id) DO UPDATE SET name = excluded.name;")
        << false;
    QTest::newRow("MERGE")
        << QStringLiteral("MERGE INTO table1 t USING (VALUES ('P5'), ('P6'), ('Merged')) AS "
                          "v(n) ON t.name = v.n WHEN MATCHED THEN DELETE WHEN NOT MATCHED THEN "
                          "INSERT (name, age, jop) VALUES (v.n, '1', 'm');")
        << false;
    QTest::newRow("a repeatable read writer")
        << QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ; %1 %2 COMMIT;")
               .arg(inserts, deletes)
        << false;
    // The counting triggers fire in every session, also where replication turns the others off:
    // the window hears of it only with the next commit, and the count holds.
    QTest::newRow("triggers off for replication")
        << QStringLiteral("SET session_replication_role = replica; %1 %2 RESET "
                          "session_replication_role; %3")
               .arg(inserts, deletes, nothingChanged)
        << false;
    QTest::newRow("the insert trigger disabled a while")
        << QStringLiteral("ALTER TABLE table1 DISABLE TRIGGER people_table1_counted_insert; %1 "
                          "ALTER TABLE table1 ENABLE ALWAYS TRIGGER "
                          "people_table1_counted_insert; %2")
               .arg(inserts, nothingChanged)
        << true;
    QTest::newRow("every trigger disabled a while")
        << QStringLiteral("ALTER TABLE table1 DISABLE TRIGGER ALL; %1 %2 ALTER TABLE table1 "
                          "ENABLE TRIGGER ALL; %3")
               .arg(inserts, deletes, nothingChanged)
        << true;
    QTest::newRow("a trigger disabled now")
        << QStringLiteral("ALTER TABLE table1 DISABLE TRIGGER people_table1_counted_delete; %1")
               .arg(deletes)
        << true;
}

void ServerCountTest::theCountFollowsOthersCommits()
{
    QFETCH(QString, commits);
    QFETCH(bool, counted);
    openWindow();
    verifyTheWindowShowsTheCount();
    verifyAnotherCommitIsFollowed(commits, counted);
    // The window's own Add counts on from there, and its Show all after it too.
    m_window->type("Text1", QStringLiteral("Mine"));
    m_window->click("Command1");
    VERIFY_NO_ERRORS(*m_window);
    m_window->click("Command9");
    VERIFY_NO_ERRORS(*m_window);
    verifyTheWindowShowsTheCount();
    if (!counted) {
        QCOMPARE(m_store->query(QStringLiteral("SELECT public.people_table1_rows()")).value(0),
                 QString::number(countOnTheServer()));
    }
}

void ServerCountTest::manyStatementsAreFoldedIntoOneStep()
{
    openWindow();
    const Recordset& shown = m_window->form().Data1().model();
    const qint64 before = shown.shownVersion();
    const qint64 logged = logEnd();
    // Each statement of the loop adds a step of its own.
    run(QStringLiteral("DO $$BEGIN FOR i IN 1..150 LOOP INSERT INTO table1 (name, age, jop) "
                       "VALUES ('Many' || i, '1', 'x'); IF i % 3 = 0 THEN DELETE FROM table1 "
                       "WHERE name = 'P' || i; END IF; END LOOP; END$$"));
    QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
    m_window->waitUntilIdle();
    verifyTheWindowShowsTheCount();
    QVERIFY(!tableCountedSince(logged));
    // Read, they were folded into one step beside the count.
    const QStringList steps =
        m_store->query(QStringLiteral("SELECT count(*) FROM public.people_table1_count"));
    QVERIFY2(steps.value(0).toInt() <= 3, qPrintable(steps.value(0)));
    QCOMPARE(m_store->query(QStringLiteral("SELECT public.people_table1_rows()")).value(0),
             QString::number(countOnTheServer()));
}

void ServerCountTest::concurrentWritersAreAllCounted()
{
    openWindow();
    const qint64 logged = logEnd();
    // Writers at once, in both isolation levels, some of their transactions rolled back, and
    // readers that fold the steps while they write.
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int client = 0; client < 6; ++client) {
        QString script;
        for (int i = 0; i < 40; ++i) {
            const bool repeatable = (client + i) % 2 == 0;
            // Each takes back a row of its own; only those in READ COMMITTED take others' rows,
            // which a repeatable read would have to give up on.
            script += QStringLiteral("BEGIN ISOLATION LEVEL %1; INSERT INTO table1 (name, age, "
                                     "jop) SELECT 'C%2_%3_' || n, '1', 'x' FROM "
                                     "generate_series(1, %4) n; DELETE FROM table1 WHERE name = "
                                     "'C%2_%5_1';")
                          .arg(repeatable ? QStringLiteral("REPEATABLE READ")
                                          : QStringLiteral("READ COMMITTED"))
                          .arg(client)
                          .arg(i)
                          .arg(1 + (i % 4))
                          .arg(i - 1);
            if (!repeatable)
                script += QStringLiteral(" DELETE FROM table1 WHERE people_id IN (SELECT "
                                         "people_id FROM table1 WHERE name LIKE 'P%' LIMIT 1 FOR "
                                         "UPDATE SKIP LOCKED);");
            script += i % 5 == 4 ? QStringLiteral(" ROLLBACK;\n") : QStringLiteral(" COMMIT;\n");
            if (client < 2)
                script += QStringLiteral("SELECT public.people_table1_rows();\n");
        }
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("/usr/lib/postgresql/15/bin/psql"),
                       {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                        QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                        m_store->server().connectionString(m_store->database()),
                        QStringLiteral("-f"), QStringLiteral("-")});
        QVERIFY(process->waitForStarted(10000));
        process->write(script.toUtf8());
        process->closeWriteChannel();
        clients.push_back(std::move(process));
    }
    for (const std::unique_ptr<QProcess>& process : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(process->state() == QProcess::NotRunning, 120000);
        QVERIFY2(process->exitCode() == 0, process->readAll().constData());
    }
    verifyTheWindowShowsTheCount();
    QVERIFY(!tableCountedSince(logged));
    QCOMPARE(m_store->query(QStringLiteral("SELECT public.people_table1_rows()")).value(0),
             QString::number(countOnTheServer()));
}

void ServerCountTest::aRoleThatMayOnlyChangeRowsKeepsTheCountToo()
{
    // The owner's window made the additions; the writer has only its rights on the rows.
    openWindow();
    m_window.reset();
    openWindow(writer);
    verifyTheWindowShowsTheCount();
    const qint64 logged = logEnd();
    m_window->type("Text1", QStringLiteral("Writer's"));
    m_window->click("Command1");
    VERIFY_NO_ERRORS(*m_window);
    m_window->selectRow(0);
    m_window->click("Command4");
    VERIFY_NO_ERRORS(*m_window);
    const Recordset& shown = m_window->form().Data1().model();
    const qint64 before = shown.shownVersion();
    run(QStringLiteral("INSERT INTO table1 (name) VALUES ('Other1'), ('Other2')"));
    QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
    m_window->waitUntilIdle();
    verifyTheWindowShowsTheCount();
    QVERIFY(!tableCountedSince(logged));
    // Nor may it write the count itself: only the triggers do, with the owner's rights.
    QString error;
    QVERIFY(!m_store->server().psql(
        m_store->database(),
        QStringLiteral("INSERT INTO public.people_table1_count (counted, rows) VALUES "
                       "('table1'::regclass, 1000)"),
        nullptr, &error, writer));
    QVERIFY2(error.contains(QStringLiteral("permission denied")), qPrintable(error));
}

void ServerCountTest::aCountThatNoLongerHoldsIsMadeAgainAtTheNextOpen()
{
    openWindow();
    m_window.reset();
    // As a data-only restore does it: the triggers off for the rows, then on again, but no
    // longer in every session.
    run(QStringLiteral("ALTER TABLE table1 DISABLE TRIGGER ALL; INSERT INTO table1 (name) VALUES "
                       "('Restored1'), ('Restored2'); DELETE FROM table1 WHERE name = 'P9'; ALTER "
                       "TABLE table1 ENABLE TRIGGER ALL"));
    // A role that may not add to the table counts it, as it must; the owner's window enables
    // the triggers for every session again and counts once.
    verifyTheWriterCountsThenTheOwnerOpens();
    verifyAnotherCommitIsFollowed(QStringLiteral("INSERT INTO table1 (name) VALUES ('After')"),
                                  false);
}

void ServerCountTest::aTableMadeAgainIsCountedAfresh()
{
    openWindow();
    m_window.reset();
    // Renamed away and made again under its name, as a restore of the table alone would; the
    // old table's steps go on beside the new one's without counting for it.
    run(QStringLiteral("ALTER TABLE table1 RENAME TO table1_old; CREATE TABLE table1 (name "
                       "text, age text, jop text); ALTER TABLE table1 OWNER TO %1; GRANT "
                       "SELECT, INSERT, UPDATE, DELETE ON table1 TO %2; INSERT INTO table1 "
                       "SELECT 'R' || n, '1', 'x' FROM generate_series(1, 30) n;")
            .arg(owner, writer));
    openWindow();
    verifyTheWindowShowsTheCount();
    verifyAnotherCommitIsFollowed(
        QStringLiteral("DELETE FROM table1_old; INSERT INTO table1 (name) VALUES ('New')"), false);
}

void ServerCountTest::aRoleThatMayNotAddTheKeptCountCountsTheTable()
{
    // As on a list whose owner has not opened it since the program kept the count.
    openWindow();
    m_window.reset();
    run(QStringLiteral("DROP TRIGGER people_table1_counted_insert ON table1; DROP TRIGGER "
                       "people_table1_counted_delete ON table1; DROP TRIGGER "
                       "people_table1_counted_truncate ON table1; DROP TABLE "
                       "people_table1_count; DROP FUNCTION people_table1_rows(), "
                       "people_table1_recount()"));
    const qint64 logged = logEnd();
    openWindow(writer);
    verifyTheWindowShowsTheCount();
    m_window->type("Text1", QStringLiteral("Writer's"));
    m_window->click("Command1");
    VERIFY_NO_ERRORS(*m_window);
    verifyTheWindowShowsTheCount();
    QVERIFY(tableCountedSince(logged));
    // Nothing of it was made by the role that may not.
    QCOMPARE(m_store->query(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname LIKE "
                                           "'people_table1_counted%'")),
             QStringList{QStringLiteral("0")});
}

void ServerCountTest::aKeptCountDroppedWhileTheWindowIsOpenIsCountedInstead()
{
    openWindow();
    run(QStringLiteral("DROP FUNCTION people_table1_rows()"));
    verifyAnotherCommitIsFollowed(
        QStringLiteral("INSERT INTO table1 (name) VALUES ('New1'), ('New2')"), true);
}

void ServerCountTest::othersWriteOnWhenTheCountTableIsDropped()
{
    openWindow();
    m_window.reset();
    run(QStringLiteral("DROP TABLE people_table1_count"));
    // Another client's writes go through without it, as its triggers are left in place.
    run(QStringLiteral("INSERT INTO table1 (name) VALUES ('Meanwhile1'), ('Meanwhile2'); DELETE "
                       "FROM table1 WHERE name = 'P3'; TRUNCATE table1; INSERT INTO table1 (name) "
                       "SELECT 'T' || n FROM generate_series(1, %1) n")
            .arg(tableRows));
    QCOMPARE(countOnTheServer(), tableRows);
    // The writer's window counts the table; the owner's makes the count table again, after
    // which a commit is followed without counting.
    verifyTheWriterCountsThenTheOwnerOpens();
    QCOMPARE(
        m_store->query(QStringLiteral("SELECT to_regclass('people_table1_count') IS NOT NULL")),
        QStringList{QStringLiteral("t")});
    verifyAnotherCommitIsFollowed(
        QStringLiteral("INSERT INTO table1 (name) VALUES ('After1'), ('After2')"), false);
}

void ServerCountTest::theCountHoldsOnAStandbyPromotedToPrimary()
{
    // Two clusters of their own: a primary and a streaming standby made from it, which has the
    // count as the primary kept it.
    QString error;
    PostgresServer primary;
    QVERIFY2(primary.start(&error), qPrintable(error));
    const QString database = primary.createDatabase(&error);
    QVERIFY2(!database.isEmpty(), qPrintable(error));
    QStringList rows;
    for (int i = 0; i < tableRows; ++i)
        rows.append(QStringLiteral("P%1|%2|Job").arg(i).arg(i % 90));
    QVERIFY2(primary.appendPeople(database, rows, &error), qPrintable(error));
    QVERIFY2(primary.psql(QStringLiteral("postgres"),
                          QStringLiteral("CREATE ROLE %1 LOGIN; ALTER ROLE %1 SET log_statement = "
                                         "'all'")
                              .arg(owner),
                          nullptr, &error),
             qPrintable(error));
    QVERIFY2(primary.psql(database,
                          QStringLiteral("ALTER TABLE table1 OWNER TO %1; GRANT CREATE ON SCHEMA "
                                         "public TO %1")
                              .arg(owner),
                          nullptr, &error),
             qPrintable(error));
    PostgresServer standby;
    QVERIFY2(standby.startAsStandbyOf(primary, &error), qPrintable(error));
    StartupSettings both;
    both.connect = QStringLiteral("host=%1,%2 port=5432 dbname=%3 user=%4 "
                                  "target_session_attrs=read-write")
                       .arg(primary.socketFolder(), standby.socketFolder(), database, owner);
    both.place = database;
    PeopleWindow window(both);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    const Recordset& shown = window.form().Data1().model();
    const auto countOn = [&database](const PostgresServer& server) {
        QStringList counted;
        QString ignored;
        server.psql(database, QStringLiteral("SELECT count(*) FROM table1"), &counted, &ignored);
        return counted.value(0).toInt();
    };
    QVERIFY2(primary.psql(database,
                          QStringLiteral("INSERT INTO table1 (name) VALUES ('Before1'), "
                                         "('Before2'); DELETE FROM table1 WHERE name = 'P3'"),
                          nullptr, &error),
             qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(shown.rowCount(), tableRows + 1, followsWithin);
    QTRY_COMPARE_WITH_TIMEOUT(countOn(standby), tableRows + 1, followsWithin);

    // The primary fails and the standby takes its place; the window follows it by itself.
    QVERIFY2(primary.stop(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(QStringLiteral("was lost")),
                             followsWithin);
    QVERIFY2(standby.promote(&error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(QStringLiteral("again")),
                             followsWithin);
    window.waitUntilIdle();
    const qint64 before = shown.shownVersion();
    const qint64 logged = QFile(standby.logPath()).size();
    QVERIFY2(standby.psql(database,
                          QStringLiteral("INSERT INTO table1 (name) VALUES ('After1'), "
                                         "('After2'), ('After3')"),
                          nullptr, &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(shown.shownVersion() != before, followsWithin);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(shown.rowCount(), countOn(standby));
    QCOMPARE(shown.rowCount(), tableRows + 4);
    QFile log(standby.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly) && log.seek(logged));
    const QString since = QString::fromUtf8(log.readAll());
    QVERIFY2(since.contains(QStringLiteral("people_table1_rows")), qPrintable(since));
    QVERIFY(!wholeTableCount.match(since).hasMatch());
}

QTEST_MAIN(ServerCountTest)
#include "tst_servercount.moc"
