#include "Database.h"

#include "ServerLibrary.h"
#include "SqliteEngine.h"

#include <QRegularExpression>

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
    if (elsewhere())
        onItsThread([this] { m_engine.reset(); });
}

bool Database::isReadOnly() const
{
    if (elsewhere())
        return onItsThread([&] { return isReadOnly(); });
    return m_engine->isReadOnly();
}

QString Database::textEquals(const QString& column) const
{
    if (elsewhere())
        return onItsThread([&] { return textEquals(column); });
    return m_engine->textEquals(column);
}

QString Database::asRun(const QString& statement) const
{
    if (elsewhere())
        return onItsThread([&] { return asRun(statement); });
    return m_engine->asRun(statement);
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

QString Database::holdsAsRead(const QString& quotedColumn, const QVariant& value) const
{
    if (elsewhere())
        return onItsThread([&] { return holdsAsRead(quotedColumn, value); });
    return m_engine->holdsAsRead(quotedColumn, value);
}

std::optional<qint64> Database::othersCommitsNow() const
{
    if (elsewhere())
        return onItsThread([&] { return othersCommitsNow(); });
    return m_engine->othersCommitsNow();
}

bool Database::keepUp(int milliseconds) const
{
    if (elsewhere())
        return onItsThread([&] { return keepUp(milliseconds); });
    return m_engine->keepUp(milliseconds);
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
    m_trackedTable = table;
    m_engine->trackChangesTo(table);
}

void Database::prepareTextKeys(const SqliteTextKeys::Progress& progress)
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

int Database::executeCounting(const QString& statement, const QVariantList& parameters) const
{
    if (elsewhere())
        return onItsThread([&] { return executeCounting(statement, parameters); });
    int changed = 0;
    try {
        changed = m_engine->execute(statement, parameters);
    } catch (const DataError&) {
        noteChange(statement, 0, false); // it may have changed rows before it failed
        throw;
    }
    noteChange(statement, changed, true);
    return changed;
}

qint64 Database::executeEach(const QString& statement, const DatabaseEngine::NextValues& next) const
{
    if (elsewhere())
        return onItsThread([&] { return executeEach(statement, next); });
    qint64 changed = 0;
    try {
        changed = m_engine->executeEach(statement, next);
    } catch (...) {
        noteChange(statement, 0, false);
        throw;
    }
    noteChange(statement, int(std::min<qint64>(changed, INT_MAX)), true);
    return changed;
}

void Database::noteChange(const QString& statement, int changed, bool succeeded) const
{
    ++m_own.own;
    static const QRegularExpression plainChange(
        QStringLiteral("^\\s*(UPDATE|INSERT\\s+INTO|DELETE\\s+FROM)\\s+\"?(\\w+)\"?(?:\\s|\\(|$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = plainChange.match(statement);
    if (!succeeded || !match.hasMatch() || m_trackedTable.isEmpty() ||
        match.captured(2).compare(m_trackedTable, Qt::CaseInsensitive) != 0) {
        ++m_own.unknown;
        return;
    }
    const QChar kind = match.captured(1).at(0).toUpper();
    if (kind == u'I') {
        if (changed > 0 && !m_engine->insertWentLast()) {
            ++m_own.unknown;
            return;
        }
        m_own.inserted += changed; // a new row's id is past every other: it goes at the end
    } else if (kind == u'D') {
        ++m_own.deletes;
        m_own.deleted += changed;
    }
}

QueryResult Database::select(const QString& statement, const QVariantList& parameters) const
{
    if (elsewhere())
        return onItsThread([&] { return select(statement, parameters); });
    return m_engine->select(statement, parameters);
}

Database::Version Database::version() const
{
    if (elsewhere())
        return onItsThread([&] { return version(); });
    Version version = m_own;
    version.others = m_engine->othersCommits();
    version.noted = m_engine->notedRowsAt(version.others);
    return version;
}

Database::ShortWait::ShortWait(const Database& database, int milliseconds)
    : m_database(database), m_previous(database.busyTimeout())
{
    m_database.setBusyTimeout(std::min(milliseconds, m_previous));
}

Database::ShortWait::~ShortWait()
{
    m_database.setBusyTimeout(m_previous);
}

QVariant Database::selectValue(const QString& statement, const QVariantList& parameters) const
{
    const QueryResult result = select(statement, parameters);
    if (result.rows.isEmpty() || result.rows.first().isEmpty())
        return {};
    return result.rows.first().first();
}
