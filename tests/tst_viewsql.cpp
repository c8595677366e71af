// How each engine writes a view in its own SQL: the program's views run on a real file, with and
// without the kept name keys, against the rows and order they stand for; statements written
// elsewhere read as they stand; and the server's conditions and NULL order as it is sent them.
#include "Database.h"
#include "PeopleFile.h"
#include "PeopleTable.h"
#include "PostgresEngine.h"
#include "PostgresViewDialect.h"
#include "SqliteTextKeys.h"
#include "ViewCommands.h"
#include "ViewQuery.h"

#include <QTest>

#include <algorithm>
#include <memory>

// QTest keeps each data column in a QVariant, so View has to be a registered meta-type before
// addColumn<View> and QFETCH can carry it. The two declarations further down do the same for the
// types used by the counting tests.
Q_DECLARE_METATYPE(View)

class ViewSqlTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds tests through the private slots. A slot ending in _data is run first to build
    // the table, then its namesake runs once for each row, so the two names must stay in step.
    void fileEngineReadsTheViewsRowsInTheirOrder_data();
    void fileEngineReadsTheViewsRowsInTheirOrder();
    void fileEngineLooksNamesUpThroughTheKeptKeys();
    void aSearchWrittenBeforeTheKeysFindsTheSameRowsOnceTheyAreKept();
    void fileEngineQuotesOddNames();
    void fileEngineCountsTheRowsAroundARow_data();
    void fileEngineCountsTheRowsAroundARow();
    void statementsWrittenElsewhereReadAsTheyStand_data();
    void statementsWrittenElsewhereReadAsTheyStand();
    void theProgramsViewOfATableWithoutRowidsIsReadAsItStands();
    void serverWritesEachCondition_data();
    void serverWritesEachCondition();
    void serverPutsNullsFirstInAscendingOrderOnly();
    void serverSpellsOutColumnsAndOrdersByTheNameCollation_data();
    void serverSpellsOutColumnsAndOrdersByTheNameCollation();
    void serverQuotesOddNames();
    void serverCountsTheRowsAroundARow_data();
    void serverCountsTheRowsAroundARow();
    void serverNumbersOnlyTheMarksOfStatementsWrittenElsewhere_data();
    void serverNumbersOnlyTheMarksOfStatementsWrittenElsewhere();
};

namespace {

// Rowids 1 to 6: letter case and an accent among the names, a NULL name and a NULL age.
const char* const people[] = {"Bob|30|Baker", "ann|41|Cook",      "<NULL>|25|Pilot",
                              "Ánn|30|Cook",  "carl|<NULL>|Chef", "ANN|30|Smith"};

// The literals are decoded as UTF-8 because one name holds an accented letter. The array order is
// kept, so the list both fills the file and serves as the expected result of the view that shows
// the whole table.
QStringList peopleRows()
{
    QStringList rows;
    for (const char* row : people)
        rows.append(QString::fromUtf8(row));
    return rows;
}

// Only an invalid variant is shown as NULL. An empty string is a valid variant and stays empty
// text, so the two cannot be mistaken for each other in a comparison.
QString shown(const QVariant& value)
{
    return value.isValid() ? value.toString() : QStringLiteral("<NULL>");
}

// The rows of a page, each "value|value|...", without the rowid in front.
QStringList rowsOf(const QueryResult& result)
{
    QStringList rows;
    for (const QVariantList& row : result.rows) {
        QStringList values;
        // The first value is dropped whatever it holds, so each statement whose rows come through
        // here needs one column in front of the ones to compare. Without it the first real column
        // would vanish from the result.
        for (const QVariant& value : row.mid(1))
            values.append(shown(value));
        rows.append(values.join(u'|'));
    }
    return rows;
}

// The file with the people table, open as the program opens it.
struct OpenFile
{
    explicit OpenFile(bool keysKept)
    {
        // The order matters: the file is filled before it is opened, and the table is named to the
        // database before its keys are prepared. With keysKept false the last step is left out,
        // and the same views must then work out how names compare for themselves.
        file.create(peopleRows());
        database = std::make_unique<Database>(file.path(), 5000);
        database->trackChangesTo(PeopleTable::table());
        if (keysKept)
            database->prepareTextKeys();
    }
    // Members are destroyed in reverse order, so declaring the file first means the database is
    // gone before the file object is. Swapping the two would take the file away under an open
    // database.
    PeopleFile file;
    std::unique_ptr<Database> database;
};

// Every row of the view, read in one page from the start and in one from the end.
struct ReadBothWays
{
    QStringList forwards;
    QStringList backwards;
    // No row count can be -1, so a count that was never filled in cannot pass for a real one.
    int count = -1;
};

// Reads the view through both of its page statements and its count statement. If the two
// directions are exact mirrors, ties included, forwards and backwards come out as equal lists, and
// a caller can compare both with one expectation.
ReadBothWays readBothWays(const Database& database, const ViewQuery& query)
{
    ReadBothWays read;
    // These are the limit and the offset. A limit of 1000 is far above the handful of rows in
    // these tables, so one page holds the whole view. They are added after the query's own
    // parameters because the page's marks follow the marks of its conditions.
    const QVariantList page{1000, 0};
    read.forwards = rowsOf(database.select(query.pageStatement(false), query.parameters() + page));
    read.backwards = rowsOf(database.select(query.pageStatement(true), query.parameters() + page));
    // The page from the end arrives last row first, so it is turned round to read like the other
    // one.
    std::reverse(read.backwards.begin(), read.backwards.end());
    // The count statement has no limit or offset, so it takes the query's own parameters alone.
    // One value too many would not match its marks.
    read.count = database.selectValue(query.countStatement(), query.parameters()).toInt();
    return read;
}

// An invalid QVariant as the value asks for rows where the column is NULL. The tests below use
// that for a missing age.
View::Condition condition(const QString& column, View::Comparison comparison, const QVariant& value)
{
    return {column, comparison, value};
}

// A table as the server engine describes the people table.
TableShape serverShape()
{
    TableShape shape;
    shape.rowid = QStringLiteral("people_id");
    // The server's names are in lower case while the shown ones keep the program's spelling. That
    // is why the expected pages read "name" AS "Name": the rows come back under the headings the
    // program uses for a file.
    shape.columns = {QStringLiteral("name"), QStringLiteral("age"), QStringLiteral("jop")};
    shape.shownColumns = PeopleTable::columns();
    shape.quotedTable = QStringLiteral("\"table1\"");
    shape.foldsNames = true;
    // With this set, a view without conditions is paged by an inner select that picks only rowids
    // and order keys, then joined back to the table for the full rows. The expected statements for
    // the whole table and for the name order show that form.
    shape.skipsThroughIndex = true;
    shape.keyedColumn = QStringLiteral("name");
    // For the keyed column this expression takes the place of the plain quoted name in ordering
    // and in counting around a row. Conditions do not use it: a search on the name compares with
    // people_equal, while order and ties go by people_order.
    shape.computedKey = QStringLiteral("\"table1\".name COLLATE people_order");
    shape.dialect = std::make_shared<PostgresViewDialect>();
    return shape;
}

// The counts that place a row in a view, as the record set asks for them.
enum class Count { Ties, ByKey, WithKey, WithoutKey, ByRowid };

// Turns a value from a data table into the matching call, so one test body can run every kind of
// count. Arguments a kind has no use for are ignored: ByKey takes no rowid, ByRowid takes no key,
// and WithKey and WithoutKey take neither these nor a side.
ViewQuery::Counting countingOf(const ViewQuery& query, Count count, const QVariant& key,
                               ViewQuery::Side side, const QVariant& rowid)
{
    switch (count) {
    case Count::Ties:
        return query.countTies(key, side, rowid);
    case Count::ByKey:
        return query.countByKey(side, key);
    case Count::WithKey:
        return query.countWithKey(true);
    case Count::WithoutKey:
        return query.countWithKey(false);
    case Count::ByRowid:
        return query.countByRowid(side, rowid);
    }
    // Every enumerator returns above, so this is reached only by a value outside the enumeration.
    // It gives an empty counting, and the function still returns on every path.
    return {};
}

} // namespace

// The macro specialises a Qt template and has to stand outside any namespace, after the type is
// declared. That is why it comes here and not beside the declaration for View.
Q_DECLARE_METATYPE(Count)
Q_DECLARE_METATYPE(ViewQuery::Side)

void ViewSqlTest::fileEngineReadsTheViewsRowsInTheirOrder_data()
{
    // The streamed values fill the columns in this order. The row helper below streams keysKept
    // itself, so that column has to stay first.
    QTest::addColumn<bool>("keysKept");
    QTest::addColumn<View>("view");
    QTest::addColumn<QStringList>("expected");
    const QString name = PeopleTable::name();
    const QString age = PeopleTable::age();
    const QString jop = PeopleTable::jop();
    const QString table = PeopleTable::table();
    using C = View::Comparison;
    // Each case is entered twice, with kept keys and with computed ones, against a single
    // expectation. The two ways of comparing names therefore have to agree on matches, order and
    // ties.
    for (const bool kept : {true, false}) {
        // Returns the row with its first column already filled, so each case goes on streaming
        // from the view. The key state is also part of the row's name, which keeps the names
        // distinct and tells which variant failed.
        const auto row = [kept](const char* what) -> QTestData& {
            return QTest::addRow("%s, keys %s", what, kept ? "kept" : "computed") << kept;
        };
        row("the whole table, in the order rows were added")
            << ViewCommands::showAllView() << peopleRows();
        // NULL first; letter case ties in the order rows were added; the accent after.
        row("sorted by name") << ViewCommands::sortByNameView()
                              << rowsOf({"<NULL>|25|Pilot", "ann|41|Cook", "ANN|30|Smith",
                                         "Ánn|30|Cook", "Bob|30|Baker", "carl|<NULL>|Chef"});
        // Rowids 1, 4 and 6 have the age 30. By name they go ANN, Ánn, Bob, and descending turns
        // that round. The age is also a condition here without being part of the order.
        row("by name, descending")
            << View::of(table, {}, {condition(age, C::Exactly, QStringLiteral("30"))},
                        {{name, true}})
            << rowsOf({"Bob|30|Baker", "Ánn|30|Cook", "ANN|30|Smith"});
        // The typed aNN is spelled like no stored name, yet it finds ann and ANN. Ánn stays out
        // because its accent makes it a different name.
        row("search: letter case ignored, accents counted")
            << ViewCommands::searchView(QStringLiteral("aNN"))
            << rowsOf({"ann|41|Cook", "ANN|30|Smith"});
        // Both conditions must hold: the name alone matches rowids 2 and 6, and the age 41 leaves
        // only rowid 2.
        row("search more") << ViewCommands::searchMoreView(QStringLiteral("ANN"),
                                                           QStringLiteral("41"))
                           << rowsOf({"ann|41|Cook"});
        row("search for nothing typed")
            << ViewCommands::searchView(QStringLiteral("")) << QStringList();
        // Exactly tells letter case apart, so ann with rowid 2 is not found, although the search
        // above treats the two spellings as one name.
        row("exactly one spelling")
            << View::of(table, {}, {condition(name, C::Exactly, QStringLiteral("ANN"))})
            << rowsOf({"ANN|30|Smith"});
        // The invalid variant has to become a test for NULL. An equality with NULL is never true
        // in SQL and would find no row instead of carl.
        row("exactly no age") << View::of(table, {}, {condition(age, C::Exactly, QVariant())})
                              << rowsOf({"carl|<NULL>|Chef"});
        // The columns come back in the order the view lists them, job before name. The condition
        // is on the age, which is not shown, so filtering must not depend on the selected columns.
        row("some columns, a search and an order")
            << View::of(table, {jop, name}, {condition(age, C::AsPeopleRead, QStringLiteral("30"))},
                        {{jop, true}})
            << rowsOf({"Smith|ANN", "Cook|Ánn", "Baker|Bob"});
        // The age descending puts its NULL last; the second term breaks the ties.
        row("two order terms") << View::of(table, {}, {}, {{age, true}, {jop}})
                               << rowsOf({"ann|41|Cook", "Bob|30|Baker", "Ánn|30|Cook",
                                          "ANN|30|Smith", "<NULL>|25|Pilot", "carl|<NULL>|Chef"});
    }
}

// Every data row gets a fresh file, so keys prepared for one case cannot leak into the next.
void ViewSqlTest::fileEngineReadsTheViewsRowsInTheirOrder()
{
    QFETCH(bool, keysKept);
    QFETCH(View, view);
    QFETCH(QStringList, expected);
    OpenFile open(keysKept);
    try {
        const ViewQuery query = ViewQuery::of(view, *open.database);
        // Checked before reading both ways: the page from the end needs a rowid to break ties in
        // the opposite direction.
        QVERIFY(query.identifiesRows());
        const ReadBothWays read = readBothWays(*open.database, query);
        QCOMPARE(read.forwards, expected);
        QCOMPARE(read.backwards, expected);
        QCOMPARE(read.count, expected.size());
    } catch (const DataError& error) {
        // An exception that left a test slot would end the whole run. Catching it here fails this
        // one row and shows the engine's own message.
        QFAIL(qPrintable(error.message()));
    }
}

// A search and the name order go through the index of the kept keys, not a comparison of every
// row: on a large file that is the difference between a lookup and a scan.
void ViewSqlTest::fileEngineLooksNamesUpThroughTheKeptKeys()
{
    OpenFile open(true);
    const QString keys = QLatin1String(SqliteTextKeys::keyTable);
    try {
        const ViewQuery search =
            ViewQuery::of(ViewCommands::searchView(QStringLiteral("ann")), *open.database);
        // The statement's text is what is checked, not the engine's plan: naming the key table
        // shows that the search goes through it. On failure the whole statement is printed.
        QVERIFY2(search.countStatement().contains(keys), qPrintable(search.countStatement()));
        // The typed name is bound once and as it was typed. Any folding of letter case is left to
        // the statement, not done to the value beforehand.
        QCOMPARE(search.parameters(), QVariantList{QStringLiteral("ann")});
        const ViewQuery sorted = ViewQuery::of(ViewCommands::sortByNameView(), *open.database);
        QVERIFY2(sorted.pageStatement(false).contains(keys),
                 qPrintable(sorted.pageStatement(false)));
        QVERIFY(sorted.seeksFromMarks());
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

// A statement runs as it was written: one written while the names had no keys yet compares them
// on every row, and still finds the same rows once the keys are there; one written then looks
// them up.
void ViewSqlTest::aSearchWrittenBeforeTheKeysFindsTheSameRowsOnceTheyAreKept()
{
    OpenFile open(false);
    const QString keys = QLatin1String(SqliteTextKeys::keyTable);
    const QStringList expected = rowsOf({"ann|41|Cook", "ANN|30|Smith"});
    try {
        // Ann equals neither ann nor ANN letter for letter, so finding both needs the comparison
        // that ignores letter case, before the keys exist as well as after.
        const View search = ViewCommands::searchView(QStringLiteral("Ann"));
        // The query settles its statements from what the database offers at this moment. This
        // object is used again after the keys are prepared, and must not be rebuilt for that
        // second reading.
        const ViewQuery before = ViewQuery::of(search, *open.database);
        QVERIFY2(!before.pageStatement(false).contains(keys),
                 qPrintable(before.pageStatement(false)));
        QCOMPARE(readBothWays(*open.database, before).forwards, expected);
        open.database->prepareTextKeys();
        // Same object, same text, now run on a file that has the keys. A record set that is
        // already open can go on reading with the statements it holds.
        QCOMPARE(readBothWays(*open.database, before).forwards, expected);
        const ViewQuery after = ViewQuery::of(search, *open.database);
        QVERIFY2(after.pageStatement(false).contains(keys), qPrintable(after.pageStatement(false)));
        const ReadBothWays read = readBothWays(*open.database, after);
        QCOMPARE(read.forwards, expected);
        QCOMPARE(read.count, expected.size());
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

void ViewSqlTest::fileEngineQuotesOddNames()
{
    PeopleFile file;
    // The table name and one column contain double quotes, which SQL writes doubled inside a
    // quoted name. Another column has a space, and the last is a keyword that needs its brackets.
    file.execute(
        QStringLiteral("CREATE TABLE \"odd \"\"t\"\"\" (\"na\"\"me\", \"a b\", [order]); "
                       "INSERT INTO \"odd \"\"t\"\"\" VALUES ('b', 'x', 1), ('a', 'y', 2), "
                       "('c', 'x', 3), (NULL, 'x', 4);"));
    try {
        Database database(file.path(), 5000);
        // The view is given the bare names, with no quoting at all. Turning na"me into "na""me" is
        // left to the query, so names quoted here would be quoted twice.
        const View view = View::of(
            QStringLiteral("odd \"t\""), {QStringLiteral("na\"me"), QStringLiteral("order")},
            {condition(QStringLiteral("a b"), View::Comparison::Exactly, QStringLiteral("x"))},
            {{QStringLiteral("na\"me"), true}});
        const ViewQuery query = ViewQuery::of(view, database);
        QVERIFY(query.identifiesRows());
        const ReadBothWays read = readBothWays(database, query);
        // The condition keeps the rows holding b, c and NULL; the row holding a has y in the
        // tested column. Descending by name gives c, b and then NULL, since the file engine sorts
        // NULL below every value.
        const QStringList expected{QStringLiteral("c|3"), QStringLiteral("b|1"),
                                   QStringLiteral("<NULL>|4")};
        QCOMPARE(read.forwards, expected);
        QCOMPARE(read.backwards, expected);
        QCOMPARE(read.count, 3);
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

void ViewSqlTest::fileEngineCountsTheRowsAroundARow_data()
{
    QTest::addColumn<bool>("keysKept");
    QTest::addColumn<View>("view");
    // The rowid a case counts from is separate from the row that supplies its key. A case can so
    // take the key of row 3 and count its ties above rowid 0, which includes row 3 itself.
    QTest::addColumn<Count>("count");
    // The row whose order key is counted around, and the rowid the ties are counted from.
    QTest::addColumn<int>("keyOf");
    QTest::addColumn<ViewQuery::Side>("side");
    QTest::addColumn<int>("rowid");
    QTest::addColumn<int>("expected");
    using S = ViewQuery::Side;
    // By name: 3 (NULL), 2 ann, 6 ANN, 4 Ánn, 1 Bob, 5 carl; letter case ties, the accent not.
    const View byName = ViewCommands::sortByNameView();
    // Age 30 by name: 6 ANN, 4 Ánn, 1 Bob; the condition's value is bound before the count's.
    const View thirties =
        View::of(PeopleTable::table(), {},
                 {condition(PeopleTable::age(), View::Comparison::Exactly, QStringLiteral("30"))},
                 {{PeopleTable::name()}});
    for (const bool kept : {true, false}) {
        // The test body reads the key of keyOf for every case, so that number must be a row of the
        // view even where the count ignores the key. In those cases 1 is simply a row that exists.
        // A rowid or side that a count does not use has no effect.
        const auto row = [kept](const char* what) -> QTestData& {
            return QTest::addRow("%s, keys %s", what, kept ? "kept" : "computed") << kept;
        };
        // ANN has rowid 6 and ties with ann at rowid 2, so one tie lies below 6. The next case
        // asks the same from ann's side and finds ANN above 2.
        row("a name's ties before it") << byName << Count::Ties << 6 << S::Below << 6 << 1;
        row("a name's ties after it") << byName << Count::Ties << 2 << S::Above << 2 << 1;
        row("no tie after the last") << byName << Count::Ties << 6 << S::Above << 6 << 0;
        // Counting from above 0 takes in every tie. The answer 1 is the NULL row itself, so NULL
        // has to count as equal to NULL here, which plain equality would not give.
        row("the missing name ties with itself")
            << byName << Count::Ties << 3 << S::Above << 0 << 1;
        row("the missing name has no ties before it")
            << byName << Count::Ties << 3 << S::Below << 3 << 0;
        // Below Bob come ann, ANN and Ánn. The NULL row sorts before them but is not counted,
        // because comparing NULL with a key is never true. A caller placing a row has to add the
        // rows without a key from their own count.
        row("names below") << byName << Count::ByKey << 1 << S::Below << 0 << 3;
        row("names above") << byName << Count::ByKey << 4 << S::Above << 0 << 2;
        row("rows with a name") << byName << Count::WithKey << 1 << S::Below << 0 << 5;
        row("rows without a name") << byName << Count::WithoutKey << 1 << S::Below << 0 << 1;
        // Without the condition ANN and ann would make two ties. The age of ann is 41, so only ANN
        // is left.
        row("ties under a condition") << thirties << Count::Ties << 6 << S::Above << 0 << 1;
        row("names above under a condition") << thirties << Count::ByKey << 6 << S::Above << 0 << 2;
        row("rowids below") << ViewCommands::showAllView() << Count::ByRowid << 1 << S::Below << 4
                            << 3;
        row("rowids above") << ViewCommands::showAllView() << Count::ByRowid << 1 << S::Above << 4
                            << 2;
    }
}

void ViewSqlTest::fileEngineCountsTheRowsAroundARow()
{
    QFETCH(bool, keysKept);
    QFETCH(View, view);
    QFETCH(Count, count);
    QFETCH(int, keyOf);
    QFETCH(ViewQuery::Side, side);
    QFETCH(int, rowid);
    QFETCH(int, expected);
    OpenFile open(keysKept);
    try {
        const ViewQuery query = ViewQuery::of(view, *open.database);
        // The key is read from the engine and not written out here, because its form depends on
        // whether keys are kept. The rowid is bound last, after the values of the view's
        // conditions.
        const QueryResult key =
            open.database->select(query.keyStatement(), query.parameters() + QVariantList{keyOf});
        // Stops the test before first() is called on an empty result, which would happen if keyOf
        // named a row outside the view.
        QCOMPARE(key.rows.size(), 1);
        const ViewQuery::Counting counting =
            countingOf(query, count, key.rows.first().first(), side, rowid);
        QCOMPARE(open.database->selectValue(counting.statement, counting.parameters).toInt(),
                 expected);
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

void ViewSqlTest::statementsWrittenElsewhereReadAsTheyStand_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("parameters");
    // Tells whether each row of the result can be traced to one row of the table. The statements
    // marked false must still be read and counted correctly, but are taken whole, without a rowid
    // for each row.
    QTest::addColumn<bool>("identifiesRows");
    // A row of this result stands for several people of one age, so no single rowid could belong
    // to it.
    QTest::newRow("grouped") << QStringLiteral("Select Age, count(*) From Table1 Group By Age")
                             << QVariantList() << false;
    // The number refers to a place in the select list. With a rowid put in front, column 2 would
    // be Jop and no longer Name, and the order would change without an error.
    QTest::newRow("ordered by a column number")
        << QStringLiteral("Select Jop, Name From Table1 Order By 2") << QVariantList() << false;
    // A comment with two dashes runs to the end of its line, so anything added straight after the
    // statement would be swallowed by it.
    QTest::newRow("a comment") << QStringLiteral("Select * From Table1 -- all of it")
                               << QVariantList() << false;
    // The name who exists only in the select list, not in the table, so the order term means
    // nothing once it is taken out of this statement.
    QTest::newRow("ordered by an alias")
        << QStringLiteral("Select Name AS who From Table1 Order By who DESC") << QVariantList()
        << false;
    QTest::newRow("a plain select with a bound value")
        << QStringLiteral("Select Name, Jop From Table1 Where Age = ? Order By Jop DESC")
        << QVariantList{QStringLiteral("30")} << true;
    // LIKE ignores the case of plain letters, so both ann and ANN match while Ánn does not. NOCASE
    // makes the two names tie, and the age then puts ANN, 30, before ann, 41.
    QTest::newRow("a plain select of its own SQL")
        << QStringLiteral(
               "SELECT * FROM [Table1] WHERE Name LIKE 'a%' ORDER BY Name COLLATE NOCASE, "
               "Age")
        << QVariantList() << true;
}

void ViewSqlTest::statementsWrittenElsewhereReadAsTheyStand()
{
    QFETCH(QString, statement);
    QFETCH(QVariantList, parameters);
    QFETCH(bool, identifiesRows);
    OpenFile open(true);
    try {
        const ViewQuery query = ViewQuery::of(View(statement, parameters), *open.database);
        QCOMPARE(query.identifiesRows(), identifiesRows);
        // The engine's own rows for the statement, in its own order.
        const QStringList expected = rowsOf(open.database->select(
            QStringLiteral("SELECT NULL, * FROM (%1\n)").arg(statement), parameters));
        // Only the page from the start is read, since some of these statements have no rowid to
        // settle an order from the end.
        const QueryResult page = open.database->select(query.pageStatement(false),
                                                       query.parameters() + QVariantList{1000, 0});
        QCOMPARE(rowsOf(page), expected);
        QCOMPARE(open.database->selectValue(query.countStatement(), query.parameters()).toInt(),
                 expected.size());
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

// Another program's view called by the people table's name has no rowids: the program's views of
// it read it as it stands, with the same rows in the same order.
void ViewSqlTest::theProgramsViewOfATableWithoutRowidsIsReadAsItStands()
{
    PeopleFile file;
    file.execute(QStringLiteral("CREATE TABLE People (Name, Age, Jop); CREATE VIEW Table1 AS "
                                "SELECT * FROM People;"));
    for (const char* row : people) {
        QStringList values = QString::fromUtf8(row).split(u'|');
        // NULL goes in as the bare keyword and every other value as a quoted literal. The text is
        // put straight into the SQL, so the people rows must not contain an apostrophe.
        for (QString& value : values)
            value = value == u"<NULL>" ? QStringLiteral("NULL") : u'\'' + value + u'\'';
        file.execute(QStringLiteral("INSERT INTO People VALUES (%1);").arg(values.join(u',')));
    }
    try {
        Database database(file.path(), 5000);
        // The same steps as for an ordinary file, in the same order. Here they meet a view in
        // place of a table and must get through without throwing.
        database.trackChangesTo(PeopleTable::table());
        database.prepareTextKeys();
        const ViewQuery sorted = ViewQuery::of(ViewCommands::sortByNameView(), database);
        QVERIFY(!sorted.identifiesRows());
        // The pages of such a query still have a column in front of the name, which rowsOf drops,
        // although it identifies no row. The result has the same shape whether or not the rows
        // have rowids.
        QCOMPARE(rowsOf(database.select(sorted.pageStatement(false),
                                        sorted.parameters() + QVariantList{1000, 0})),
                 rowsOf({"<NULL>|25|Pilot", "ann|41|Cook", "ANN|30|Smith", "Ánn|30|Cook",
                         "Bob|30|Baker", "carl|<NULL>|Chef"}));
        const ViewQuery search =
            ViewQuery::of(ViewCommands::searchView(QStringLiteral("Ann")), database);
        QVERIFY(!search.identifiesRows());
        QCOMPARE(rowsOf(database.select(search.pageStatement(false),
                                        search.parameters() + QVariantList{1000, 0})),
                 rowsOf({"ann|41|Cook", "ANN|30|Smith"}));
        QCOMPARE(database.selectValue(search.countStatement(), search.parameters()).toInt(), 2);
    } catch (const DataError& error) {
        QFAIL(qPrintable(error.message()));
    }
}

void ViewSqlTest::serverWritesEachCondition_data()
{
    // The comparison travels as an int and is cast back in the test, so its enumeration needs no
    // registration as a meta-type.
    QTest::addColumn<int>("comparison");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QVariantList>("bound");
    const int asPeopleRead = int(View::Comparison::AsPeopleRead);
    const int exactly = int(View::Comparison::Exactly);
    QTest::newRow("a text as people read it")
        << asPeopleRead << QVariant(QStringLiteral("Ann"))
        << QStringLiteral("\"name\" COLLATE people_equal = $2")
        << QVariantList{QStringLiteral("Ann")};
    QTest::newRow("an empty text as people read it")
        << asPeopleRead << QVariant(QStringLiteral(""))
        << QStringLiteral("\"name\" COLLATE people_equal = $2") << QVariantList{QStringLiteral("")};
    // The column is text: a number is compared as its text, as the file compares it.
    QTest::newRow("a number as people read it")
        << asPeopleRead << QVariant(30) << QStringLiteral("\"name\" COLLATE people_equal = $2")
        << QVariantList{QStringLiteral("30")};
    // NULL is written into the text and binds nothing, for either kind of comparison. A mark for
    // it would make every later number one too high.
    QTest::newRow("NULL as people read it")
        << asPeopleRead << QVariant() << QStringLiteral("\"name\" IS NULL") << QVariantList();
    // The plain equality carries no people_equal, and that is the whole difference between an
    // exact comparison and a search.
    QTest::newRow("exactly a text")
        << exactly << QVariant(QStringLiteral("Ann")) << QStringLiteral("\"name\" = $2")
        << QVariantList{QStringLiteral("Ann")};
    QTest::newRow("exactly NULL") << exactly << QVariant() << QStringLiteral("\"name\" IS NULL")
                                  << QVariantList();
}

void ViewSqlTest::serverWritesEachCondition()
{
    QFETCH(int, comparison);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QFETCH(QVariantList, bound);
    const PostgresViewDialect dialect;
    // One value is already in the list, so the condition's own mark has to be $2. This shows that
    // marks are numbered from the values gathered so far and not from 1 for each condition.
    QVariantList values{QStringLiteral("before")};
    const QString text =
        dialect.condition({PeopleTable::name(), View::Comparison(comparison), value},
                          QStringLiteral("\"name\""), values);
    QCOMPARE(text, expected);
    QCOMPARE(values, QVariantList{QStringLiteral("before")} + bound);
    // As many marks as values added: a mark without a value, or a value without a mark, would make
    // the server refuse the statement.
    QCOMPARE(text.count(u'$'), bound.size());
    QVERIFY(!text.contains(u'?'));
}

void ViewSqlTest::serverPutsNullsFirstInAscendingOrderOnly()
{
    const PostgresViewDialect dialect;
    // PostgreSQL by default sorts NULL above every value, while the file engine sorts it below.
    // Naming the place of NULL in both directions gives both engines one order and keeps
    // descending an exact mirror of ascending.
    QCOMPARE(dialect.orderTerm(QStringLiteral("\"age\""), false),
             QStringLiteral("\"age\" NULLS FIRST"));
    QCOMPARE(dialect.orderTerm(QStringLiteral("\"age\""), true),
             QStringLiteral("\"age\" DESC NULLS LAST"));
}

void ViewSqlTest::serverSpellsOutColumnsAndOrdersByTheNameCollation_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<bool>("fromEnd");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QVariantList>("parameters");
    // The inner select applies the limit to rowids alone, and the outer one orders again because a
    // join does not promise to keep the order of its input. The parameters are empty: the limit
    // and offset values are added by whoever runs the page.
    QTest::newRow("the whole table")
        << ViewCommands::showAllView() << false
        << QStringLiteral(
               "SELECT \"table1\".people_id, \"table1\".\"name\" AS \"Name\", \"table1\".\"age\" "
               "AS "
               "\"Age\", \"table1\".\"jop\" AS \"Jop\" FROM (SELECT \"table1\".people_id AS "
               "people_row FROM \"table1\" ORDER BY \"table1\".people_id LIMIT $1 OFFSET $2) AS "
               "people_page JOIN \"table1\" ON \"table1\".people_id = people_page.people_row ORDER "
               "BY "
               "people_page.people_row")
        << QVariantList();
    // Reading from the end turns round the rowid as well as the name. If only the name were
    // reversed, ann and ANN would keep their order and the page would not mirror the one from the
    // start. The key is carried out as people_key for the outer order.
    QTest::newRow("sorted by name, from the end")
        << ViewCommands::sortByNameView() << true
        << QStringLiteral(
               "SELECT \"table1\".people_id, \"table1\".\"name\" AS \"Name\", \"table1\".\"age\" "
               "AS "
               "\"Age\", \"table1\".\"jop\" AS \"Jop\" FROM (SELECT \"table1\".people_id AS "
               "people_row, \"table1\".name COLLATE people_order AS people_key FROM \"table1\" "
               "ORDER BY \"table1\".name COLLATE people_order DESC NULLS LAST, "
               "\"table1\".people_id DESC LIMIT $1 OFFSET $2) AS people_page JOIN \"table1\" ON "
               "\"table1\".people_id = people_page.people_row ORDER BY people_page.people_key "
               "DESC NULLS LAST, people_page.people_row DESC")
        << QVariantList();
    // With conditions the page is one plain select without the join. The missing age becomes IS
    // NULL and binds nothing, so only the name takes a number and the limit follows as $2.
    QTest::newRow("search more")
        << ViewCommands::searchMoreView(QStringLiteral("Ann"), QVariant()) << false
        << QStringLiteral(
               "SELECT \"table1\".people_id, \"table1\".\"name\" AS \"Name\", \"table1\".\"age\" "
               "AS "
               "\"Age\", \"table1\".\"jop\" AS \"Jop\" FROM \"table1\" WHERE (\"name\" COLLATE "
               "people_equal = $1 AND \"age\" IS NULL) ORDER BY \"table1\".people_id LIMIT $2 "
               "OFFSET $3")
        << QVariantList{QStringLiteral("Ann")};
}

void ViewSqlTest::serverSpellsOutColumnsAndOrdersByTheNameCollation()
{
    QFETCH(View, view);
    QFETCH(bool, fromEnd);
    QFETCH(QString, page);
    QFETCH(QVariantList, parameters);
    // The query is built from the view alone and then given the server's shape by adapt, so no
    // server is needed to check its text. Statements have to be asked for after adapt, or they
    // would not be in the server's SQL.
    ViewQuery query(view);
    QVERIFY(query.identifiesRows());
    query.adapt(serverShape());
    QCOMPARE(query.pageStatement(fromEnd), page);
    QCOMPARE(query.parameters(), parameters);
}

void ViewSqlTest::serverQuotesOddNames()
{
    const QString table = QStringLiteral("odd \"t\"");
    const QString column = QStringLiteral("na\"me");
    // No keyed column and no computed key are set, so the order uses the quoted column itself
    // instead of a collated expression.
    TableShape shape;
    shape.rowid = QStringLiteral("people_id");
    shape.columns = {column};
    shape.shownColumns = {column};
    shape.quotedTable = QStringLiteral("\"odd \"\"t\"\"\"");
    shape.foldsNames = true;
    shape.dialect = std::make_shared<PostgresViewDialect>();
    ViewQuery query(
        View::of(table, {}, {condition(column, View::Comparison::Exactly, 1)}, {{column, true}}));
    query.adapt(shape);
    QCOMPARE(query.countStatement(),
             QStringLiteral("SELECT count(*) FROM \"odd \"\"t\"\"\" WHERE (\"na\"\"me\" = $1)"));
    // Every use of the table and column doubles the inner quotes, the heading after AS included.
    // The rowid stays ascending although the name descends, so ties keep the order of their rowids
    // when read from the start.
    QCOMPARE(query.pageStatement(false),
             QStringLiteral(
                 "SELECT \"odd \"\"t\"\"\".people_id, \"odd \"\"t\"\"\".\"na\"\"me\" AS "
                 "\"na\"\"me\" FROM \"odd \"\"t\"\"\" WHERE (\"na\"\"me\" = $1) ORDER BY "
                 "\"na\"\"me\" DESC NULLS LAST, \"odd \"\"t\"\"\".people_id LIMIT $2 OFFSET $3"));
    QCOMPARE(query.parameters(), QVariantList{1});
}

void ViewSqlTest::serverCountsTheRowsAroundARow_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<Count>("count");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<ViewQuery::Side>("side");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("parameters");
    using S = ViewQuery::Side;
    const View byName = ViewCommands::sortByNameView();
    const QString ann = QStringLiteral("ann");
    const QString count = QStringLiteral("SELECT count(*) FROM \"table1\" WHERE ");
    // A NULL key ties with NULL, which equality never matches and which binds nothing.
    QTest::newRow("ties of the missing name")
        << byName << Count::Ties << QVariant() << S::Below
        << count + QStringLiteral("(\"table1\".name COLLATE people_order IS NULL AND "
                                  "\"table1\".people_id < $1)")
        << QVariantList{7};
    // The key takes the first number and the rowid the second. For the missing name above, the key
    // takes none and the rowid moves up to $1.
    QTest::newRow("ties of a name")
        << byName << Count::Ties << QVariant(ann) << S::Above
        << count + QStringLiteral("(\"table1\".name COLLATE people_order = $1 AND "
                                  "\"table1\".people_id > $2)")
        << QVariantList{ann, 7};
    // The view's condition stands in brackets of its own before the count's, and its value is
    // bound first: Cook is $1, the key $2 and the rowid $3.
    QTest::newRow("ties under a search, whose value comes first")
        << View::of(PeopleTable::table(), {},
                    {condition(PeopleTable::jop(), View::Comparison::AsPeopleRead,
                               QStringLiteral("Cook"))},
                    {{PeopleTable::name()}})
        << Count::Ties << QVariant(ann) << S::Below
        << QStringLiteral("SELECT count(*) FROM \"table1\" WHERE (\"jop\" COLLATE people_equal = "
                          "$1) AND (\"table1\".name COLLATE people_order = $2 AND "
                          "\"table1\".people_id < $3)")
        << QVariantList{QStringLiteral("Cook"), ann, 7};
    QTest::newRow("names below") << byName << Count::ByKey << QVariant(ann) << S::Below
                                 << count + QStringLiteral(
                                                "(\"table1\".name COLLATE people_order < $1)")
                                 << QVariantList{ann};
    QTest::newRow("rows without a name")
        << byName << Count::WithoutKey << QVariant() << S::Below
        << count + QStringLiteral("(\"table1\".name COLLATE people_order IS NULL)")
        << QVariantList();
    QTest::newRow("rowids above") << ViewCommands::showAllView() << Count::ByRowid << QVariant()
                                  << S::Above
                                  << count + QStringLiteral("(\"table1\".people_id > $1)")
                                  << QVariantList{7};
}

void ViewSqlTest::serverCountsTheRowsAroundARow()
{
    QFETCH(View, view);
    QFETCH(Count, count);
    QFETCH(QVariant, key);
    QFETCH(ViewQuery::Side, side);
    QFETCH(QString, statement);
    QFETCH(QVariantList, parameters);
    ViewQuery query(view);
    query.adapt(serverShape());
    // The rowid is 7 in every case, and the expected parameters hold it only where the count uses
    // it.
    const ViewQuery::Counting counting = countingOf(query, count, key, side, 7);
    QCOMPARE(counting.statement, statement);
    QCOMPARE(counting.parameters, parameters);
    // Sent as written.
    QCOMPARE(QString::fromUtf8(PostgresEngine::serverStatement(counting.statement, {}).text),
             statement);
}

void ViewSqlTest::serverNumbersOnlyTheMarksOfStatementsWrittenElsewhere_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("sent");
    QTest::newRow("a statement written elsewhere")
        << QStringLiteral("SELECT * FROM table1 WHERE age = ? AND jop IS NOT DISTINCT FROM ?")
        << QStringLiteral("SELECT * FROM table1 WHERE age = $1 AND jop IS NOT DISTINCT FROM $2");
    QTest::newRow("marks in quotes are text")
        << QStringLiteral("SELECT '?', \"a?\" FROM t WHERE x = ?")
        << QStringLiteral("SELECT '?', \"a?\" FROM t WHERE x = $1");
    // Its marks are numbered already, from $1 to $3. Numbering them again would break the link
    // between marks and values.
    const QString own = QStringLiteral("SELECT \"table1\".people_id FROM \"table1\" WHERE "
                                       "(\"name\" COLLATE people_equal = $1) LIMIT $2 OFFSET $3");
    QTest::newRow("the program's own statement") << own << own;
    // These rows come from a real query, so this checks how its statements and the numbering fit
    // together. Its condition keeps the question mark it was written with until the statement is
    // sent.
    ViewQuery query(View(QStringLiteral("SELECT * FROM Table1 WHERE Age = ?"), {30}));
    query.adapt(serverShape());
    QTest::newRow("a page of a statement written elsewhere")
        << query.countStatement()
        << QStringLiteral("SELECT count(*) FROM \"table1\" WHERE (Age = $1)");
    // Its own values come first; the page's follow, numbered as the program writes them.
    const QString page = query.pageStatement(false);
    // The statement brings one value, so the page starts at $2 while the text still holds a
    // question mark. Numbering that mark from 1 fills exactly the gap; any other start would clash
    // with the limit or the offset.
    QVERIFY2(page.endsWith(QStringLiteral("LIMIT $2 OFFSET $3")), qPrintable(page));
    // The expected text is the page with that one mark replaced, so any other change made on the
    // way to the server would show up.
    QTest::newRow("the page's values after its own")
        << page << QString(page).replace(QStringLiteral("Age = ?"), QStringLiteral("Age = $1"));
}

void ViewSqlTest::serverNumbersOnlyTheMarksOfStatementsWrittenElsewhere()
{
    QFETCH(QString, statement);
    QFETCH(QString, sent);
    // Two values are passed whatever number of marks a statement has. The check is only that they
    // come back unchanged and in the same order.
    const QVariantList values{1, 2};
    const PostgresEngine::ServerStatement server =
        PostgresEngine::serverStatement(statement, values);
    QCOMPARE(QString::fromUtf8(server.text), sent);
    QCOMPARE(server.values, values);
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ViewSqlTest)
#include "tst_viewsql.moc"
