// Names from every language: searches and the commands ignore letter case in every script and
// count accents; Sort by name follows the alphabet of the user's locale; and both hold on files
// whatever their columns declare, on files other programs write, and on files that can only be
// read. Other SQLite programs keep reading and writing the file while the window is open.
#include "DBGrid.h"
#include "Form1.h"
#include "OtherProgram.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"
#include "SqliteTextKeys.h"

#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Sets the locale variables for the windows opened while it lives, and puts back what was there.
class LocaleEnvironment
{
public:
    // A null QString removes the variable and a non-null one sets it. Since the destructor puts
    // the old values back, the object has to be alive while a window is being constructed; a
    // window already open keeps its order afterwards, as the test with two windows shows.
    LocaleEnvironment(const QString& all, const QString& collate, const QString& lang)
    {
        set("LC_ALL", all);
        set("LC_COLLATE", collate);
        set("LANG", lang);
    }
    ~LocaleEnvironment()
    {
        // Each name was saved once, so the order of restoring does not matter. A variable that was
        // not set before is removed again, not left as an empty one.
        for (const auto& [name, value] : m_saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    // A copy would restore the same variables a second time, possibly in the middle of another
    // object's life.
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    // Saves the present state before changing it; the other way round the destructor would put
    // back the test's own value.
    void set(const char* name, const QString& value)
    {
        // qgetenv() returns an empty array both for an unset variable and for one set to nothing,
        // so the optional keeps the two apart.
        m_saved.append({name, qEnvironmentVariableIsSet(name)
                                  ? std::optional<QByteArray>(qgetenv(name))
                                  : std::nullopt});
        // The test is isNull() and not isEmpty(), so that a row can also ask for a variable that
        // is set but empty.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toUtf8());
    }

    // Holding the bare pointers is fine because the names passed to set() are string literals,
    // which live as long as the program.
    QList<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// The sqlite3 tool, as any other program that uses a stock SQLite would write the file.
QString sqliteTool(const QString& path, const QString& statements, const QStringList& options = {})
{
    // Runs the tool without a shell, so quotes and semicolons in the statements reach SQLite as
    // written. The result is a null string on success and a message otherwise; callers compare it
    // with QString(), which puts the message in the test's output.
    QProcess tool;
    // With both channels merged, readAll() below also returns what the tool wrote to its error
    // output.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // The options stand before the path, because the tool takes its first plain argument as the
    // database and the next as the SQL to run.
    tool.start(QStringLiteral("sqlite3"),
               QStringList{QStringLiteral("-batch")} + options + QStringList{path, statements});
    // This is false after 30 seconds and also when the tool could not be started at all, for
    // example because it is not installed.
    if (!tool.waitForFinished(30000))
        return QStringLiteral("sqlite3 did not finish");
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(tool.readAll());
    return QString();
}

// Rows named after the people of a team from many countries, with the Age telling them apart.
QStringList team(const QStringList& people)
{
    // The Age is the position in the list, counted from 0: team({"Tom", "Ann"}) gives "Tom|0|x"
    // and "Ann|1|x". Even equal names therefore make different rows.
    QStringList rows;
    for (qsizetype i = 0; i < people.size(); ++i)
        rows.append(people.at(i) + QStringLiteral("|%1|x").arg(i));
    return rows;
}

// The groups differ by letter case, by accent, or by how the accent is encoded. The expected lists
// of the search test follow the order used here, so moving a name means moving it there too.
QStringList scriptsFixture()
{
    // The fifth name is a plain E followed by a combining acute accent. It looks like the first
    // one but consists of other code points.
    return {text("Émile"),  text("ÉMILE"),  text("émile"),  text("Emile"),  text("E\u0301mile"),
            text("Müller"), text("MÜLLER"), text("Muller"), text("Ёлка"),   text("ЁЛКА"),
            text("елка"),   text("Σοφία"),  text("ΣΟΦΊΑ"),  text("Σοφια"),  text("Ödön"),
            text("ÖDÖN"),   text("Odon"),   text("Straße"), text("STRASSE")};
}

// The names stand in neither of the two orders below, so a sort that does nothing fails under
// every locale.
const QStringList localeOrderNames{text("Ulf"),   text("Über"), text("zara"),
                                   text("Zoe"),   text("Åke"),  text("Emily"),
                                   text("Émile"), text("Emil"), text("Tom")};
// Å sorts with A and Ü with U, so Åke comes first and Über precedes Ulf because b comes before l.
// Letter case does not separate zara from Zoe; their second letters decide.
const QStringList rootOrder{text("Åke"),  text("Emil"), text("Émile"), text("Emily"), text("Tom"),
                            text("Über"), text("Ulf"),  text("zara"),  text("Zoe")};
// In Swedish Å is a letter of its own after Z, which moves Åke from first to last, and Ü sorts
// like Y, which moves Über behind Ulf.
const QStringList swedishOrder{text("Emil"), text("Émile"), text("Emily"), text("Tom"), text("Ulf"),
                               text("Über"), text("zara"),  text("Zoe"),   text("Åke")};

// The sqlite3 tool with the file's triggers off, as a restore or a careless tool writes it: the
// change log notes nothing.
QString sqliteToolWithoutTriggers(const QString& path, const QString& statements)
{
    // The -cmd option runs its command before the statements, so the triggers are already off for
    // the first of them. The setting belongs to the tool's connection and leaves the triggers in
    // the file.
    return sqliteTool(path, statements,
                      {QStringLiteral("-cmd"), QStringLiteral(".dbconfig enable_trigger off")});
}

// The statements every SQLite connection this process opens runs while it lives, as their text
// stands (a trigger's own statements too).
class StatementTrace
{
public:
    // SQLite calls install() for each connection opened from now on. Connections that are already
    // open are not traced, so the trace has to be created before the window it should watch.
    StatementTrace()
    {
        // The API takes a pointer to a function without parameters, whatever the real signature,
        // hence the cast.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&StatementTrace::install));
        s_recording = true;
    }
    ~StatementTrace()
    {
        // Cancelling the extension does not remove the hook from connections that are still open.
        // The flag makes note() ignore what they run later.
        s_recording = false;
        // The pointer has to be the one that was registered, or SQLite finds nothing to cancel.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&StatementTrace::install));
    }
    // The recording state is static, so the destructor of a copy would end the recording of the
    // original.
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    void clear()
    {
        // Connections may run statements on other threads, so the list is touched only under the
        // mutex.
        const QMutexLocker lock(&s_mutex);
        s_statements.clear();
    }
    QStringList statements() const
    {
        const QMutexLocker lock(&s_mutex);
        // The copy is made while the lock is held, so the caller can go through it while
        // statements are still being added.
        return s_statements;
    }

private:
    // SQLite runs this while a connection is being opened. Any result other than SQLITE_OK would
    // make that opening fail.
    static int install(sqlite3* db, char**, const void*)
    {
        // The context pointer is null because note() keeps its data in static members.
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &StatementTrace::note, nullptr);
        return SQLITE_OK;
    }
    // For this event the last argument is the SQL text with its placeholders, not the bound
    // values. The text belongs to SQLite, so it is copied into a QString before returning.
    static int note(unsigned, void*, void*, void* text)
    {
        if (s_recording) {
            const QMutexLocker lock(&s_mutex);
            s_statements.append(QString::fromUtf8(static_cast<const char*>(text)));
        }
        return 0;
    }

    static inline QMutex s_mutex;
    static inline QStringList s_statements;
    // It is atomic because note() reads it without the mutex, possibly on another thread than the
    // one that sets it.
    static inline std::atomic<bool> s_recording = false;
};

} // namespace

// Every test makes its own file and windows, so none relies on another having run first. The
// windows are driven by control names: Command8 searches by the name in Text4, Command7 by name
// and Age, Command6 sorts by name, Command1 adds, Command2 and Command3 edit, and Command4 deletes
// the selected name.
class NamesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row made there.
    void searchIgnoresLetterCaseInEveryScript_data();
    void searchIgnoresLetterCaseInEveryScript();
    void deleteRemovesTheNameInEveryLetterCase_data();
    void deleteRemovesTheNameInEveryLetterCase();
    void sortFollowsTheLocaleOfTheEnvironment_data();
    void sortFollowsTheLocaleOfTheEnvironment();
    void sortPutsNullThenEmptyFirstAndKeepsEqualNamesInTableOrder();
    void theOrderFollowsTheLocaleOfEachRun();
    void sameResultsWhateverTheColumnsDeclare_data();
    void sameResultsWhateverTheColumnsDeclare();
    void otherProgramsKeepWritingTheFile();
    void noticesANameChangedByTrailingBlanksOnly();
    void twoWindowsUnderTwoLocalesEachKeepTheirOrder();
    void aFileThatCanOnlyBeReadIsMatchedAndSorted();
    void aFileThatCanOnlyBeReadHasOnlyItsChangedKeysMadeAgain();
    void keysLeftStaleByAnotherProgramNeverMatchAnotherPerson();
    void keysLeftStaleWhileTheWindowWasClosedAreMadeAgainAtOpen();
};

void NamesTest::searchIgnoresLetterCaseInEveryScript_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Latin capitals with accents")
        << text("ÉMILE")
        << QStringList{text("Émile"), text("ÉMILE"), text("émile"), text("E\u0301mile")};
    // The search text is decomposed here while three of the four expected names are composed, so
    // both spellings have to lead to the same key.
    QTest::newRow("decomposed accent is the same letter")
        << text("e\u0301mile")
        << QStringList{text("Émile"), text("ÉMILE"), text("émile"), text("E\u0301mile")};
    // Accents count: of the five spellings of this name in the fixture, just the one without an
    // accent matches.
    QTest::newRow("no accent is another name") << text("emile") << QStringList{text("Emile")};
    QTest::newRow("umlaut") << text("müller") << QStringList{text("Müller"), text("MÜLLER")};
    QTest::newRow("Cyrillic") << text("ёлка") << QStringList{text("Ёлка"), text("ЁЛКА")};
    // Ё and Е are different letters to the search, so the capitals ЕЛКА find елка but neither Ёлка
    // nor ЁЛКА.
    QTest::newRow("Cyrillic without the diaeresis") << text("ЕЛКА") << QStringList{text("елка")};
    QTest::newRow("Greek with tonos") << text("σοφία") << QStringList{text("Σοφία"), text("ΣΟΦΊΑ")};
    QTest::newRow("Greek without tonos") << text("ΣΟΦΙΑ") << QStringList{text("Σοφια")};
    // Ignoring letter case does not turn ß into ss, so Straße is not expected here.
    QTest::newRow("double s") << text("strasse") << QStringList{text("STRASSE")};
}

void NamesTest::searchIgnoresLetterCaseInEveryScript()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.create(team(scriptsFixture()));
    PeopleWindow window;
    window.type("Text4", name);
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    // The matches have to come in table order, since QCOMPARE on lists compares position by
    // position.
    QCOMPARE(window.gridNames(), expected);
    // Search More compares the Age the same way.
    window.type("Text5", window.gridRows().value(0).section(u'|', 1, 1));
    // Text4 still holds the name, so this search joins it with the Age of the first row found.
    window.click("Command7");
    VERIFY_NO_ERRORS(window);
    // Ages are unique in the file, so one row is left. For ÉMILE the first match is Émile with Age
    // 0, and the name and 0 together leave that row out of four. mid(0, 1) is the first expected
    // name as a list.
    QCOMPARE(window.gridNames(), expected.mid(0, 1));
}

void NamesTest::deleteRemovesTheNameInEveryLetterCase_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("kept");
    // Deleting Ödön takes ÖDÖN with it, while Odon stays because its letters carry no umlaut.
    QTest::newRow("Hungarian") << text("Ödön")
                               << QStringList{text("Odon"), text("MÜLLER"), text("müller")};
    QTest::newRow("German") << text("MÜLLER")
                            << QStringList{text("Ödön"), text("ÖDÖN"), text("Odon")};
}

void NamesTest::deleteRemovesTheNameInEveryLetterCase()
{
    QFETCH(QString, current);
    QFETCH(QStringList, kept);
    PeopleFile file;
    file.create(team({text("Ödön"), text("ÖDÖN"), text("Odon"), text("MÜLLER"), text("müller")}));
    PeopleWindow window;
    // The row is looked up by its exact spelling, because the grid's position of a name is not
    // what this test is about.
    window.selectRow(int(window.gridNames().indexOf(current)));
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QStringList stored = file.query(QStringLiteral("SELECT Name FROM Table1"));
    QStringList expected = kept;
    // The query has no ORDER BY, so both lists are sorted the same way and only their contents are
    // compared.
    stored.sort();
    expected.sort();
    QCOMPARE(stored, expected);
}

void NamesTest::sortFollowsTheLocaleOfTheEnvironment_data()
{
    QTest::addColumn<QString>("all");
    QTest::addColumn<QString>("collate");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QStringList>("expected");
    // A null string, which LocaleEnvironment takes as a request to remove the variable.
    const QString unset;
    QTest::newRow("LANG") << unset << unset << QStringLiteral("sv_SE.UTF-8") << swedishOrder;
    QTest::newRow("LC_COLLATE over LANG")
        << unset << QStringLiteral("sv_SE.UTF-8") << QStringLiteral("en_US.UTF-8") << swedishOrder;
    // Both variables are set and ask for different orders, so the result shows which one wins.
    QTest::newRow("LC_ALL over LC_COLLATE")
        << QStringLiteral("en_US.UTF-8") << QStringLiteral("sv_SE.UTF-8") << unset << rootOrder;
    QTest::newRow("LC_ALL over LANG")
        << QStringLiteral("sv_SE.UTF-8") << unset << QStringLiteral("de_DE.UTF-8") << swedishOrder;
    // German sorts Å with A and Ü with U, so for these names its order is the same as the root
    // order.
    QTest::newRow("German") << QStringLiteral("de_DE.UTF-8") << unset << unset << rootOrder;
    // By code points Zoe would come before zara, as capitals precede small letters, and Åke, Émile
    // and Über would follow all the plain letters.
    QTest::newRow("C takes the root order, not code points")
        << QStringLiteral("C") << unset << unset << rootOrder;
    QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8") << unset << unset << rootOrder;
    QTest::newRow("POSIX") << QStringLiteral("POSIX") << unset << unset << rootOrder;
    QTest::newRow("nothing set") << unset << unset << unset << rootOrder;
    // The language is given without an encoding here, so the Swedish order must not depend on the
    // ".UTF-8" ending.
    QTest::newRow("empty LC_ALL is not set")
        << QStringLiteral("") << unset << QStringLiteral("sv_SE") << swedishOrder;
}

void NamesTest::sortFollowsTheLocaleOfTheEnvironment()
{
    QFETCH(QString, all);
    QFETCH(QString, collate);
    QFETCH(QString, lang);
    QFETCH(QStringList, expected);
    PeopleFile file;
    file.create(team(localeOrderNames));
    // Declared before the window so that the variables are set when the window opens, and still
    // set when it is destroyed.
    const LocaleEnvironment locale(all, collate, lang);
    PeopleWindow window;
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(), expected);
    // Ctrl+End reads the last page from the other end, in the same order.
    window.grid().setFocus();
    // The grid needs the focus set above for the key to be handled as a user's key press would be.
    QTest::keyClick(&window.grid(), Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(window.gridRows().constLast().section(u'|', 0, 0), expected.constLast());
}

void NamesTest::sortPutsNullThenEmptyFirstAndKeepsEqualNamesInTableOrder()
{
    PeopleFile file;
    // Row n has Age n, so the expected list below can tell equal names apart. "<NULL>" stands for
    // a missing name and a row starting with the separator has an empty one.
    file.create({QStringLiteral("bob|1|a"), QStringLiteral("|2|b"), text("BOB|3|c"),
                 QStringLiteral("<NULL>|4|d"), QStringLiteral("Al|5|e"), QStringLiteral("Bob|6|f"),
                 QStringLiteral("|7|g"), QStringLiteral("<NULL>|8|h")});
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    PeopleWindow window;
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    // The Ages read 4, 8 for the nulls, 2, 7 for the empty names, 5 for Al, and 1, 3, 6 for the
    // three spellings of Bob. Within each group they rise, which is table order.
    QCOMPARE(window.gridRows(),
             QStringList({QStringLiteral("<NULL>|4|d"), QStringLiteral("<NULL>|8|h"),
                          QStringLiteral("|2|b"), QStringLiteral("|7|g"), QStringLiteral("Al|5|e"),
                          QStringLiteral("bob|1|a"), QStringLiteral("BOB|3|c"),
                          QStringLiteral("Bob|6|f")}));
}

void NamesTest::theOrderFollowsTheLocaleOfEachRun()
{
    PeopleFile file;
    file.create(team(localeOrderNames));
    {
        // The inner scope closes the first window and restores the environment before the second
        // locale is set. The second window thus opens a file that was last used under another
        // order.
        const LocaleEnvironment locale(QStringLiteral("en_US.UTF-8"), QString(), QString());
        PeopleWindow window;
        window.click("Command6");
        QCOMPARE(window.gridNames(), rootOrder);
        VERIFY_NO_ERRORS(window);
    }
    const LocaleEnvironment locale(QStringLiteral("sv_SE.UTF-8"), QString(), QString());
    PeopleWindow window;
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(), swedishOrder);
    // SQLite also compares each index with its table here, so an index left in the order of the
    // first locale would show up unless it was made anew.
    QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("ok")});
}

void NamesTest::sameResultsWhateverTheColumnsDeclare_data()
{
    QTest::addColumn<QString>("columns");
    QTest::newRow("no type") << QStringLiteral("Name, Age, Jop");
    QTest::newRow("text") << QStringLiteral("Name TEXT, Age TEXT, Jop TEXT");
    QTest::newRow("binary") << QStringLiteral(
        "Name TEXT COLLATE BINARY, Age TEXT COLLATE BINARY, Jop TEXT COLLATE BINARY");
    // NOCASE folds only the 26 ASCII letters, so a search that leaned on it would still treat É
    // and é as different.
    QTest::newRow("nocase") << QStringLiteral(
        "Name TEXT COLLATE NOCASE, Age TEXT COLLATE NOCASE, Jop TEXT COLLATE NOCASE");
    // RTRIM ignores blanks at the end, so a comparison left to the column would take 'ann ' and
    // 'Ann' for one name.
    QTest::newRow("rtrim") << QStringLiteral("Name TEXT COLLATE RTRIM, Age, Jop");
}

void NamesTest::sameResultsWhateverTheColumnsDeclare()
{
    QFETCH(QString, columns);
    PeopleFile file;
    // The table is made by the tool because the declaration of the columns is what varies. The
    // spellings clash on purpose: three of Ann, one of them with a blank at the end, and three of
    // Cook.
    QCOMPARE(sqliteTool(file.path(),
                        QStringLiteral("CREATE TABLE Table1 (%1); INSERT INTO Table1 VALUES "
                                       "('zoe', 'a', 'Cook'), ('Ann', 'B', 'cook'), ('émile', "
                                       "'c', 'COOK'), ('ann ', 'd', 'Pilot'), ('ANN', 'b', 'x'), "
                                       "('Bob', 'e', 'y');")
                            .arg(columns)),
             QString());
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    PeopleWindow window;
    VERIFY_NO_ERRORS(window);
    window.click("Command6");
    // Ann and ANN are equal and stay in table order. The one with the trailing blank is a
    // different name and follows them, although it stands before ANN in the table.
    QCOMPARE(window.gridNames(), QStringList({text("Ann"), text("ANN"), text("ann "), text("Bob"),
                                              text("émile"), text("zoe")}));
    window.type("Text4", QStringLiteral("aNN"));
    window.type("Text5", QStringLiteral("b"));
    window.click("Command7");
    // The name leaves out 'ann ' because of its blank, and the Age b matches both B and b.
    QCOMPARE(window.gridRows(),
             QStringList({QStringLiteral("Ann|B|cook"), QStringLiteral("ANN|b|x")}));
    // Edit matches every Jop equal to the current one, in any letter case.
    window.type("Text1", QStringLiteral("Ann"));
    window.type("Text2", QStringLiteral("B"));
    window.type("Text3", QStringLiteral("Chef"));
    window.click("Command2");
    VERIFY_NO_ERRORS(window);
    // The three are the rows that held Cook, cook and COOK; Pilot, x and y are left alone. A
    // comparison by the BINARY collation would have changed one row.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM Table1 WHERE Jop = 'Chef'")),
             QStringList{QStringLiteral("3")});
    QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("ok")});
}

void NamesTest::otherProgramsKeepWritingTheFile()
{
    PeopleFile file;
    file.create(team({text("Tom"), text("Ann")}));
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    {
        PeopleWindow window;
        window.click("Command6");
        VERIFY_NO_ERRORS(window);
        // While the window is open, with its keys in the file.
        QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
                     QStringList{QStringLiteral("2")});
        // The triggers that note changed names change no row of the people table, so the
        // window's own counts stay trusted.
        QVERIFY(window.form().Data1().Database().reportsEveryChangeOf(QStringLiteral("Table1")));
        // One insert, one update and one delete, so keys have to be added, made again and dropped.
        // The stock tool knows nothing this process registers with SQLite, so the write would fail
        // if a trigger or index in the file needed such a function or collation.
        QCOMPARE(sqliteTool(file.path(),
                            text("INSERT INTO Table1 VALUES ('Émile', '9', 'new'), ('bea', '8', "
                                 "'new'); UPDATE Table1 SET Name = 'ÜLF' WHERE Name = 'Tom'; "
                                 "DELETE FROM Table1 WHERE Name = 'Ann';")),
                 QString());
        // Sorting again has to take in the changes made since the first sort.
        window.click("Command6");
        VERIFY_NO_ERRORS(window);
        QCOMPARE(window.gridNames(), QStringList({text("bea"), text("Émile"), text("ÜLF")}));
        window.type("Text4", text("ülf"));
        window.click("Command8");
        QCOMPARE(window.gridNames(), QStringList{text("ÜLF")});
        VERIFY_NO_ERRORS(window);
    }
    // After the window has closed.
    QCOMPARE(sqliteTool(file.path(), text("INSERT INTO Table1 VALUES ('Adam', '1', 'later'); "
                                          "UPDATE Table1 SET Name = 'zed' WHERE Name = 'bea';")),
             QString());
    QCOMPARE(file.query(QStringLiteral("PRAGMA integrity_check")),
             QStringList{QStringLiteral("ok")});
    // This window meets an insert and an update made while none was open, so the notes on changed
    // names have to be kept in the file and not in a window's memory.
    PeopleWindow window;
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(),
             QStringList({text("Adam"), text("Émile"), text("ÜLF"), text("zed")}));
    window.type("Text4", text("ZED"));
    window.click("Command8");
    QCOMPARE(window.gridNames(), QStringList{text("zed")});
    QCOMPARE(sqliteTool(file.path(), QStringLiteral("DELETE FROM Table1; PRAGMA integrity_check;")),
             QString());
}

void NamesTest::noticesANameChangedByTrailingBlanksOnly()
{
    PeopleFile file;
    // RTRIM calls 'Ann' and 'Ann ' the same, though they are different names to people.
    QCOMPARE(sqliteTool(file.path(), QStringLiteral("CREATE TABLE Table1 (Name TEXT COLLATE RTRIM, "
                                                    "Age, Jop); INSERT INTO Table1 VALUES ('Ann', "
                                                    "'1', 'a'), ('Bob', '2', 'b');")),
             QString());
    PeopleWindow window;
    // Waits for the keys of both rows. Without the wait the update could come before the keys
    // exist, and there would be no old key to go stale.
    QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
                 QStringList{QStringLiteral("2")});
    // The new name equals the old one under the column's own collation, so a trigger comparing
    // them that way would note no change.
    QCOMPARE(sqliteTool(file.path(), QStringLiteral("UPDATE Table1 SET Name = 'Ann ' WHERE Name = "
                                                    "'Ann'")),
             QString());
    window.type("Text4", QStringLiteral("ann "));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Ann |1|a")});
    // The name without the blank must find nothing now; a match would mean that the old key was
    // still in use.
    window.type("Text4", QStringLiteral("ann"));
    window.click("Command8");
    QCOMPARE(window.gridRows(), QStringList());
}

void NamesTest::twoWindowsUnderTwoLocalesEachKeepTheirOrder()
{
    PeopleFile file;
    file.create(team(localeOrderNames));
    // Held by pointer so that the window can be opened inside the block and live on after its
    // locale has been put back.
    std::unique_ptr<PeopleWindow> english;
    {
        const LocaleEnvironment locale(QStringLiteral("en_US.UTF-8"), QString(), QString());
        english = std::make_unique<PeopleWindow>();
    }
    const LocaleEnvironment locale(QStringLiteral("sv_SE.UTF-8"), QString(), QString());
    PeopleWindow swedish;
    swedish.click("Command6");
    english->click("Command6");
    // Long enough for several rounds of both windows checking the file.
    QTest::qWait(4 * RecordSource::watchIntervalMs);
    // Read after the first wait, when both windows have had time to settle. If each window remade
    // the keys for its own locale, this value would change again during the second wait.
    const QStringList identity =
        file.query(QStringLiteral("SELECT value FROM People_Meta WHERE name = 'identity'"));
    swedish.click("Command6");
    english->click("Command6");
    QTest::qWait(4 * RecordSource::watchIntervalMs);
    // The keys were made once, for the window opened last, and stayed so.
    QCOMPARE(file.query(QStringLiteral("SELECT value FROM People_Meta WHERE name = 'identity'")),
             identity);
    // The file holds keys for one locale at most, yet each window has to show the order of the
    // locale it was opened under.
    QCOMPARE(swedish.gridNames(), swedishOrder);
    QCOMPARE(english->gridNames(), rootOrder);
    english->type("Text4", text("ÅKE"));
    english->click("Command8");
    QCOMPARE(english->gridNames(), QStringList{text("Åke")});
    VERIFY_NO_ERRORS(swedish);
    VERIFY_NO_ERRORS(*english);
}

void NamesTest::aFileThatCanOnlyBeReadIsMatchedAndSorted()
{
    PeopleFile file;
    file.create(team({text("zoe"), text("Émile"), text("ÉMILE"), text("Ann")}));
    // Set up before the change, so the file is writable again on every way out of the test,
    // including a failure half way. The file object is declared earlier and is therefore destroyed
    // after this has run.
    const auto undo = qScopeGuard([&file] { makeWritable(file.path()); });
    if (!makeReadOnly(file.path()))
        QFAIL("the file cannot be made read-only");
    // Taken before the window opens, so that a write during opening is noticed too.
    const QByteArray before = file.bytes();
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    PeopleWindow window;
    VERIFY_NO_ERRORS(window);
    QVERIFY(window.form().Data1().Database().isReadOnly());
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(),
             QStringList({text("Ann"), text("Émile"), text("ÉMILE"), text("zoe")}));
    window.type("Text4", text("émile"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridNames(), QStringList({text("Émile"), text("ÉMILE")}));
    // Matching and sorting must not have touched the file, so whatever they need has to be kept
    // outside it.
    QCOMPARE(file.bytes(), before);
}

void NamesTest::aFileThatCanOnlyBeReadHasOnlyItsChangedKeysMadeAgain()
{
    PeopleFile file;
    // Enough rows for the keys to fall into several ranges, so that remaking some differs from
    // remaking all.
    file.create(generatedPeople(12000));
    // The window reads the file through a read-only mount of its folder; another program
    // writes it where it is.
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    QVERIFY2(runTool(QStringLiteral("mount"),
                     {QStringLiteral("--bind"), file.folder(), mountPoint.path()}),
             "a bind mount failed: the test needs root");
    // Declared after mountPoint, so the folder is unmounted before QTemporaryDir tries to remove
    // it.
    const auto unmount =
        qScopeGuard([&mountPoint] { runTool(QStringLiteral("umount"), {mountPoint.path()}); });
    // The bind mount starts out writable; read-only takes this second call, which changes the
    // mount point and not the original folder.
    QVERIFY(runTool(QStringLiteral("mount"),
                    {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), mountPoint.path()}));
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    // Has to exist before the window opens its connection, or nothing would be recorded.
    StatementTrace trace;
    StartupSettings settings;
    settings.databaseName = QDir(mountPoint.path()).filePath(QStringLiteral("Simple.Mdb"));
    {
        PeopleWindow window(settings);
        VERIFY_NO_ERRORS(window);
        QVERIFY(window.form().Data1().Database().isReadOnly());
        // The first search needs keys for the whole table. It runs before trace.clear(), so making
        // them all once is not held against the window.
        window.type("Text4", QStringLiteral("ann0"));
        window.click("Command8");
        QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Ann0|18|Cook")});

        trace.clear();
        // Two names change far apart, the second at rowid 11000, so that two ranges are concerned.
        QCOMPARE(sqliteTool(file.path(), QStringLiteral("UPDATE Table1 SET Name = 'Zed' WHERE "
                                                        "Name = 'Ann0'; UPDATE Table1 SET Name "
                                                        "= 'Yve' WHERE rowid = 11000")),
                 QString());
        window.type("Text4", QStringLiteral("ZED"));
        window.click("Command8");
        // The Age and the job are those of Ann0, which shows that it is the same row under its new
        // name.
        QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Zed|18|Cook")});
        window.type("Text4", QStringLiteral("yve"));
        window.click("Command8");
        QCOMPARE(window.gridNames(), QStringList{QStringLiteral("Yve")});
        window.type("Text4", QStringLiteral("ann0"));
        window.click("Command8");
        QCOMPARE(window.gridRows(), QStringList());
        window.click("Command6");
        QCOMPARE(window.gridNames().last(), QStringLiteral("Zed"));
        VERIFY_NO_ERRORS(window);
    }
    // The keys of the two ranges that changed were made again, not all of them.
    const QStringList statements = trace.statements();
    // Guards the next check: without any statement on the keys in the trace, finding no DROP would
    // prove nothing.
    QVERIFY(!statements.filter(QStringLiteral("People_Keys")).isEmpty());
    // Dropping the temporary table marks the making of all keys from scratch. On failure the whole
    // trace is printed.
    QVERIFY2(statements.filter(QStringLiteral("DROP TABLE IF EXISTS temp.People_Keys")).isEmpty(),
             qPrintable(statements.join(u'\n')));
}

void NamesTest::keysLeftStaleByAnotherProgramNeverMatchAnotherPerson()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|40|Baker"}));
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    PeopleWindow window;
    // The keys must be in the file before the tool writes, since the test is about keys that have
    // become wrong.
    QTRY_COMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Keys")),
                 QStringList{QStringLiteral("2")});
    QCOMPARE(sqliteToolWithoutTriggers(file.path(),
                                       QStringLiteral("UPDATE Table1 SET Name = 'Carl' WHERE "
                                                      "Name = 'Ann'")),
             QString());
    // Confirms that the change was not noted, so the window gets no hint from the log.
    QCOMPARE(file.query(QStringLiteral("SELECT count(*) FROM People_Changed")),
             QStringList{QStringLiteral("0")});
    window.type("Text4", QStringLiteral("ann"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    // The key of the first row may still say Ann, but the row is now Carl's, so a matching key
    // must not be enough to show it.
    QCOMPARE(window.gridRows(), QStringList());
    // A new Ann, deleted by her name: only she goes.
    window.type("Text1", QStringLiteral("Ann"));
    window.type("Text2", QStringLiteral("31"));
    window.type("Text3", QStringLiteral("Pilot"));
    window.click("Command1");
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Ann|31|Pilot")});
    window.selectRow(0);
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    // Carl's row carried the key of Ann when the deletion ran and has to survive it.
    QCOMPARE(file.rows(), rowsOf({"Bob|40|Baker", "Carl|30|Cook"}));
    // Edit More by Bob's name changes Bob alone, whatever the stale key of Carl's row says.
    QCOMPARE(sqliteToolWithoutTriggers(file.path(),
                                       QStringLiteral("UPDATE Table1 SET Name = 'Bob' WHERE "
                                                      "Name = 'Carl'; UPDATE Table1 SET Name = "
                                                      "'Dan' WHERE Age = '40'")),
             QString());
    // The first row is now Bob|30|Cook and the second Dan|40|Baker, whose old key says Bob. Both
    // keys are out of date again.
    window.type("Text4", QStringLiteral("BOB"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    // Only the wrong match is ruled out here. Whether Bob|30|Cook is already found depends on
    // whether its key has been remade, so that is waited for below.
    QVERIFY(!window.gridRows().contains(QStringLiteral("Dan|40|Baker")));
    // The stale keys are found and made again by themselves: the new names are found.
    QTRY_COMPARE_WITH_TIMEOUT((window.click("Command8"), window.gridRows()),
                              QStringList{QStringLiteral("Bob|30|Cook")}, 20000);
    window.selectRow(0);
    window.type("Text1", QStringLiteral("Eve"));
    window.type("Text2", QStringLiteral("50"));
    window.type("Text3", QStringLiteral("Judge"));
    window.click("Command3");
    VERIFY_NO_ERRORS(window);
    // The edit went by the name in Text4 and reached one row. Dan, who was called Bob before,
    // keeps his values.
    QCOMPARE(file.rows(), rowsOf({"Dan|40|Baker", "Eve|50|Judge"}));
    window.type("Text4", QStringLiteral("dan"));
    window.click("Command8");
    QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Dan|40|Baker")});
    VERIFY_NO_ERRORS(window);
}

void NamesTest::keysLeftStaleWhileTheWindowWasClosedAreMadeAgainAtOpen()
{
    PeopleFile file;
    file.create(generatedPeople(15000));
    // Ann is appended behind the generated rows, so her key belongs to the last range.
    file.append(rowsOf({"Ann|30|Cook"}));
    const LocaleEnvironment locale(QStringLiteral("C.UTF-8"), QString(), QString());
    {
        // The first window makes the keys and leaves them in the file; closing it before the tool
        // writes means that nobody is watching.
        PeopleWindow window;
        window.type("Text4", QStringLiteral("ann"));
        window.click("Command8");
        QCOMPARE(window.gridRows(), QStringList{QStringLiteral("Ann|30|Cook")});
        VERIFY_NO_ERRORS(window);
    }
    // A name in the first range, one in the middle and the last row's.
    QCOMPARE(sqliteToolWithoutTriggers(
                 file.path(), QStringLiteral("UPDATE Table1 SET Name = 'Carl' WHERE Name = "
                                             "'Ann'; UPDATE Table1 SET Name = 'Zed' WHERE rowid "
                                             "IN (1, 7000)")),
             QString());
    PeopleWindow window;
    window.type("Text4", QStringLiteral("ann"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList());
    window.type("Text4", QStringLiteral("zed"));
    // The macro evaluates the expression again on each try, so every round clicks and searches
    // anew for up to 20 seconds. The inner parentheses keep the comma from splitting the macro's
    // arguments. The two rows are those with rowid 1 and 7000.
    QTRY_COMPARE_WITH_TIMEOUT((window.click("Command8"), window.gridRows().size()), 2, 20000);
    window.type("Text4", QStringLiteral("carl"));
    // Carl took the place of Ann in the last row, so finding him shows that the check reaches the
    // end of the table.
    QTRY_COMPARE_WITH_TIMEOUT((window.click("Command8"), window.gridRows()),
                              QStringList{QStringLiteral("Carl|30|Cook")}, 20000);
    VERIFY_NO_ERRORS(window);
}

QTEST_MAIN(NamesTest)
#include "tst_names.moc"
