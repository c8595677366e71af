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

#include <algorithm>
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

// A changed byte may make a text that is not UTF-8, or one with a NUL in it, which the grid shows
// in a way of its own: rows are compared by their printable ASCII letters alone.
QString printableAscii(const QByteArray& bytes)
{
    QString kept;
    for (const char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7f)
            kept.append(QLatin1Char(byte));
    }
    return kept;
}

QStringList printableAscii(const QStringList& rows)
{
    QStringList kept;
    for (const QString& row : rows) {
        QString letters;
        for (const QChar c : row) {
            if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
                letters.append(c);
        }
        kept.append(letters);
    }
    return kept;
}

// What another program reads from the bytes as a people file: every row in the table's order,
// or the error code of the first statement that fails.
struct ReadElsewhere
{
    int error = 0;
    QStringList rows;
};

ReadElsewhere readElsewhere(const QByteArray& content)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.db"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            qFatal("cannot write a copy of the file");
    }
    ReadElsewhere read;
    sqlite3* db = nullptr;
    read.error = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (read.error == SQLITE_OK)
        read.error = sqlite3_prepare_v2(db, "SELECT Name, Age, Jop FROM Table1 ORDER BY rowid", -1,
                                        &statement, nullptr);
    while (read.error == SQLITE_OK) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW) {
            read.error = step;
            break;
        }
        QStringList values;
        for (int column = 0; column < 3; ++column) {
            if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                values.append(QStringLiteral("<NULL>"));
                continue;
            }
            const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
            values.append(
                printableAscii(QByteArray(text, sqlite3_column_bytes(statement, column))));
        }
        read.rows.append(values.join(u'|'));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return read;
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
    const ReadElsewhere elsewhere = readElsewhere(content);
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
    QList<int> errorNumbers;
    for (const DataError& error : startErrors)
        errorNumbers.append(error.number());
    const auto collect = [&] {
        for (const DataError& error : window.takeErrors()) {
            QVERIFY2(!error.description().isEmpty(), "an error without a text");
            errors.append(error.message());
            errorNumbers.append(error.number());
        }
    };
    const QStringList shown = window.gridRows();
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
    }
    // What each kind of file gets, by what another program reads from it.
    const auto everyErrorIs = [&errorNumbers](int number) {
        return std::all_of(errorNumbers.cbegin(), errorNumbers.cend(),
                           [number](int reported) { return (reported & 0xff) == number; });
    };
    const QString outcome =
        QStringLiteral("read elsewhere: error %1 after %2 rows; the window: %3, "
                       "errors %4")
            .arg(elsewhere.error)
            .arg(elsewhere.rows.size())
            .arg(refused ? QStringLiteral("refused") : QStringLiteral("opened"))
            .arg(describe(startErrors) + QStringLiteral("; ") + errors.join(QStringLiteral("; ")));
    if (content.isEmpty()) {
        // An empty file is a new database: it gets the people table, and takes a row.
        QVERIFY2(errorNumbers.isEmpty(), qPrintable(outcome));
        QCOMPARE(shown, QStringList());
        window.type("Text1", QStringLiteral("Ann"));
        window.click("Command1");
        VERIFY_NO_ERRORS(window);
        QCOMPARE(file.rows(), rowsOf({"Ann||"}));
    } else if (elsewhere.error == SQLITE_OK) {
        // Every row can be read: the window shows them all, and says no more than that some of
        // the file is damaged (where its own keys meet a damaged page).
        QVERIFY2(!refused, qPrintable(outcome));
        QCOMPARE(printableAscii(shown), elsewhere.rows);
        QVERIFY2(everyErrorIs(SQLITE_CORRUPT), qPrintable(outcome));
        if (content == peopleDatabase())
            QVERIFY2(errorNumbers.isEmpty(), qPrintable(outcome));
    } else if (elsewhere.rows.isEmpty()) {
        // Not even the table's first rows can be read: the file is refused at start, with the
        // engine's own word for what is wrong.
        QVERIFY2(refused, qPrintable(outcome));
        QCOMPARE(startErrors.size(), 1);
        QCOMPARE(startErrors.first().number() & 0xff, elsewhere.error);
    } else {
        // Rows up to a damaged page can be read: the damage is said, as such, at start or where
        // the rows are read.
        QVERIFY2(!errorNumbers.isEmpty(), qPrintable(outcome));
        QVERIFY2(everyErrorIs(SQLITE_CORRUPT), qPrintable(outcome));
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
