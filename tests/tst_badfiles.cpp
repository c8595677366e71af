// Bad files at start-up: files that are not databases, an empty file, a truncated database and
// databases with corrupted pages or header bytes. The program neither crashes nor hangs, says
// clearly when it cannot read the file, and leaves a file it cannot read exactly as it was.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <random>

namespace {

// A real people file with a few hundred rows and its index, as the program makes it.
QByteArray peopleDatabase()
{
    static const QByteArray bytes = [] {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("base.db")).toUtf8();
        sqlite3* db = nullptr;
        sqlite3_open(path.constData(), &db);
        sqlite3_exec(
            db,
            "CREATE TABLE Table1 (Name TEXT COLLATE NOCASE, Age TEXT COLLATE NOCASE, "
            "Jop TEXT COLLATE NOCASE);"
            "CREATE INDEX Table1_Name ON Table1 (Name COLLATE NOCASE);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
            "INSERT INTO Table1 SELECT 'Person' || i, 20 + i % 60, "
            "printf('Job %d %.*c', i % 7, i % 90, 'x') FROM n;",
            nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QFile file(QString::fromUtf8(path));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the base database");
        return file.readAll();
    }();
    return bytes;
}

// Seeded random byte changes: in the 100-byte header, in the first pages (the schema and the
// table's root), or anywhere.
QByteArray corrupted(unsigned seed)
{
    QByteArray bytes = peopleDatabase();
    std::mt19937 rng(seed);
    const int flips = std::uniform_int_distribution<int>(1, 24)(rng);
    const int where = int(seed % 3);
    for (int i = 0; i < flips; ++i) {
        const qsizetype limit = where == 0   ? 100
                                : where == 1 ? std::min<qsizetype>(3 * 4096, bytes.size())
                                             : bytes.size();
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, limit - 1)(rng);
        bytes[at] = char(bytes.at(at) ^ char(std::uniform_int_distribution<int>(1, 255)(rng)));
    }
    return bytes;
}

} // namespace

class BadFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void opensOrRefusesClearly_data();
    void opensOrRefusesClearly();
    void cleanupTestCase();

private:
    int m_files = 0;
    int m_refused = 0;
    int m_readErrors = 0;
};

void BadFilesTest::cleanupTestCase()
{
    qInfo("%d files tried: %d refused at start-up, %d opened but failed a read, the rest opened",
          m_files, m_refused, m_readErrors);
}

void BadFilesTest::opensOrRefusesClearly_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("isDatabase"); // false: it must be refused and left as it was
    QTest::newRow("text") << QByteArray("Name;Age;Jop\r\nAnn;30;Cook\r\n") << false;
    QTest::newRow("binary") << QByteArray(9000, '\x5A') << false;
    QTest::newRow("header only") << QByteArray("SQLite format 3\0", 16) << false;
    QTest::newRow("empty file") << QByteArray() << true;
    const QByteArray database = peopleDatabase();
    QTest::newRow("intact database") << database << true;
    QTest::newRow("truncated to one page") << database.left(4096) << true;
    QTest::newRow("truncated to half") << database.left(database.size() / 2) << true;
    QTest::newRow("truncated mid-page") << database.left(database.size() - 1000) << true;
    QTest::newRow("header page size zeroed")
        << QByteArray(database).replace(16, 2, QByteArray(2, '\0')) << true;
    for (unsigned seed = 1; seed <= 120; ++seed)
        QTest::addRow("corrupted, seed %u", seed) << corrupted(seed) << true;
}

void BadFilesTest::opensOrRefusesClearly()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, isDatabase);
    PeopleFile file;
    {
        QFile out(file.path());
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(content), content.size());
    }
    PeopleWindow window;
    const QList<DataError> startErrors = window.takeErrors();
    const bool refused = window.form().startupFailure().has_value();
    for (const DataError& error : startErrors) {
        QVERIFY2(error.number() > 0, qPrintable(error.message()));
        QVERIFY2(error.description().contains(QStringLiteral("Simple.Mdb")),
                 qPrintable(error.message()));
    }
    if (!isDatabase) {
        QVERIFY(refused);
        QCOMPARE(startErrors.size(), 1);
    }
    QVERIFY(window.form().isVisible());

    // The user looks around: every row, the end of the grid, the other views.
    QStringList errors;
    const auto collect = [&] {
        for (const DataError& error : window.takeErrors()) {
            QVERIFY2(!error.description().isEmpty(), "an error without a text");
            errors.append(error.message());
        }
    };
    window.gridRows();
    window.grid().setFocus();
    QTest::keyClick(&window.grid(), Qt::Key_End, Qt::ControlModifier);
    collect();
    for (const char* button : {"Command8", "Command6", "Command9"}) {
        window.click(button);
        window.gridRows();
        collect();
    }
    if (refused) {
        // Nothing can be done with a file that cannot be read, and it is left exactly as it was.
        for (const char* button : {"Command1", "Command3", "Command4", "Command5"}) {
            window.click(button);
            const QList<DataError> commandErrors = window.takeErrors();
            QCOMPARE(commandErrors.size(), 1);
            QVERIFY(commandErrors.first().description().contains(QStringLiteral("Simple.Mdb")));
        }
        QCOMPARE(file.bytes(), content);
    } else if (content == peopleDatabase()) {
        QVERIFY(startErrors.isEmpty());
        QVERIFY(errors.isEmpty());
        QCOMPARE(window.gridRows().size(), 400);
    }
    ++m_files;
    m_refused += refused ? 1 : 0;
    m_readErrors += !refused && !errors.isEmpty() ? 1 : 0;
    if (!startErrors.isEmpty() || !errors.isEmpty())
        qInfo("%s", qPrintable((startErrors.isEmpty() ? QString() : startErrors.first().message()) +
                               QStringLiteral(" | ") + errors.value(0)));
}

QTEST_MAIN(BadFilesTest)
#include "tst_badfiles.moc"
