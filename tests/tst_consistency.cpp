// The keys, the grid and the file stay consistent whatever other programs do to the file and
// whatever they store in it: VACUUM, INSERT OR REPLACE, the smallest rowid, numbers, stray
// bytes, empty binary values, a window under another locale, an editor open while rows change.
#include "DBGrid.h"
#include "Form1.h"
#include "PeopleFile.h"
#include "PeopleWindow.h"
#include "RecordSource.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <sqlite3.h>

#include <memory>
#include <optional>

namespace {

constexpr int within = 10000;

// Waits until the window has made its name keys in the file.
void waitForKeys(const PeopleFile& file)
{
    QTRY_VERIFY_WITH_TIMEOUT(!file.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name "
                                                        "= 'People_Meta'"))
                                  .isEmpty(),
                             within);
}

int rowOf(PeopleWindow& window, const QString& name)
{
    return int(window.gridNames().indexOf(name));
}

// Sets LC_ALL for as long as it lives.
class LocaleAll
{
public:
    explicit LocaleAll(const QByteArray& value)
        : m_saved(qEnvironmentVariableIsSet("LC_ALL") ? std::optional<QByteArray>(qgetenv("LC_ALL"))
                                                      : std::nullopt)
    {
        qputenv("LC_ALL", value);
    }
    ~LocaleAll()
    {
        if (m_saved)
            qputenv("LC_ALL", *m_saved);
        else
            qunsetenv("LC_ALL");
    }
    LocaleAll(const LocaleAll&) = delete;
    LocaleAll& operator=(const LocaleAll&) = delete;

private:
    std::optional<QByteArray> m_saved;
};

// Another program's connection that has begun a write (BEGIN IMMEDIATE, a RESERVED lock) and
// not yet committed, as the sqlite3 tool does between BEGIN IMMEDIATE and COMMIT. Others may still
// read the file meanwhile.
class PendingWrite
{
public:
    explicit PendingWrite(const QString& path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        m_ok = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~PendingWrite()
    {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    PendingWrite(const PendingWrite&) = delete;
    PendingWrite& operator=(const PendingWrite&) = delete;
    bool ok() const { return m_ok; }

private:
    sqlite3* m_db = nullptr;
    bool m_ok = false;
};

} // namespace

class ConsistencyTest : public QObject
{
    Q_OBJECT

private slots:
    void deleteAfterAnotherProgramsVacuumRemovesOnlyTheChosenName();
    void keysCoverARowWithTheSmallestRowid();
    void sortShowsEveryRowAfterAnotherProgramsInsertOrReplace();
    void searchFollowsRenamesAfterAWindowUnderAnotherLocaleHasClosed();
    void aNameChangedFromARealToTheSameWholeNumberIsFoundByItsText();
    void searchMoreFindsAnAgeAsTheGridShowsIt();
    void editsInPlaceARowWhoseTextHoldsAStrayByte();
    void deleteOfAnEmptyBinaryNameLeavesMissingNamesAlone();
    void anOpenEditorSurvivesScrollingAfterAnotherProgramsInsert();
    void vacuumThroughTheWindowsOwnExecuteWorks();
    void searchWhileAnotherProgramIsWritingFindsANameItRenamedBefore();
};

// VACUUM renumbers the rowids of a table without an INTEGER PRIMARY KEY, while the key table keeps
// its own. The window takes the keys as still current after the schema change VACUUM makes, so
// Delete matches the chosen name through keys that now belong to other rows and deletes those.
void ConsistencyTest::deleteAfterAnotherProgramsVacuumRemovesOnlyTheChosenName()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|52|Pilot", "Dan|63|Nurse"}));
    PeopleWindow window;
    waitForKeys(file);
    VERIFY_NO_ERRORS(window);
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Ann'; VACUUM;"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows().size(), 3, within);
    window.selectRow(rowOf(window, QStringLiteral("Bob")));
    QCOMPARE(window.form().Data1().Recordset().Fields(QStringLiteral("Name")).Value().toString(),
             QStringLiteral("Bob"));
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Cid|52|Pilot", "Dan|63|Nurse"}));
}

// The first build of the keys reads the table in chunks from "rowid > smallest 64-bit number", so
// a row another program stored with that very rowid gets no key: Search never finds it and Delete
// never removes it.
void ConsistencyTest::keysCoverARowWithTheSmallestRowid()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    file.execute(QStringLiteral("INSERT INTO Table1 (rowid, Name, Age, Jop) VALUES "
                                "(-9223372036854775808, 'Zoe', '20', 'Smith')"));
    PeopleWindow window;
    waitForKeys(file);
    window.type("Text4", QStringLiteral("zoe"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Zoe|20|Smith"}));
    window.click("Command9");
    window.selectRow(rowOf(window, QStringLiteral("Zoe")));
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Ann|30|Cook"}));
}

// INSERT OR REPLACE deletes the row it conflicts with without firing any DELETE trigger (SQLite
// fires them only under recursive_triggers), so the replaced row's key stays in People_Keys. The
// name order then walks a key with no row: a real row drops off the end of the grid.
void ConsistencyTest::sortShowsEveryRowAfterAnotherProgramsInsertOrReplace()
{
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name TEXT UNIQUE, Age TEXT, Jop TEXT); "
                                "INSERT INTO Table1 VALUES ('Ann', '30', 'Cook'), "
                                "('Bob', '41', 'Baker');"));
    PeopleWindow window;
    waitForKeys(file);
    file.execute(QStringLiteral("INSERT OR REPLACE INTO Table1 VALUES ('Ann', '99', 'Judge')"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Bob|41|Baker", "Ann|99|Judge"}), within);
    window.click("Command6");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|99|Judge", "Bob|41|Baker"}));
}

// A window whose keys were remade by a window under another locale stops keeping them up to date
// (it computes its own in each statement), but a Search it showed before still reads the key
// table. Once the other window has closed, nobody brings those keys up to date, and the live
// search keeps showing the names as they were.
void ConsistencyTest::searchFollowsRenamesAfterAWindowUnderAnotherLocaleHasClosed()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    waitForKeys(file);
    window.type("Text4", QStringLiteral("ann"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Ann|30|Cook"}));
    const QStringList identity =
        file.query(QStringLiteral("SELECT value FROM People_Meta WHERE name = 'identity'"));
    {
        const LocaleAll swedish("sv_SE.UTF-8");
        auto other = std::make_unique<Form1>();
        other->show();
        QTRY_VERIFY_WITH_TIMEOUT(
            file.query(QStringLiteral("SELECT value FROM People_Meta WHERE name = 'identity'")) !=
                identity,
            within);
        // Both windows look at the file a few times.
        QTest::qWait(4 * RecordSource::watchIntervalMs);
    }
    file.execute(QStringLiteral("UPDATE Table1 SET Name = 'ANN' WHERE Name = 'Bob'"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows(), rowsOf({"Ann|30|Cook", "ANN|41|Baker"}), within);
    VERIFY_NO_ERRORS(window);
}

// The trigger notes an UPDATE only when "old.Name IS NOT new.Name", which compares numbers by
// value: a Name stored as the real 1.0 and changed to the integer 1 is not noted, and its key
// stays that of the text "1.0". The grid shows "1", and a Search for "1" finds nothing.
void ConsistencyTest::aNameChangedFromARealToTheSameWholeNumberIsFoundByItsText()
{
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name, Age, Jop); INSERT INTO Table1 VALUES "
                                "(1.0, '30', 'Cook'), ('Bob', '41', 'Baker');"));
    PeopleWindow window;
    waitForKeys(file);
    file.execute(QStringLiteral("UPDATE Table1 SET Name = 1 WHERE Name = 1.0"));
    QTRY_COMPARE_WITH_TIMEOUT(
        file.query(QStringLiteral("SELECT typeof(Name) FROM Table1 WHERE rowid = 1")),
        QStringList{QStringLiteral("integer")}, within);
    QTest::qWait(4 * RecordSource::watchIntervalMs);
    window.type("Text4", QStringLiteral("1"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"1|30|Cook"}));
}

// An Age another program stored as the real 30.0 is shown as "30", but compared as SQLite's text
// of it, "30.0": Search More for the Age the grid shows finds nothing.
void ConsistencyTest::searchMoreFindsAnAgeAsTheGridShowsIt()
{
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name, Age, Jop); INSERT INTO Table1 VALUES "
                                "('Ann', 30.0, 'Cook'), ('Bob', '41', 'Baker');"));
    PeopleWindow window;
    waitForKeys(file);
    const QString shownAge = window.gridRows().value(0).section(u'|', 1, 1);
    window.type("Text4", QStringLiteral("Ann"));
    window.type("Text5", shownAge);
    window.click("Command7");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows().size(), 1);
    QCOMPARE(window.gridNames(), QStringList{QStringLiteral("Ann")});
}

// A text with a lone UTF-8 continuation byte (0x80) arrives from SQLite as U+0080, not as a
// replacement character, so its stored bytes are not kept; the edit's "Name IS ?" then compares
// the UTF-8 of U+0080 (C2 80) with the stored 80, matches nothing, and the edit is refused.
void ConsistencyTest::editsInPlaceARowWhoseTextHoldsAStrayByte()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES (CAST(x'418042' AS TEXT), '2', 'b')"));
    PeopleWindow window;
    waitForKeys(file);
    window.editCell(1, 1, QStringLiteral("22"), Qt::Key_Return);
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT hex(Name), Age FROM Table1 ORDER BY rowid")),
             QStringList({QStringLiteral("416E6E|30"), QStringLiteral("418042|22")}));
}

// A zero-length binary Name is read as a null QByteArray, which binds as NULL: Delete on that row
// removes the rows whose Name is missing instead, and leaves the chosen row in the file.
void ConsistencyTest::deleteOfAnEmptyBinaryNameLeavesMissingNamesAlone()
{
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE Table1 (Name, Age, Jop); INSERT INTO Table1 VALUES "
                                "('Ann', '30', 'Cook'), (x'', '41', 'Baker'), "
                                "(NULL, '52', 'Pilot');"));
    PeopleWindow window;
    waitForKeys(file);
    window.selectRow(1);
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.query(QStringLiteral("SELECT quote(Name), Age FROM Table1 ORDER BY rowid")),
             QStringList({QStringLiteral("'Ann'|30"), QStringLiteral("NULL|52")}));
}

// The twice-a-second check waits while an editor is open, but a page read while scrolling asks for
// a reload by itself after another program's commit, and that reload runs whether an editor is
// open or not. With a changed row count it resets the grid, and the editor and its text are gone.
void ConsistencyTest::anOpenEditorSurvivesScrollingAfterAnotherProgramsInsert()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook"}));
    file.appendGenerated(2000);
    PeopleWindow window;
    waitForKeys(file);
    DBGrid& grid = window.grid();
    const QModelIndex age = grid.model()->index(0, 1);
    const QPoint centre = grid.visualRect(age).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, centre);
    QPointer<QWidget> editor = QApplication::focusWidget();
    QVERIFY(qobject_cast<QLineEdit*>(editor.data()));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    typeText(editor, QStringLiteral("77"));
    file.execute(QStringLiteral("INSERT INTO Table1 VALUES ('Zed', '1', 'x')"));
    // The user scrolls down to look at other rows while the editor stays open.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    QTest::qWait(2 * RecordSource::watchIntervalMs);
    grid.verticalScrollBar()->setValue(0);
    QTest::qWait(50);
    QVERIFY2(editor, "the editor was closed under the user");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(file.query(QStringLiteral("SELECT Age FROM Table1 WHERE rowid = 1")),
                              QStringList{QStringLiteral("77")}, within);
    VERIFY_NO_ERRORS(window);
}

// Every statement given to Execute now runs inside BEGIN IMMEDIATE ... COMMIT, but SQLite refuses
// VACUUM inside a transaction ("cannot VACUUM from within a transaction"): a VACUUM that ran on
// its own before now fails every time.
void ConsistencyTest::vacuumThroughTheWindowsOwnExecuteWorks()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker", "Cid|52|Pilot"}));
    PeopleWindow window;
    waitForKeys(file);
    file.execute(QStringLiteral("DELETE FROM Table1 WHERE Name = 'Ann'"));
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows().size(), 2, within);
    try {
        window.form().Data1().Database().Execute(QStringLiteral("VACUUM"));
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
    // VACUUM renumbered the rows; the keys follow.
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows().size(), 2, within);
    window.selectRow(rowOf(window, QStringLiteral("Bob")));
    window.click("Command4");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(file.rows(), rowsOf({"Cid|52|Pilot"}));
}

// A read brings the keys up to date without waiting, and when another program has begun a write
// (a RESERVED lock) it goes on with the keys as they are. A name another program changed just
// before is then still looked up by its old key: Search for the new name finds nothing, and a
// Search for the old one would show the renamed row.
void ConsistencyTest::searchWhileAnotherProgramIsWritingFindsANameItRenamedBefore()
{
    PeopleFile file;
    file.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window;
    waitForKeys(file);
    QTest::qWait(2 * RecordSource::watchIntervalMs);
    VERIFY_NO_ERRORS(window);
    file.execute(QStringLiteral("UPDATE Table1 SET Name = 'Zed' WHERE Name = 'Bob'"));
    PendingWrite writing(file.path());
    QVERIFY(writing.ok());
    window.type("Text4", QStringLiteral("zed"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), rowsOf({"Zed|41|Baker"}));
    window.type("Text4", QStringLiteral("bob"));
    window.click("Command8");
    VERIFY_NO_ERRORS(window);
    QCOMPARE(window.gridRows(), QStringList());
}

QTEST_MAIN(ConsistencyTest)
#include "tst_consistency.moc"
