// How each engine makes a change it is handed as a value: which rows it matches, what it writes,
// what it says it did, and how it puts the change back. Run through the program's own database
// on a fresh file and on a fresh database of a throwaway PostgreSQL server; the table is read
// afterwards as another program would.
#include "Change.h"
#include "DataError.h"
#include "Database.h"
#include "PeopleStore.h"

#include <QTest>

#include <memory>

namespace {

const QStringList peopleColumns{QStringLiteral("Name"), QStringLiteral("Age"),
                                QStringLiteral("Jop")};

std::unique_ptr<Database> openDatabase(const PeopleStore& store)
{
    const StartupSettings settings = store.settings();
    std::unique_ptr<Database> database =
        store.onServer() ? Database::openServer(settings.connect)
                         : std::make_unique<Database>(settings.databaseName, 5000);
    database->trackChangesTo(QStringLiteral("Table1"));
    database->makeTrackedTableIfMissing();
    database->prepareTextKeys();
    return database;
}

QVariant valueOf(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

Q_DECLARE_METATYPE(Change)

class ChangesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void eachEngineMatchesAndWritesTheRowsTheChangeNames_data();
    void eachEngineMatchesAndWritesTheRowsTheChangeNames();
    void aCellChangeWritesOnlyARowThatStillHoldsWhatWasShown_data();
    void aCellChangeWritesOnlyARowThatStillHoldsWhatWasShown();
};

void ChangesTest::eachEngineMatchesAndWritesTheRowsTheChangeNames_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<Change>("change");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<QStringList>("after");
    const QStringList all = rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook",
                                    "ЁЛКА|7|<NULL>", "<NULL>|<NULL>|Smith"});
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "insert")
            << Change::insert(peopleColumns, {valueOf("Zoë"), valueOf(""), valueOf("Vet")})
            << qint64(1) << QStringList(all + rowsOf({"Zoë||Vet"}));
        // Letter case is ignored in every script; accents count.
        PeopleStore::newRow(engine, "update where a Name matches, case ignored")
            << Change::update({QStringLiteral("Jop")}, {valueOf("Chef")}, QStringLiteral("Name"),
                              valueOf("émile"))
            << qint64(2)
            << rowsOf({"ÉMILE|30|Chef", "émile|41|Chef", "Emile|30|cook", "ЁЛКА|7|<NULL>",
                       "<NULL>|<NULL>|Smith"});
        PeopleStore::newRow(engine, "update where a Name matches in Cyrillic")
            << Change::update({QStringLiteral("Age")}, {valueOf("8")}, QStringLiteral("Name"),
                              valueOf("ёлка"))
            << qint64(1)
            << rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook", "ЁЛКА|8|<NULL>",
                       "<NULL>|<NULL>|Smith"});
        // A letter typed with a combining accent is the accented letter.
        PeopleStore::newRow(engine, "delete where a decomposed Name matches")
            << Change::deleteWhere(QStringLiteral("Name"), valueOf("E\xcc\x81mile")) << qint64(2)
            << rowsOf({"Emile|30|cook", "ЁЛКА|7|<NULL>", "<NULL>|<NULL>|Smith"});
        PeopleStore::newRow(engine, "update where Jop matches, case ignored")
            << Change::update(peopleColumns, {valueOf("A"), valueOf("1"), valueOf("B")},
                              QStringLiteral("Jop"), valueOf("COOK"))
            << qint64(2)
            << rowsOf({"A|1|B", "émile|41|Baker", "A|1|B", "ЁЛКА|7|<NULL>", "<NULL>|<NULL>|Smith"});
        PeopleStore::newRow(engine, "NULL matches NULL")
            << Change::update({QStringLiteral("Jop")}, {valueOf("")}, QStringLiteral("Jop"),
                              QVariant())
            << qint64(1)
            << rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook", "ЁЛКА|7|",
                       "<NULL>|<NULL>|Smith"});
        PeopleStore::newRow(engine, "delete of a NULL name")
            << Change::deleteWhere(QStringLiteral("Name"), QVariant()) << qint64(1)
            << all.mid(0, 4);
        PeopleStore::newRow(engine, "an empty text is no NULL")
            << Change::deleteWhere(QStringLiteral("Name"), valueOf("")) << qint64(0) << all;
        PeopleStore::newRow(engine, "delete all")
            << Change::deleteAll() << qint64(5) << QStringList();
    }
}

void ChangesTest::eachEngineMatchesAndWritesTheRowsTheChangeNames()
{
    QFETCH(Engine, engine);
    QFETCH(Change, change);
    QFETCH(qint64, rows);
    QFETCH(QStringList, after);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook", "ЁЛКА|7|<NULL>",
                         "<NULL>|<NULL>|Smith"}));
    std::unique_ptr<Database> database = openDatabase(store);
    const QStringList before = store.rows();
    // Without keeping, and then kept and put back: both match the same rows.
    Change done = database->apply(change);
    QCOMPARE(done.rows, rows);
    std::sort(after.begin(), after.end());
    QCOMPARE(store.rows(), after);
    QCOMPARE(done.kept, 0);
    QVERIFY(database->takeApplied().isEmpty());

    store.execute(QStringLiteral("DELETE FROM Table1"));
    store.append(rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook", "ЁЛКА|7|<NULL>",
                         "<NULL>|<NULL>|Smith"}));
    database->keepWhatChanges(true);
    done = database->apply(change);
    QCOMPARE(done.rows, rows);
    QCOMPARE(store.rows(), after);
    QVERIFY(done.kept > 0);
    QCOMPARE(database->takeApplied().size(), 1);
    database->revert({done});
    QCOMPARE(store.rows(), before);
    database->reapply({done});
    QCOMPARE(store.rows(), after);
}

void ChangesTest::aCellChangeWritesOnlyARowThatStillHoldsWhatWasShown_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<qint64>("rows");
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "nobody changed it") << QString() << qint64(1);
        PeopleStore::newRow(engine, "another program changed its Age")
            << QStringLiteral("UPDATE Table1 SET Age = '31' WHERE Jop = 'Cook'") << qint64(0);
        PeopleStore::newRow(engine, "another program changed its Name's case")
            << QStringLiteral("UPDATE Table1 SET Name = 'ANN' WHERE Jop = 'Cook'") << qint64(0);
    }
}

void ChangesTest::aCellChangeWritesOnlyARowThatStillHoldsWhatWasShown()
{
    QFETCH(Engine, engine);
    QFETCH(QString, meanwhile);
    QFETCH(qint64, rows);
    PeopleStore store(engine);
    VERIFY_READY(store);
    // Two identical rows: only the one shown changes.
    store.create(rowsOf({"Ann|30|Cook", "Ann|30|Baker", "Ann|30|Baker"}));
    std::unique_ptr<Database> database = openDatabase(store);
    const QString idColumn =
        store.onServer() ? QStringLiteral("people_id") : QStringLiteral("rowid");
    const QStringList ids =
        store.query(QStringLiteral("SELECT %1 FROM Table1 ORDER BY %1").arg(idColumn));
    QCOMPARE(ids.size(), 3);
    if (!meanwhile.isEmpty())
        store.execute(meanwhile);
    const QStringList before = store.rows();
    const Change done = database->apply(
        Change::cell(ids.at(0).toLongLong(), QStringLiteral("Jop"), valueOf("Chef"), peopleColumns,
                     {valueOf("Ann"), valueOf("30"), valueOf("Cook")}));
    QCOMPARE(done.rows, rows);
    if (rows == 0) {
        QCOMPARE(store.rows(), before);
        return;
    }
    QCOMPARE(store.rows(), rowsOf({"Ann|30|Baker", "Ann|30|Baker", "Ann|30|Chef"}));
    const Change second = database->apply(
        Change::cell(ids.at(1).toLongLong(), QStringLiteral("Age"), valueOf("5"), peopleColumns,
                     {valueOf("Ann"), valueOf("30"), valueOf("Baker")}));
    QCOMPARE(second.rows, qint64(1));
    QCOMPARE(store.rows(), rowsOf({"Ann|30|Baker", "Ann|30|Chef", "Ann|5|Baker"}));
}

QTEST_MAIN(ChangesTest)
#include "tst_changes.moc"
