// The list out of and into CSV files from the command line, as a user runs it: the people
// executable started with --export or --import in a folder of its own and without any display,
// over a real file or a real server database, and what it printed, its exit status and what the
// table holds afterwards.
#include "PeopleStore.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

namespace {

// Upper bound in milliseconds, two minutes, for a single wait and not a delay. runPeople applies
// it first to the start and then to the end of the program, so a hung run turns into a failed test
// instead of blocking the suite.
constexpr int generousMs = 120000;

// What one run of the program left behind. The exit code begins at -1 and keeps that value when
// the program did not start, did not end in time or crashed, so a comparison with 0, 1 or 2 fails
// in those cases too.
struct Run
{
    int exitCode = -1;
    // Kept as raw bytes because the export tests compare line ends and UTF-8 exactly; the error
    // text is decoded since it is searched for phrases.
    QByteArray standardOutput;
    QString standardError;
};

// Runs the program on the store's data, as a terminal would with no display; its standard
// output goes to the file when one is named.
Run runPeople(const PeopleStore& store, const QStringList& arguments,
              const QString& standardOutputFile = QString())
{
    QStringList all = arguments;
    // A server database is named by an added option. For a file store nothing is added, so unless
    // a test names a database itself, the working folder set below is what ties the program to the
    // store's data. Relative names such as in.csv and out.csv are resolved there as well.
    if (store.onServer())
        all << QStringLiteral("--connect") << store.settings().connect;
    QProcess process;
    // Starts from the test's own environment so that the search paths for programs and libraries
    // survive, then changes what could leak in. HOME points into the store's folder, and
    // XDG_CONFIG_HOME goes because it would take precedence over HOME's .config, so the settings
    // of whoever runs the test stay out of it. Without the display variables and the platform
    // choice, a transfer that needed a window would fail here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QDir(store.folder()).mkpath(QStringLiteral("home"));
    environment.insert(QStringLiteral("HOME"), store.folder() + QStringLiteral("/home"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(store.folder());
    // Once redirected, the output bypasses QProcess, and standardOutput in the result stays empty.
    if (!standardOutputFile.isEmpty())
        process.setStandardOutputFile(standardOutputFile);
    process.start(QStringLiteral(PEOPLE_PATH), all);
    Run run;
    // A failed start ends the condition at once, without the second wait. errorString() then tells
    // a program that could not be started from one that ran out of time, and the caller's QVERIFY2
    // prints it.
    if (!process.waitForStarted(generousMs) || !process.waitForFinished(generousMs)) {
        run.standardError =
            QStringLiteral("the program did not run to its end: ") + process.errorString();
        process.kill();
        // Waits for the killed process to be gone, so that it no longer works in the store's
        // folder when the caller goes on.
        process.waitForFinished();
        return run;
    }
    // exitCode() means something just after a normal exit, so a crash is mapped to -1 rather than
    // to whatever number it holds.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A literal's bytes, zero bytes included.
template <size_t size> QByteArray bytesOf(const char (&literal)[size])
{
    // The array's size counts the literal's closing zero, hence the minus one.
    // "Ann,1,C\nBob,2,\x00\x01\x02\n" gives 18 bytes, where a QByteArray made from the bare
    // pointer would stop at the first zero, after 14.
    return QByteArray(literal, size - 1);
}

using TestFiles::readFile;
using TestFiles::writeFile;

// Runs a program to its end: its standard output, or a failure of the test.
QByteArray output(const QString& program, const QStringList& arguments,
                  const QString& folder = QString())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // A program that is not installed ends up here too, as waitForFinished() returns false when
    // nothing was started.
    if (!process.waitForFinished(generousMs) || process.exitCode() != 0) {
        // qFail is called directly because the QFAIL macro returns without a value, which does not
        // compile in a function that returns bytes. It records the failure but does not stop the
        // calling test, which carries on with the empty result.
        QTest::qFail(qPrintable(program + QStringLiteral(" failed: ") +
                                QString::fromUtf8(process.readAllStandardError())),
                     __FILE__, __LINE__);
        return {};
    }
    return process.readAllStandardOutput();
}

// Values that a CSV file must quote, or that a careless one would lose.
const QStringList awkwardRows =
    rowsOf({"Smith, Ann|30|Cook", "Say \"hi\"|<NULL>|", "Two\nlines|7|a\r\nb", "Zoë Ünal|41|Bäcker",
            "  padded  |;|\t", "李|=1+1|'quoted'"});

} // namespace

// Qt Test calls a test's _data function first and then runs the test once for each row that it
// added, where QFETCH reads the columns by name. The types given to addColumn and QFETCH must
// therefore agree. The tests build their own PeopleStore objects, so one row does not rely on what
// another left in a table.
class CsvTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test, and its counterpart once after the last, so the rows share
    // one start of the server.
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void importAddsWhatTheFileHolds_data();
    void importAddsWhatTheFileHolds();
    void aBadFileImportsNothingAndSaysWhere_data();
    void aBadFileImportsNothingAndSaysWhere();
    void aRefusedRowImportsNothing_data();
    void aRefusedRowImportsNothing();
    void exportIsReadBackByPython_data();
    void exportIsReadBackByPython();
    void exportIsReadBackBySqlite();
    void exportToStandardOutputInEitherOrder_data();
    void exportToStandardOutputInEitherOrder();
    void theServerWritesTheBytesTheFileWrites_data();
    void theServerWritesTheBytesTheFileWrites();
    void aServerTableOfOtherTypesIsWrittenAsItsValuesAreRead_data();
    void aServerTableOfOtherTypesIsWrittenAsItsValuesAreRead();
    void anExportThatCannotBeWrittenSaysSoAndEnds_data();
    void anExportThatCannotBeWrittenSaysSoAndEnds();
    void anExportOfALockedFileWaitsThenSaysSoAndEnds_data();
    void anExportOfALockedFileWaitsThenSaysSoAndEnds();
    void exportedFileImportsAsItWas_data();
    void exportedFileImportsAsItWas();
    void aMistakenTransferIsRefused_data();
    void aMistakenTransferIsRefused();
};

// Pairs each file with the rows it must add, written as name|age|job with <NULL> for NULL and
// nothing between the bars for empty text. The list of cases is built once and then repeated for
// the engines.
void CsvTest::importAddsWhatTheFileHolds_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("rows");
    struct Case
    {
        const char* tag;
        QByteArray csv;
        QStringList rows;
    };
    QByteArray many = "Name,Age,Jop\n";
    QStringList manyRows;
    // The name's number is padded to four digits and the age is not: i = 7 gives the line
    // "P0007,7,J" and the expected row "P0007|7|J".
    for (int i = 0; i < 1234; ++i) {
        many += QStringLiteral("P%1,%2,J\n").arg(i, 4, 10, QLatin1Char('0')).arg(i).toUtf8();
        manyRows << QStringLiteral("P%1|%2|J").arg(i, 4, 10, QLatin1Char('0')).arg(i);
    }
    // Quoted fields of every kind and of growing length over several of the reader's buffers,
    // so that a buffer ends inside a quote, on a doubled quote, in a line break and within a
    // character of several bytes.
    QByteArray acrossBuffers;
    QStringList acrossBuffersRows;
    // The name holds i % 37 letters é of two bytes each, so the length changes from record to
    // record and the records drift against any fixed buffer size. For i = 2 the name is Zoë "éé",
    // Lee and is written as "Zoë ""éé"", Lee". The quotes are doubled in a copy, since the
    // expected row needs the name as it was.
    for (int i = 0; i < 4000; ++i) {
        const QString name = QStringLiteral("Zoë \"%1\", Lee").arg(QString(i % 37, u'é'));
        const QString jop = QStringLiteral("a\r\nb%1").arg(i);
        acrossBuffers += QStringLiteral("\"%1\",%2,\"%3\"\r\n")
                             .arg(QString(name).replace(u'"', QStringLiteral("\"\"")))
                             .arg(i)
                             .arg(jop)
                             .toUtf8();
        acrossBuffersRows << QStringLiteral("%1|%2|%3").arg(name).arg(i).arg(jop);
    }
    // The cases fix how a field is told from its neighbours and from no value. An empty field
    // without quotes is NULL and one written "" is empty text, so "Ann,,\"\"" must give
    // "Ann|<NULL>|". Missing fields at a line's end and columns absent from the header are NULL as
    // well, and blank lines add no row. The first line counts as a header when it names columns,
    // whatever their order, and semicolons or tabs may stand in for the commas.
    const QList<Case> cases = {
        {"header", "Name,Age,Jop\r\nAnn,30,Cook\r\nBob,41,Baker\r\n",
         rowsOf({"Ann|30|Cook", "Bob|41|Baker"})},
        {"no header", "Ann,30,Cook\nBob,41,Baker\n", rowsOf({"Ann|30|Cook", "Bob|41|Baker"})},
        {"quotes and commas", "\"Smith, \"\"Ann\"\"\",30,\"Cook, head\"\n",
         rowsOf({"Smith, \"Ann\"|30|Cook, head"})},
        {"line breaks in fields", "\"Ann\nLee\",30,\"a\r\nb\"\r\nBob,1,c\n",
         rowsOf({"Ann\nLee|30|a\r\nb", "Bob|1|c"})},
        {"non-ASCII", "Zoë,31,Bäcker\nЁлка,2,树\n", rowsOf({"Zoë|31|Bäcker", "Ёлка|2|树"})},
        {"byte order mark", "\xEF\xBB\xBFName,Age,Jop\nAnn,30,Cook\n", rowsOf({"Ann|30|Cook"})},
        {"semicolons", "Name;Age;Jop\n\"Smith, Ann\";30;\"a;b\"\n", rowsOf({"Smith, Ann|30|a;b"})},
        {"tabs", "Name\tAge\tJop\nAnn, Lee\t30\tCook; head\n", rowsOf({"Ann, Lee|30|Cook; head"})},
        {"header in another order and case", "jop,NAME, Age\nCook,Ann,30\n",
         rowsOf({"Ann|30|Cook"})},
        {"header without a column", "Jop,Name\nCook,Ann\n", rowsOf({"Ann|<NULL>|Cook"})},
        {"NULL and empty text", "Ann,,\"\"\n,\"\",x\n", rowsOf({"Ann|<NULL>|", "<NULL>||x"})},
        {"fewer fields", "Ann\nBob,2\n", rowsOf({"Ann|<NULL>|<NULL>", "Bob|2|<NULL>"})},
        {"blank lines and no last line end", "\nAnn,1,a\n\n\r\nBob,2,b",
         rowsOf({"Ann|1|a", "Bob|2|b"})},
        {"CR alone ends a line", "Ann,1,a\rBob,2,b\r", rowsOf({"Ann|1|a", "Bob|2|b"})},
        {"SQL in values stays text", "\"x'); DROP TABLE Table1; --\",?,$1\n",
         rowsOf({"x'); DROP TABLE Table1; --|?|$1"})},
        {"empty file", "", {}},
        {"header only", "Name,Age,Jop\n", {}},
        {"many rows", many, manyRows},
        {"fields across the reader's buffers", acrossBuffers, acrossBuffersRows},
    };
    // The values streamed here fill the columns after the engine, which newRow is given itself, so
    // they must keep the order of the addColumn calls above.
    for (const Engine engine : PeopleStore::engines()) {
        for (const Case& c : cases)
            PeopleStore::newRow(engine, c.tag) << c.csv << c.rows;
    }
}

// The table holds a row beforehand, which shows that an import adds to the table and does not
// replace it. The file is written into the store's folder because runPeople starts the program
// there.
void CsvTest::importAddsWhatTheFileHolds()
{
    QFETCH(Engine, engine);
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, rows);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Old|1|Kept"}));
    writeFile(store.folder() + QStringLiteral("/in.csv"), csv);
    const Run run = runPeople(store, {QStringLiteral("--import"), QStringLiteral("in.csv")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    // The message has a singular for exactly one row; an empty file or a lone header gives "Added
    // 0 rows." with exit status 0.
    QCOMPARE(QString::fromUtf8(run.standardOutput),
             rows.size() == 1 ? QStringLiteral("Added 1 row.\n")
                              : QStringLiteral("Added %1 rows.\n").arg(rows.size()));
    // Sorted to match the order in which rows() is compared, so the sequence of insertion is not
    // checked here. Both sides are lists and not sets, so a row imported twice would still show.
    QStringList expected = rows + rowsOf({"Old|1|Kept"});
    std::sort(expected.begin(), expected.end());
    QCOMPARE(store.rows(), expected);
}

// Pairs each faulty file with the place the message must name. Lines and columns count from 1, and
// the header is a line like the others.
void CsvTest::aBadFileImportsNothingAndSaysWhere_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("where");
    struct Case
    {
        const char* tag;
        QByteArray csv;
        const char* where;
    };
    QByteArray lateFault = "Name,Age,Jop\n";
    for (int i = 0; i < 1000; ++i)
        lateFault += "Ann,1,Cook\n";
    lateFault += "Bob,2,\"Baker\"x\n";
    // Past the reader's first buffers, on a line with a character of two bytes before the fault.
    QByteArray farFault = "Name,Age,Jop\n";
    // Ten thousand lines of 12 bytes put the fault some 120,000 bytes into the file. The expected
    // column is again 14, although ë makes the x the fifteenth byte of its line: columns count
    // characters, not bytes.
    for (int i = 0; i < 10000; ++i)
        farFault += "Zoë,1,Cook\n";
    farFault += "Zoë,2,\"Baker\"x\n";
    const QList<Case> cases = {
        {"too many fields", "Name,Age,Jop\nAnn,1,C\nBob,2,B,extra\n", "line 3, column 9"},
        {"too many fields without a header", "Ann,1,C,D\n", "line 1, column 9"},
        {"too many fields for a short header", "Name,Jop\nAnn,C,D\n", "line 2, column 7"},
        {"a quote inside a field", "Ann,1,C\nBo\"b,2,B\n", "line 2, column 3"},
        {"text after a closing quote", "Ann,\"1\"2,C\n", "line 1, column 8"},
        {"a quoted field not closed", "Ann,1,C\nBob,\"2,B\nCid,3,D\n", "line 2, column 5"},
        {"not UTF-8", "Ann,1,C\nB\xF6\x62,2,B\n", "line 2, column 1"},
        {"a zero byte", bytesOf("Ann,1,C\nBob,2,\x00\x01\x02\n"), "line 2, column 7"},
        {"not text at all", bytesOf("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"), "line 1, column 1"},
        {"a fault after a thousand rows", lateFault, "line 1002, column 14"},
        {"a fault past the reader's first buffers", farFault, "line 10002, column 14"},
    };
    for (const Engine engine : PeopleStore::engines()) {
        for (const Case& c : cases)
            PeopleStore::newRow(engine, c.tag) << c.csv << QString::fromUtf8(c.where);
    }
}

// Checks what a refusal must leave: exit status 1, a message that begins with the file's name as
// it was given and the place, nothing on standard output, and the table as it was, even when a
// thousand or more good rows came before the fault.
void CsvTest::aBadFileImportsNothingAndSaysWhere()
{
    QFETCH(Engine, engine);
    QFETCH(QByteArray, csv);
    QFETCH(QString, where);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Old|1|Kept"}));
    writeFile(store.folder() + QStringLiteral("/in.csv"), csv);
    const Run run = runPeople(store, {QStringLiteral("--import"), QStringLiteral("in.csv")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardError.startsWith(QStringLiteral("people: in.csv: ") + where),
             qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QLatin1String("Nothing was imported")),
             qPrintable(run.standardError));
    QVERIFY(run.standardOutput.isEmpty());
    QCOMPARE(store.rows(), rowsOf({"Old|1|Kept"}));
}

void CsvTest::aRefusedRowImportsNothing_data()
{
    PeopleStore::engineRows();
}

void CsvTest::aRefusedRowImportsNothing()
{
    // The database refuses a row well after the first statement: the rows before it go too.
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Old|1|Kept"}));
    // Each engine refuses Bob by its own means, set up after the table exists. In SQLite, ABORT
    // undoes just the statement that failed and keeps the transaction open, so the rows of earlier
    // statements disappear only if the program rolls back itself.
    if (store.onServer())
        store.execute(QStringLiteral(
            "ALTER TABLE table1 ADD CONSTRAINT no_bob CHECK (name IS DISTINCT FROM 'Bob')"));
    else
        store.execute(
            QStringLiteral("CREATE TRIGGER no_bob BEFORE INSERT ON Table1 WHEN NEW.Name = 'Bob' "
                           "BEGIN SELECT RAISE(ABORT, 'no Bob here'); END"));
    QByteArray csv;
    // The refused row is the 901st, behind 900 that the database accepts.
    for (int i = 0; i < 900; ++i)
        csv += "Ann,1,Cook\n";
    csv += "Bob,2,Baker\n";
    writeFile(store.folder() + QStringLiteral("/in.csv"), csv);
    const Run run = runPeople(store, {QStringLiteral("--import"), QStringLiteral("in.csv")});
    QCOMPARE(run.exitCode, 1);
    // The database's own reason has to reach the user: the server names the violated constraint,
    // and the trigger supplies its text.
    QVERIFY2(run.standardError.contains(store.onServer() ? QLatin1String("no_bob")
                                                         : QLatin1String("no Bob here")),
             qPrintable(run.standardError));
    QVERIFY2(run.standardError.contains(QLatin1String("Nothing was imported")),
             qPrintable(run.standardError));
    QCOMPARE(store.rows(), rowsOf({"Old|1|Kept"}));
}

void CsvTest::exportIsReadBackByPython_data()
{
    PeopleStore::engineRows();
}

// Checks the export with a CSV reader that shares no code with the program. Python opens the file
// with newline='' so that its reader receives the line breaks untranslated and "a\r\nb" arrives as
// it was stored; JSON then carries the fields back without a second round of quoting. The
// comparison includes the order, which must be that of awkwardRows.
void CsvTest::exportIsReadBackByPython()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(awkwardRows);
    const Run run = runPeople(store, {QStringLiteral("--export"), QStringLiteral("out.csv")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    // Python's reader sees the same fields, one row each, after the header; NULL and empty text
    // both come back empty there.
    const QByteArray read =
        output(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                               "    print(json.dumps(list(csv.reader(f))))\n"),
                store.folder() + QStringLiteral("/out.csv")});
    // The header comes back as an ordinary first record. The marker <NULL> is taken out of the
    // expected rows, so "Say \"hi\"|<NULL>|" becomes "Say \"hi\"||".
    QStringList expected{QStringLiteral("Name|Age|Jop")};
    for (const QString& row : awkwardRows)
        expected << QString(row).replace(QStringLiteral("<NULL>"), QString());
    QStringList got;
    // If Python failed or printed no valid JSON, this array is empty and the comparison below
    // fails on the missing header.
    const QJsonArray records = QJsonDocument::fromJson(read).array();
    for (const QJsonValue& record : records) {
        QStringList fields;
        for (const QJsonValue& field : record.toArray())
            fields << field.toString();
        got << fields.join(QLatin1Char('|'));
    }
    QCOMPARE(got, expected);
}

void CsvTest::exportIsReadBackBySqlite()
{
    PeopleStore store(Engine::File);
    store.create(awkwardRows);
    const Run run = runPeople(store, {QStringLiteral("--export"), QStringLiteral("out.csv")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    // Table T does not exist yet, so .import creates it and takes the column names from the file's
    // first line; the SELECT works only if the header was written properly. The arguments reach
    // sqlite3 without a shell, so the bar is a plain separator, and out.csv is found through the
    // folder passed last.
    const QByteArray read =
        output(QStringLiteral("sqlite3"),
               {QStringLiteral(":memory:"), QStringLiteral(".import --csv out.csv T"),
                QStringLiteral(".mode list"), QStringLiteral(".separator | \\n"),
                QStringLiteral("SELECT Name, Age, Jop FROM T ORDER BY rowid")},
               store.folder());
    // No header is expected here, as it became the names of the columns.
    QStringList expected;
    for (const QString& row : awkwardRows)
        expected << QString(row).replace(QStringLiteral("<NULL>"), QString());
    // sqlite3 reads a field's line break as it is; the lines of its listing are cut at each.
    QCOMPARE(QString::fromUtf8(read), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// Gives the exact bytes for both orders. The row of three NULLs is ",,", while the empty job of
// Äda is written as "" to keep it apart from NULL.
void CsvTest::exportToStandardOutputInEitherOrder_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "as the table stands")
            << QStringList{QStringLiteral("--export"), QStringLiteral("-")}
            << QByteArray("Name,Age,Jop\r\nbob,2,b\r\n,,\r\nÄda,3,\"\"\r\nann,1,a\r\n");
        // In name order NULL comes first and Äda stands before ann. A comparison by code points
        // would put Ä after b, so this row also checks that names are sorted as letters.
        PeopleStore::newRow(engine, "in name order")
            << QStringList{QStringLiteral("--export"), QStringLiteral("-"),
                           QStringLiteral("--view"), QStringLiteral("sorted")}
            << QByteArray("Name,Age,Jop\r\n,,\r\nÄda,3,\"\"\r\nann,1,a\r\nbob,2,b\r\n");
    }
}

void CsvTest::exportToStandardOutputInEitherOrder()
{
    QFETCH(Engine, engine);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"bob|2|b", "<NULL>|<NULL>|<NULL>", "Äda|3|", "ann|1|a"}));
    const Run run = runPeople(store, arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    // An exact comparison, so a progress or status line mixed into standard output would fail it.
    QCOMPARE(run.standardOutput, expected);
    // The dash stands for standard output and must not be taken for the name of a file.
    QVERIFY(!QFile::exists(store.folder() + QStringLiteral("/-")));
}

// There is no engine column, because the test goes through both engines itself to compare their
// files.
void CsvTest::theServerWritesTheBytesTheFileWrites_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("as the table stands")
        << QStringList{QStringLiteral("--export"), QStringLiteral("out.csv")};
    QTest::newRow("in name order")
        << QStringList{QStringLiteral("--export"), QStringLiteral("out.csv"),
                       QStringLiteral("--view"), QStringLiteral("sorted")};
}

void CsvTest::theServerWritesTheBytesTheFileWrites()
{
    // The same rows in either store, the awkward ones among many more than a page: NULL and
    // empty text, quotes, commas, line breaks inside fields, non-ASCII letters.
    QFETCH(QStringList, arguments);
    // Index 0 holds the file database's export and index 1 the server's, chosen by the comparison
    // with Engine::Server below. The bytes are read inside the loop, while the store that made
    // them still exists.
    QByteArray written[2];
    for (const Engine engine : {Engine::File, Engine::Server}) {
        PeopleStore store(engine);
        VERIFY_READY(store);
        store.create(awkwardRows + rowsOf({"<NULL>|<NULL>|<NULL>", "||", "\"|\"\"|,"}));
        store.appendGenerated(12000);
        const Run run = runPeople(store, arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        written[engine == Engine::Server] = readFile(store.folder() + QStringLiteral("/out.csv"));
    }
    // The file database's export is checked in detail first; the server's then needs only to equal
    // it.
    QVERIFY(written[0].startsWith("Name,Age,Jop\r\n"));
    // The row of NULLs and the row of empty texts must be neighbours in both orders, and be told
    // apart by the quotes alone.
    QVERIFY(written[0].contains("\r\n,,\r\n\"\",\"\",\"\"\r\n"));
    // The 10 are the header, the six awkward rows and the three added ones. The 1 is the line
    // break inside the field "a\r\nb"; the one in "Two\nlines" has no carriage return and is not
    // counted.
    QCOMPARE(written[0].count("\r\n"), 12000 + 10 + 1);
    QCOMPARE(written[1], written[0]);
}

void CsvTest::aServerTableOfOtherTypesIsWrittenAsItsValuesAreRead_data()
{
    // Another program made the columns of other types; each value is written as the window
    // reads and shows it.
    QTest::addColumn<QString>("alteration");
    QTest::addColumn<QByteArray>("expected");
    // USING converts the values already in the table, so the rows can be created in the usual way
    // and altered afterwards.
    QTest::newRow("whole numbers")
        << QStringLiteral("ALTER TABLE table1 ALTER COLUMN age TYPE bigint USING age::bigint")
        << QByteArray("Name,Age,Jop\r\nAnn,30,yes\r\nBob,-2,\"\"\r\n");
    // The cast binds before the division, so 30 becomes 7.5 and -2 becomes -0.5. Both are exact in
    // binary, which keeps rounding digits out of the expected bytes.
    QTest::newRow("fractions") << QStringLiteral("ALTER TABLE table1 ALTER COLUMN age TYPE double "
                                                 "precision USING age::double precision / 4")
                               << QByteArray("Name,Age,Jop\r\nAnn,7.5,yes\r\nBob,-0.5,\"\"\r\n");
    // Bob's empty job is not equal to 'yes', so it becomes false and is written as a word, no
    // longer as an empty text.
    QTest::newRow("truth values")
        << QStringLiteral("ALTER TABLE table1 ALTER COLUMN jop TYPE boolean USING jop = 'yes'")
        << QByteArray("Name,Age,Jop\r\nAnn,30,true\r\nBob,-2,false\r\n");
}

void CsvTest::aServerTableOfOtherTypesIsWrittenAsItsValuesAreRead()
{
    QFETCH(QString, alteration);
    QFETCH(QByteArray, expected);
    PeopleStore store(Engine::Server);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|30|yes", "Bob|-2|"}));
    store.execute(alteration);
    const Run run = runPeople(store, {QStringLiteral("--export"), QStringLiteral("-")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
    QCOMPARE(run.standardOutput, expected);
}

void CsvTest::anExportThatCannotBeWrittenSaysSoAndEnds_data()
{
    PeopleStore::engineRows();
}

void CsvTest::anExportThatCannotBeWrittenSaysSoAndEnds()
{
    // The output fills up after its first buffer, well before the last row has been read.
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(awkwardRows);
    store.appendGenerated(30000);
    // Writing to /dev/full fails as on a full disk. The output is redirected, so the test has the
    // exit status and the error text to go by. A program that hung instead would be stopped by
    // runPeople and leave -1.
    const Run run = runPeople(store, {QStringLiteral("--export"), QStringLiteral("-")},
                              QStringLiteral("/dev/full"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardError.contains(QLatin1String("The CSV file could not be written")),
             qPrintable(run.standardError));
}

void CsvTest::anExportOfALockedFileWaitsThenSaysSoAndEnds_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::newRow("the table's order") << QStringList();
    QTest::newRow("sorted") << QStringList{QStringLiteral("--view"), QStringLiteral("sorted")};
}

void CsvTest::anExportOfALockedFileWaitsThenSaysSoAndEnds()
{
    // Another program holds the file for longer than the program waits: it gives up with the
    // lock's message and leaves no file behind, rather than hang.
    QFETCH(QStringList, order);
    PeopleStore store(Engine::File);
    store.create(awkwardRows);
    // Taken after the table has been created and filled, and held until releaseLock(), so the
    // first run meets the lock throughout.
    store.holdLock(PeopleStore::Lock::Everyone);
    const Run run = runPeople(
        store, QStringList{QStringLiteral("--export"), QStringLiteral("out.csv")} + order);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.standardError.contains(QLatin1String("locked by another program")) &&
                 run.standardError.contains(QLatin1String("Error 5")),
             qPrintable(run.standardError));
    // The pattern's trailing star also finds a partly written file that has a suffix after
    // out.csv.
    const QStringList left = QDir(store.folder()).entryList({QStringLiteral("out.csv*")});
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
    // The same command must succeed once the lock is gone, which shows that the lock was the cause
    // and that the failed run left nothing in the way.
    store.releaseLock();
    const Run again = runPeople(
        store, QStringList{QStringLiteral("--export"), QStringLiteral("out.csv")} + order);
    QVERIFY2(again.exitCode == 0, qPrintable(again.standardError));
    QVERIFY(readFile(store.folder() + QStringLiteral("/out.csv")).startsWith("Name,Age,Jop\r\n"));
}

void CsvTest::exportedFileImportsAsItWas_data()
{
    PeopleStore::engineRows();
}

// Two stores of the same engine exist side by side, and the exported bytes are carried from one
// folder to the other unchanged.
void CsvTest::exportedFileImportsAsItWas()
{
    // NULL and empty text, quotes and line breaks come back exactly, through a file of many
    // pages.
    QFETCH(Engine, engine);
    PeopleStore from(engine);
    VERIFY_READY(from);
    from.create(awkwardRows);
    from.appendGenerated(12000);
    const Run out = runPeople(from, {QStringLiteral("--export"), QStringLiteral("out.csv")});
    QVERIFY2(out.exitCode == 0, qPrintable(out.standardError));
    const QByteArray csv = readFile(from.folder() + QStringLiteral("/out.csv"));
    PeopleStore to(engine);
    VERIFY_READY(to);
    // Created without rows, so the count and the final comparison rest on the import alone.
    to.create();
    writeFile(to.folder() + QStringLiteral("/in.csv"), csv);
    const Run in = runPeople(to, {QStringLiteral("--import"), QStringLiteral("in.csv")});
    QVERIFY2(in.exitCode == 0, qPrintable(in.standardError));
    // Six awkward rows and 12000 generated ones; a record whose fields contain line breaks still
    // counts as one row.
    QCOMPARE(in.standardOutput, QByteArray("Added 12006 rows.\n"));
    QCOMPARE(to.rows(), from.rows());
}

// Exit status 2 is expected when the options contradict each other or hold an unknown value, and 1
// when the command is well formed but the file it names is not there.
void CsvTest::aMistakenTransferIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("both") << QStringList{QStringLiteral("--export"), QStringLiteral("a.csv"),
                                         QStringLiteral("--import"), QStringLiteral("b.csv")}
                          << 2 << QStringLiteral("either --export or --import");
    QTest::newRow("view without export")
        << QStringList{QStringLiteral("--view"), QStringLiteral("sorted")} << 2
        << QStringLiteral("--view goes with --export");
    QTest::newRow("unknown view") << QStringList{QStringLiteral("--export"), QStringLiteral("-"),
                                                 QStringLiteral("--view"), QStringLiteral("byage")}
                                  << 2 << QStringLiteral("not 'byage'");
    QTest::newRow("import of a missing file")
        << QStringList{QStringLiteral("--import"), QStringLiteral("missing.csv")} << 1
        << QStringLiteral("people: missing.csv: ");
    QTest::newRow("export of a missing database")
        << QStringList{QStringLiteral("--export"), QStringLiteral("-"),
                       QStringLiteral("missing.db")}
        << 1 << QStringLiteral("people: missing.db: there is no such file");
}

void CsvTest::aMistakenTransferIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    // create() is left out on purpose of the check at the end: the folder must hold no files
    // afterwards. That check lists files and not folders, because runPeople itself makes the
    // folder "home" there.
    PeopleStore store(Engine::File);
    const Run run = runPeople(store, arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.standardError.contains(error), qPrintable(run.standardError));
    // Nothing was made: no database, no CSV file.
    QCOMPARE(QDir(store.folder()).entryList(QDir::Files), QStringList());
}

// This main creates no GUI application, so the test can run without a display just as the program
// it starts. The class is declared in a source file, which is why its generated moc code is
// included at the end.
QTEST_GUILESS_MAIN(CsvTest)
#include "tst_csv.moc"
