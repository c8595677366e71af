// The window killed at random moments (SIGKILL, as a crash or a power cut would stop it): every
// change it reported finished is in the file, the file is intact and the program opens it. And
// two windows in two processes on one file at the same time: nothing finished is lost and no
// command fails for the other's lock.
//
// PEOPLE_KILLS sets how many times the child is killed (default 200).
#include "PeopleFile.h"
#include "PeopleWindow.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <optional>
#include <random>

#ifndef CRASHCHILD_PATH
#error "CRASHCHILD_PATH must name the crashchild program"
#endif
#ifndef PEOPLE_PATH
#error "PEOPLE_PATH must name the people program"
#endif

namespace {

// The table as a multiset of "Name|Age|Jop", following the commands the child announced.
class TableModel
{
public:
    explicit TableModel(QStringList rows = {}) : m_rows(std::move(rows)) {}

    // Applies one "start" line's command (its fields after "start N"). Of an Edit, only the
    // first editColumns of its three updates (Name, Age, Jop) when fewer are asked for.
    void apply(const QStringList& command, int editColumns = 3)
    {
        const QString& kind = command.at(0);
        if (kind == u"add") {
            m_rows.append(joinRow(command.mid(1, 3)));
        } else if (kind == u"editmore") {
            for (QString& row : m_rows) {
                if (name(row).compare(command.at(1), Qt::CaseInsensitive) == 0)
                    row = joinRow(command.mid(2, 3));
            }
        } else if (kind == u"edit") {
            // Three updates over the whole table, by the current record's values.
            for (int column = 0; column < editColumns; ++column) {
                for (QString& row : m_rows) {
                    QStringList values = row.split(u'|');
                    if (values.at(column).compare(command.at(1 + column), Qt::CaseInsensitive) ==
                        0) {
                        values[column] = command.at(4 + column);
                        row = joinRow(values);
                    }
                }
            }
        } else if (kind == u"delete") {
            m_rows.removeIf([&](const QString& row) {
                return name(row).compare(command.at(1), Qt::CaseInsensitive) == 0;
            });
        } else if (kind == u"deleteall") {
            m_rows.clear();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown command %1").arg(kind)));
        }
    }

    QStringList rows() const
    {
        QStringList sorted = m_rows;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    static QString name(const QString& row) { return row.section(u'|', 0, 0); }

    QStringList m_rows;
};

// What a child said before it stopped.
struct ChildReport
{
    QList<QStringList> finished;           // commands reported done, in order
    std::optional<QStringList> unfinished; // the command started but not reported done
    QStringList errors;
    int skipped = 0;
    bool ready = false;
    bool ranToTheEnd = false;
};

ChildReport parse(const QByteArray& output)
{
    ChildReport report;
    std::optional<QStringList> started;
    for (const QByteArray& rawLine : output.split('\n')) {
        const QStringList fields = QString::fromUtf8(rawLine).split(u'\t');
        const QString& kind = fields.at(0);
        if (kind == u"ready") {
            report.ready = true;
        } else if (kind == u"start") {
            started = fields.mid(2);
        } else if (kind == u"done" && started) {
            report.finished.append(*started);
            started.reset();
        } else if (kind == u"skip") {
            ++report.skipped;
        } else if (kind == u"error") {
            report.errors.append(fields.mid(1).join(u' '));
        } else if (kind == u"finished") {
            report.ranToTheEnd = true;
        }
    }
    // A last line cut short by the kill has no newline; a "start" without "done" stays open.
    report.unfinished = started;
    return report;
}

QProcess* startChild(const QString& folder, unsigned seed, int commands, const QString& prefix,
                     bool allowDeleteAll)
{
    auto* child = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QStringLiteral(CRASHCHILD_PATH),
                 {folder, QString::number(seed), QString::number(commands), prefix,
                  allowDeleteAll ? QStringLiteral("1") : QStringLiteral("0")});
    return child;
}

} // namespace

class CrashTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsEveryFinishedChangeThroughKills();
    void twoWindowsInTwoProcessesLoseNothing_data();
    void twoWindowsInTwoProcessesLoseNothing();
    void killedWhileKeyingAnotherProgramsCommitLeavesNoRowUnkeyedAndUnnoted();
};

void CrashTest::keepsEveryFinishedChangeThroughKills()
{
    const int kills = environmentNumber("PEOPLE_KILLS", 200);
    PeopleFile file; // no file yet: the first child creates it, and may be killed doing so
    TableModel model;
    std::mt19937 rng(20261218);
    int killedMidCommand = 0;
    int unfinishedThatLanded = 0;
    int killedBeforeReady = 0;
    int finishedCommands = 0;
    QStringList tornEdits;
    for (int kill = 0; kill < kills; ++kill) {
        std::unique_ptr<QProcess> child(
            startChild(file.folder(), unsigned(kill), 100000, QStringLiteral("K"), true));
        QVERIFY2(child->waitForStarted(10000), qPrintable(child->errorString()));
        // Most kills fall among the commands; some during start-up, while the file is opened
        // or created.
        const bool duringStartUp = std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        if (!duringStartUp) {
            while (!child->canReadLine() && child->state() == QProcess::Running)
                child->waitForReadyRead(10000);
        }
        QThread::usleep(
            std::uniform_int_distribution<unsigned>(0, duringStartUp ? 60000 : 150000)(rng));
        child->kill(); // SIGKILL
        QVERIFY(child->waitForFinished(10000));
        const ChildReport report = parse(child->readAllStandardOutput());
        QVERIFY2(report.errors.isEmpty(), qPrintable(report.errors.join(u'\n')));
        QVERIFY2(!report.ranToTheEnd, "the child ran out of commands before the kill");
        if (!report.ready)
            ++killedBeforeReady;
        for (const QStringList& command : report.finished)
            model.apply(command);
        finishedCommands += int(report.finished.size());
        TableModel withUnfinished = model;
        if (report.unfinished) {
            ++killedMidCommand;
            withUnfinished.apply(*report.unfinished);
        }

        // The program opens what the kill left (rolling back an interrupted write), shows it,
        // and the file is intact and holds every finished change.
        {
            PeopleWindow window;
            const QList<DataError> errors = window.takeErrors();
            if (!errors.isEmpty())
                QFAIL(qPrintable(
                    QStringLiteral("kill %1: %2").arg(kill).arg(errors.first().message())));
            QStringList shown = window.gridRows();
            std::sort(shown.begin(), shown.end());
            QCOMPARE(shown, file.rows());
            // The keys names are found by survived the kill with the rows: a search, typed in
            // other letter case, finds exactly the rows with the name.
            if (!shown.isEmpty()) {
                const QString name = shown.first().section(u'|', 0, 0);
                window.type("Text4", name.toUpper());
                window.click("Command8");
                VERIFY_NO_ERRORS(window);
                QStringList found = window.gridRows();
                std::sort(found.begin(), found.end());
                QStringList withTheName;
                for (const QString& row : shown) {
                    if (row.section(u'|', 0, 0).compare(name, Qt::CaseInsensitive) == 0)
                        withTheName.append(row);
                }
                QCOMPARE(found, withTheName);
            }
        }
        QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
                 QStringList{QStringLiteral("ok")});
        const QStringList rows = file.rows();
        if (rows == model.rows()) {
            continue;
        }
        if (report.unfinished && rows == withUnfinished.rows()) {
            ++unfinishedThatLanded;
            model = withUnfinished;
            continue;
        }
        if (report.unfinished && report.unfinished->first() == u"edit") {
            // An Edit is three statements: a kill between them leaves its first updates, each
            // whole. Counted, and the kills go on from that state.
            bool torn = false;
            for (int columns = 1; columns < 3 && !torn; ++columns) {
                TableModel partly = model;
                partly.apply(*report.unfinished, columns);
                if (rows == partly.rows()) {
                    torn = true;
                    tornEdits.append(QStringLiteral("kill %1: %2 of 3 updates of \"%3\"")
                                         .arg(kill)
                                         .arg(columns)
                                         .arg(report.unfinished->join(u' ')));
                    model = partly;
                }
            }
            if (torn)
                continue;
        }
        QFAIL(qPrintable(
            QStringLiteral("kill %1 (child seed %1): the file holds %2 rows, %3 expected after "
                           "%4 finished commands%5\nlast finished: %6\nunfinished: %7")
                .arg(kill)
                .arg(rows.size())
                .arg(model.rows().size())
                .arg(report.finished.size())
                .arg(report.unfinished ? QStringLiteral(" (or %1 with the unfinished one)")
                                             .arg(withUnfinished.rows().size())
                                       : QString())
                .arg(report.finished.isEmpty() ? QString() : report.finished.last().join(u' '))
                .arg(report.unfinished ? report.unfinished->join(u' ') : QString())));
    }
    qInfo("%d kills survived (%d before the window was up, %d in the middle of a command, of "
          "which %d had committed); %d finished commands all kept; %lld rows at the end",
          kills, killedBeforeReady, killedMidCommand, unfinishedThatLanded, finishedCommands,
          qlonglong(file.rows().size()));
    // Edit is three statements that each commit, the earlier ones staying applied when a later
    // one fails; a kill between them leaves the updates made so far, each of them whole. Every
    // other command is in the file wholly or not at all (checked above).
    qInfo("%lld kills fell between the updates of an Edit and left its first updates applied",
          qlonglong(tornEdits.size()));
}

void CrashTest::twoWindowsInTwoProcessesLoseNothing_data()
{
    QTest::addColumn<bool>("existingFile");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("commands");
    QTest::newRow("existing file") << true << 2 << 150;
    // Both windows open a folder without a file: each finds no table and makes one.
    QTest::newRow("both create the file") << false << 12 << 20;
}

void CrashTest::twoWindowsInTwoProcessesLoseNothing()
{
    QFETCH(bool, existingFile);
    QFETCH(int, rounds);
    QFETCH(int, commands);
    int ran = 0;
    int finished = 0;
    int failed = 0;
    int locked = 0;
    int lost = 0;
    QStringList problems;
    for (int round = 0; round < rounds; ++round) {
        PeopleFile file;
        if (existingFile) {
            file.create();
            file.appendGenerated(2000); // other people, never touched by the two windows
        }
        const QStringList others = file.exists() ? file.rows() : QStringList();
        std::unique_ptr<QProcess> children[] = {
            std::unique_ptr<QProcess>(startChild(file.folder(), unsigned(2 * round + 1), commands,
                                                 QStringLiteral("A"), false)),
            std::unique_ptr<QProcess>(startChild(file.folder(), unsigned(2 * round + 2), commands,
                                                 QStringLiteral("B"), false))};
        TableModel model(others);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(children[i]->waitForFinished(300000));
            const ChildReport report = parse(children[i]->readAllStandardOutput());
            for (const QStringList& command : report.finished)
                model.apply(command);
            ran += int(report.finished.size()) + report.skipped;
            finished += int(report.finished.size());
            failed += int(report.errors.size());
            for (const QString& error : report.errors) {
                if (error.contains(QStringLiteral("locked")))
                    ++locked;
                problems.append(
                    QStringLiteral("round %1, window %2: %3").arg(round).arg(i + 1).arg(error));
            }
            if (!report.ready)
                problems.append(QStringLiteral("round %1, window %2 did not open (exit %3)")
                                    .arg(round)
                                    .arg(i + 1)
                                    .arg(children[i]->exitCode()));
            else if (!report.ranToTheEnd)
                problems.append(QStringLiteral("round %1, window %2 stopped early (exit %3)")
                                    .arg(round)
                                    .arg(i + 1)
                                    .arg(children[i]->exitCode()));
        }
        const QStringList rows = file.rows();
        // Rows the model expects that the file lacks: changes lost.
        QStringList missing = model.rows();
        for (const QString& row : rows)
            missing.removeOne(row);
        lost += int(missing.size());
        if (rows != model.rows())
            problems.append(QStringLiteral("round %1: the file holds %2 rows, %3 expected, %4 "
                                           "missing")
                                .arg(round)
                                .arg(rows.size())
                                .arg(model.rows().size())
                                .arg(missing.size()));
        QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
                 QStringList{QStringLiteral("ok")});
    }
    qInfo("%d rounds: %d commands ran at the same time in two windows (%d changes finished), "
          "%d failed (%d for a lock), %d rows lost",
          rounds, ran, finished, failed, locked, lost);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void CrashTest::killedWhileKeyingAnotherProgramsCommitLeavesNoRowUnkeyedAndUnnoted()
{
    PeopleFile file;
    file.create();
    QProcess people;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    people.setProcessEnvironment(environment);
    people.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    people.start(QStringLiteral(PEOPLE_PATH), {file.path()});
    QVERIFY(people.waitForStarted());
    const QStringList one{QStringLiteral("1")};
    QTRY_COMPARE_WITH_TIMEOUT(file.query(QStringLiteral("SELECT count(*) FROM sqlite_master "
                                                        "WHERE name = 'People_Changed'")),
                              one, 60000);
    // Another program's commit of many rows; the program is killed once it has keyed some of
    // them and not all.
    constexpr int added = 100000;
    file.appendGenerated(added);
    const auto noted = [&file] {
        return file.query(QStringLiteral("SELECT count(*) FROM People_Changed")).value(0).toInt();
    };
    QElapsedTimer waited;
    waited.start();
    while (noted() == added && !waited.hasExpired(120000))
        QThread::msleep(2);
    people.kill();
    QVERIFY(people.waitForFinished());
    const int left = noted();
    QVERIFY2(left > 0 && left < added, qPrintable(QString::number(left)));

    // Every row has its key or is still noted for the next window to key, and no key is left
    // without its row.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE rowid NOT IN (SELECT "
                                       "people_row FROM People_Keys) AND rowid NOT IN (SELECT "
                                       "people_row FROM People_Changed)")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys WHERE people_row NOT IN "
                                       "(SELECT rowid FROM Table1)")),
             QStringList{QStringLiteral("0")});
    QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("ok")});

    // The next window goes on from there.
    PeopleWindow window;
    QTRY_COMPARE_WITH_TIMEOUT(noted(), 0, 120000);
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE rowid NOT IN (SELECT "
                                       "people_row FROM People_Keys)")),
             QStringList{QStringLiteral("0")});
    window.type("Text4", QStringLiteral("ann99992"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(), QStringList{QStringLiteral("Ann99992")});
}

QTEST_MAIN(CrashTest)
#include "tst_crash.moc"
