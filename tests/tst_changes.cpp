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

// The file's keys kept, as the window prepares them, or not yet made, when the names are
// compared on every row.
std::unique_ptr<Database> openDatabase(const PeopleStore& store, bool keysKept = true)
{
    const StartupSettings settings = store.settings();
    std::unique_ptr<Database> database =
        store.onServer() ? Database::openServer(settings.connect)
                         : std::make_unique<Database>(settings.databaseName, 5000);
    database->trackChangesTo(QStringLiteral("Table1"));
    database->makeTrackedTableIfMissing();
    if (keysKept)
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
    void aCellChangeTellsAMissingValueFromAnEmptyText_data();
    void aCellChangeTellsAMissingValueFromAnEmptyText();
};

void ChangesTest::eachEngineMatchesAndWritesTheRowsTheChangeNames_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<bool>("keysKept");
    QTest::addColumn<Change>("change");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<QStringList>("after");
    const QStringList all = rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook",
                                    "ЁЛКА|7|<NULL>", "<NULL>|<NULL>|Smith"});
    // On the file, names are looked up through the kept keys, or compared on every row while
    // there are none yet; the server has no such keys.
    struct Store
    {
        Engine engine;
        bool keysKept;
    };
    for (const Store store :
         {Store{Engine::File, true}, Store{Engine::File, false}, Store{Engine::Server, true}}) {
        const auto row = [&store](const char* tag) -> QTestData& {
            const QString keys = store.engine == Engine::Server ? QString()
                                 : store.keysKept               ? QStringLiteral(", keys kept")
                                                                : QStringLiteral(", no keys yet");
            return PeopleStore::newRow(store.engine, QString::fromUtf8(tag) + keys)
                   << store.keysKept;
        };
        row("insert") << Change::insert(peopleColumns,
                                        {valueOf("Zoë"), valueOf(""), valueOf("Vet")})
                      << qint64(1) << QStringList(all + rowsOf({"Zoë||Vet"}));
        // Letter case is ignored in every script; accents count.
        row("update where a Name matches, case ignored")
            << Change::update({QStringLiteral("Jop")}, {valueOf("Chef")}, QStringLiteral("Name"),
                              valueOf("émile"))
            << qint64(2)
            << rowsOf({"ÉMILE|30|Chef", "émile|41|Chef", "Emile|30|cook", "ЁЛКА|7|<NULL>",
                       "<NULL>|<NULL>|Smith"});
        row("update where a Name matches in Cyrillic")
            << Change::update({QStringLiteral("Age")}, {valueOf("8")}, QStringLiteral("Name"),
                              valueOf("ёлка"))
            << qint64(1)
            << rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook", "ЁЛКА|8|<NULL>",
                       "<NULL>|<NULL>|Smith"});
        // A letter typed with a combining accent is the accented letter.
        row("delete where a decomposed Name matches")
            << Change::deleteWhere(QStringLiteral("Name"), valueOf("E\xcc\x81mile")) << qint64(2)
            << rowsOf({"Emile|30|cook", "ЁЛКА|7|<NULL>", "<NULL>|<NULL>|Smith"});
        row("update where Jop matches, case ignored")
            << Change::update(peopleColumns, {valueOf("A"), valueOf("1"), valueOf("B")},
                              QStringLiteral("Jop"), valueOf("COOK"))
            << qint64(2)
            << rowsOf({"A|1|B", "émile|41|Baker", "A|1|B", "ЁЛКА|7|<NULL>", "<NULL>|<NULL>|Smith"});
        row("NULL matches NULL") << Change::update({QStringLiteral("Jop")}, {valueOf("")},
                                                   QStringLiteral("Jop"), QVariant())
                                 << qint64(1)
                                 << rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook",
                                            "ЁЛКА|7|", "<NULL>|<NULL>|Smith"});
        row("delete of a NULL name") << Change::deleteWhere(QStringLiteral("Name"), QVariant())
                                     << qint64(1) << all.mid(0, 4);
        row("an empty text is no NULL")
            << Change::deleteWhere(QStringLiteral("Name"), valueOf("")) << qint64(0) << all;
        row("delete all") << Change::deleteAll() << qint64(5) << QStringList();
    }
}

void ChangesTest::eachEngineMatchesAndWritesTheRowsTheChangeNames()
{
    QFETCH(Engine, engine);
    QFETCH(bool, keysKept);
    QFETCH(Change, change);
    QFETCH(qint64, rows);
    QFETCH(QStringList, after);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"ÉMILE|30|Cook", "émile|41|Baker", "Emile|30|cook", "ЁЛКА|7|<NULL>",
                         "<NULL>|<NULL>|Smith"}));
    std::unique_ptr<Database> database = openDatabase(store, keysKept);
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

void ChangesTest::aCellChangeTellsAMissingValueFromAnEmptyText_data()
{
    PeopleStore::addEngineColumn();
    // Which row is edited (0: the one without an Age, 1: the one with an empty Age), and the
    // Age it was shown with.
    QTest::addColumn<int>("row");
    QTest::addColumn<QVariant>("shownAge");
    QTest::addColumn<QStringList>("after");
    const QStringList before = rowsOf({"Ann|<NULL>|Cook", "Ann||Cook"});
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "missing, shown missing")
            << 0 << QVariant() << rowsOf({"Ann|<NULL>|Chef", "Ann||Cook"});
        PeopleStore::newRow(engine, "missing, shown empty") << 0 << valueOf("") << before;
        PeopleStore::newRow(engine, "empty, shown empty")
            << 1 << valueOf("") << rowsOf({"Ann|<NULL>|Cook", "Ann||Chef"});
        PeopleStore::newRow(engine, "empty, shown missing") << 1 << QVariant() << before;
    }
}

void ChangesTest::aCellChangeTellsAMissingValueFromAnEmptyText()
{
    QFETCH(Engine, engine);
    QFETCH(int, row);
    QFETCH(QVariant, shownAge);
    QFETCH(QStringList, after);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|<NULL>|Cook", "Ann||Cook"}));
    std::unique_ptr<Database> database = openDatabase(store);
    const QString idColumn =
        store.onServer() ? QStringLiteral("people_id") : QStringLiteral("rowid");
    const QStringList ids =
        store.query(QStringLiteral("SELECT %1 FROM Table1 ORDER BY %1").arg(idColumn));
    QCOMPARE(ids.size(), 2);
    const QStringList before = store.rows();
    const Change change =
        Change::cell(ids.at(row).toLongLong(), QStringLiteral("Jop"), valueOf("Chef"),
                     peopleColumns, {valueOf("Ann"), shownAge, valueOf("Cook")});
    const Change done = database->apply(change);
    QCOMPARE(done.rows, qint64(before == after ? 0 : 1));
    std::sort(after.begin(), after.end());
    QCOMPARE(store.rows(), after);
    // Kept for undo, the same row is matched and put back.
    if (done.rows == 0)
        return;
    store.execute(QStringLiteral("UPDATE Table1 SET Jop = 'Cook'"));
    database->keepWhatChanges(true);
    const Change kept = database->apply(change);
    QCOMPARE(kept.rows, qint64(1));
    QCOMPARE(store.rows(), after);
    database->revert({kept});
    QCOMPARE(store.rows(), before);
}

QTEST_MAIN(ChangesTest)
#include "tst_changes.moc"
