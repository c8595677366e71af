/*
 * Passes calls to the engine on the thread that owns the connection and counts what this
 * connection changes. A method called from another thread runs itself again through onItsThread(),
 * where elsewhere() is false, while the caller waits; m_own, m_lastKept and m_applied are thus
 * touched on that thread alone and need no lock. Statements and changes move the counters in
 * m_own, which version() joins with the engine's count of others' commits, so that a reader can
 * tell whether its rows still stand. Changes whose old rows are kept also go into m_applied until
 * takeApplied() collects them.
 */
#include "Database.h"

#include "ServerLibrary.h"
#include "SqliteEngine.h"

Database::Database(const QString& filePath, int busyTimeoutMs)
    : m_engine(std::make_unique<SqliteEngine>(filePath, busyTimeoutMs))
{
}

Database::Database(std::unique_ptr<DatabaseEngine> engine) : m_engine(std::move(engine)) {}

std::unique_ptr<Database> Database::openServer(const QString& connectionString)
{
    return std::make_unique<Database>(ServerLibrary::module().connect(connectionString));
}

void Database::setPasswordSource(PasswordSource source)
{
    ServerLibrary::setPasswordSource(std::move(source));
}

Database::~Database()
{
    // m_thread is not owned and must outlive this object, because the engine is destroyed through
    // it. Without a thread, or already on it, the member's own destructor does the work.
    if (elsewhere())
        onItsThread([this] { m_engine.reset(); });
}

bool Database::isReadOnly() const
{
    if (elsewhere())
        return onItsThread([&] { return isReadOnly(); });
    return m_engine->isReadOnly();
}

TableShape Database::shapeOf(const QString& table) const
{
    if (elsewhere())
        return onItsThread([&] { return shapeOf(table); });
    return m_engine->shapeOf(table);
}

bool Database::reportsEveryChangeOf(const QString& table) const
{
    if (elsewhere())
        return onItsThread([&] { return reportsEveryChangeOf(table); });
    return m_engine->reportsEveryChangeOf(table);
}

std::optional<qint64> Database::othersCommitsNow() const
{
    if (elsewhere())
        return onItsThread([&] { return othersCommitsNow(); });
    return m_engine->othersCommitsNow();
}

std::optional<qint64> Database::trackedRowCount() const
{
    if (elsewhere())
        return onItsThread([&] { return trackedRowCount(); });
    return m_engine->trackedRowCount();
}

std::optional<RowChanges::State> Database::rowStateAt(const Version& version) const
{
    if (elsewhere())
        return onItsThread([&] { return rowStateAt(version); });
    // The version is read again after it: nothing changed since the caller read the version
    // when it is still the same, so that this is the state of the rows read at it.
    const std::optional<RowChanges::State> state = m_engine->rowState();
    if (!state || this->version() != version)
        return std::nullopt;
    return state;
}

std::optional<RowChanges> Database::rowChangesUpTo(const RowChanges::State& state,
                                                   const Version& version) const
{
    if (elsewhere())
        return onItsThread([&] { return rowChangesUpTo(state, version); });
    std::optional<RowChanges> changes = m_engine->rowChangesSince(state);
    // The changes are read first and the version after, as in rowStateAt(). With others at 7 in
    // the caller's version and 8 now, the changes may reach past what the caller read, so it gets
    // nothing. The this-> is needed because the parameter hides the method.
    if (!changes || this->version() != version)
        return std::nullopt;
    return changes;
}

bool Database::keepUp(int milliseconds) const
{
    if (elsewhere())
        return onItsThread([&] { return keepUp(milliseconds); });
    // Lets the engine ask whether other calls are waiting for the thread, so that upkeep can give
    // way to them; without a thread the answer is false.
    return m_engine->keepUp(milliseconds,
                            [this] { return m_thread && m_thread->hasWaitingWork(); });
}

std::optional<QString> Database::takeConnectionNews() const
{
    if (elsewhere())
        return onItsThread([&] { return takeConnectionNews(); });
    return m_engine->takeConnectionNews();
}

std::optional<DataError> Database::takeUpkeepFailure() const
{
    if (elsewhere())
        return onItsThread([&] { return takeUpkeepFailure(); });
    return m_engine->takeUpkeepFailure();
}

void Database::setBusyTimeout(int milliseconds) const
{
    // Handed over without waiting: what was handed over before it runs with the wait it had, and
    // what comes after it runs with this one, the thread taking its work in order.
    if (elsewhere()) {
        // The value is captured by copy because post() returns before the work runs, when a
        // reference to the parameter would dangle. The calls that wait can capture by reference.
        m_thread->post([this, milliseconds] { m_engine->setBusyTimeout(milliseconds); });
        return;
    }
    m_engine->setBusyTimeout(milliseconds);
}

int Database::busyTimeout() const
{
    if (elsewhere())
        return onItsThread([&] { return busyTimeout(); });
    return m_engine->busyTimeout();
}

void Database::trackChangesTo(const QString& table)
{
    if (elsewhere())
        return onItsThread([&] { return trackChangesTo(table); });
    // Set before the engine is asked, so the name stands even when that throws.
    m_trackedTable = table;
    m_engine->trackChangesTo(table);
}

void Database::makeTrackedTableIfMissing() const
{
    if (elsewhere())
        return onItsThread([&] { makeTrackedTableIfMissing(); });
    m_engine->makeTableIfMissing(m_trackedTable);
}

void Database::prepareTextKeys(const SqliteTextKeys::Progress& progress) const
{
    if (elsewhere())
        return onItsThread([&] { return prepareTextKeys(progress); });
    m_engine->prepareTextKeys(progress);
}

DataError Database::explained(const DataError& error, const QString& filePath)
{
    return SqliteEngine::explained(error, filePath);
}

void Database::rollBackAfterFailure() const
{
    // What failed is what the caller hears of. A rollback finds nothing to undo when the engine
    // already rolled the transaction back itself. A cancel ends every statement until it is taken
    // back: the transaction is rolled back all the same.
    resumeAfterCancel();
    try {
        Execute(QStringLiteral("ROLLBACK"));
    } catch (const DataError&) {
    }
}

void Database::Execute(const QString& statement, const QVariantList& parameters) const
{
    executeCounting(statement, parameters);
}

// BEGIN, COMMIT and ROLLBACK come through here too: inOneTransaction() around a single delete made
// by apply() moves own by 3 and unknown by 2.
int Database::executeCounting(const QString& statement, const QVariantList& parameters) const
{
    if (elsewhere())
        return onItsThread([&] { return executeCounting(statement, parameters); });
    // A statement of its own text may change anything, and may have changed rows before it
    // failed: it counts as unknown, whatever it says.
    noteUnknownChange();
    return m_engine->execute(statement, parameters);
}

qint64 Database::executeEach(const QString& statement, const DatabaseEngine::NextValues& next) const
{
    if (elsewhere())
        return onItsThread([&] { return executeEach(statement, next); });
    // Counted once for the whole run and before it starts, so that rows changed ahead of a failure
    // halfway are covered.
    noteUnknownChange();
    return m_engine->executeEach(statement, next);
}

// own moves for every change, so a version taken before one differs from a version taken after.
// Three rows inserted at the end add 3 to inserted, a delete of two rows adds 1 to deletes and 2
// to deleted, and a change that is neither moves own alone.
void Database::noteChange(const Change& change) const
{
    ++m_own.own;
    if (change.kind == Change::Kind::Insert) {
        // A count cannot tell a reader where rows went that were not added at the end.
        if (change.rows > 0 && !change.insertedLast) {
            ++m_own.unknown;
            return;
        }
        m_own.inserted += change.rows; // a new row's id is past every other: it goes at the end
    } else if (change.deletes()) {
        ++m_own.deletes;
        m_own.deleted += change.rows;
    }
}

void Database::noteUnknownChange() const
{
    ++m_own.own;
    ++m_own.unknown;
}

Change Database::apply(const Change& change, int keep) const
{
    if (elsewhere())
        return onItsThread([&] { return apply(change, keep); });
    // A number the caller gave is used as it stands. One taken here is not taken again even when
    // the change fails: after a failure under 5 the next is 6.
    if (m_keeping && keep == 0)
        keep = ++m_lastKept;
    try {
        const Change done = m_engine->apply(change, keep);
        noteChange(done);
        // The engine's answer decides, not the request. A change kept under the caller's own
        // number is noted too, even while m_keeping is false.
        if (done.kept > 0)
            m_applied.append(done);
        return done;
    } catch (...) {
        // No Change came back to tell what was done, so readers must assume anything.
        noteUnknownChange();
        throw;
    }
}

Change Database::importInOneTransaction(const std::function<qint64()>& addRows) const
{
    if (elsewhere())
        return onItsThread([&] { return importInOneTransaction(addRows); });
    const int keep = m_keeping ? ++m_lastKept : 0;
    Change done = Change::importOf(0);
    done.rows = inOneTransaction([&] {
        const qint64 rows = addRows();
        // Kept in the same transaction, so that they are the rows it added, as they went in.
        if (keep > 0 && m_engine->keepInserted(rows, keep))
            done.kept = keep;
        return rows;
    });
    // Reached only once the transaction has committed: a failed import throws past this and is not
    // noted.
    if (done.kept > 0)
        m_applied.append(done);
    return done;
}

QList<Change> Database::takeApplied() const
{
    if (elsewhere())
        return onItsThread([&] { return takeApplied(); });
    return std::exchange(m_applied, {});
}

QString Database::statementOf(const Change& change) const
{
    if (elsewhere())
        return onItsThread([&] { return statementOf(change); });
    return m_engine->statementOf(change);
}

void Database::revert(const QList<Change>& changes) const
{
    if (elsewhere())
        return onItsThread([&] { revert(changes); });
    // Rows come back in their old places, which no count of added rows tells.
    noteUnknownChange();
    m_engine->revert(changes);
}

void Database::reapply(const QList<Change>& changes) const
{
    if (elsewhere())
        return onItsThread([&] { reapply(changes); });
    // Counted before the engine runs, so a call that is refused also makes version() differ.
    noteUnknownChange();
    m_engine->reapply(changes);
}

void Database::forget(int kept) const
{
    if (elsewhere())
        return onItsThread([&] { forget(kept); });
    m_engine->forget(kept);
}

bool Database::stillKeeps(int kept) const
{
    if (elsewhere())
        return onItsThread([&] { return stillKeeps(kept); });
    return m_engine->stillKeeps(kept);
}

QueryResult Database::select(const QString& statement, const QVariantList& parameters) const
{
    if (elsewhere())
        return onItsThread([&] { return select(statement, parameters); });
    // Moves no counter, so the statement must only read: version() would not show a change made
    // through here.
    return m_engine->select(statement, parameters);
}

Database::Version Database::version() const
{
    if (elsewhere())
        return onItsThread([&] { return version(); });
    // m_own.others stays at -1; the engine's count goes into the copy alone.
    Version version = m_own;
    version.others = m_engine->othersCommits();
    return version;
}

Database::ShortWait::ShortWait(const Database& database, int milliseconds)
    : m_database(database), m_previous(database.busyTimeout())
{
    // The wait is only ever shortened: asked for 250, a wait of 5000 becomes 250 and one of 100
    // stays 100. The destructor puts the old value back, so nested ones must end in reverse order.
    m_database.setBusyTimeout(std::min(milliseconds, m_previous));
}

Database::ShortWait::~ShortWait()
{
    m_database.setBusyTimeout(m_previous);
}

std::optional<qint64> Database::copyAsCsv(const QString& statement,
                                          const DatabaseEngine::ColumnNames& columns,
                                          const DatabaseEngine::Bytes& write,
                                          const DatabaseEngine::RowsDone& progress) const
{
    if (elsewhere())
        return onItsThread([&] { return copyAsCsv(statement, columns, write, progress); });
    return m_engine->copyAsCsv(statement, columns, write, progress);
}

QVariant Database::selectValue(const QString& statement, const QVariantList& parameters) const
{
    // select() changes threads where needed and reads the whole result, so the statement should
    // give few rows. A NULL in the first column and no row at all look the same to the caller.
    const QueryResult result = select(statement, parameters);
    if (result.rows.isEmpty() || result.rows.first().isEmpty())
        return {};
    return result.rows.first().first();
}
