#include "PostgresEngine.h"

#include "PeopleTable.h"
#include "PostgresViewDialect.h"
#include "TextCollator.h"

#include <QAtomicInteger>
#include <QHash>
#include <QObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The type numbers of the server's built-in types that values are sent and read as.
constexpr Oid boolType = 16;
constexpr Oid byteaType = 17;
constexpr Oid int8Type = 20;
constexpr Oid int2Type = 21;
constexpr Oid int4Type = 23;
constexpr Oid textType = 25;
constexpr Oid oidType = 26;
constexpr Oid float4Type = 700;
constexpr Oid float8Type = 701;

// SQLSTATEs the program gives errors that libpq reports without one.
const QString connectionFailure = QStringLiteral("08006");
// What the server itself says of values that do not fit a statement's placeholders.
const QString protocolViolation = QStringLiteral("08P01");
const QString cannotConnect = QStringLiteral("08001");

// How many changes the engines of this program ran again after the server ended them.
QAtomicInteger<qint64> runsAgain;

PostgresEngine::PasswordSource& passwordSource()
{
    static PostgresEngine::PasswordSource source;
    return source;
}

// A name quoted as the server reads it, letter case kept.
QString quoted(const QString& name)
{
    QString text = name;
    text.replace(u'"', QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// A text as the server reads it between single quotes.
QString literal(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("''"));
    return u'\'' + escaped + u'\'';
}

// The rows the kept count may gather beside its last count before a reader folds them into one,
// so that the sum stays short.
constexpr int rowsBeforeFolding = 64;

// Whether the error says that the kept count was dropped since the open (42883, 42P01), or that
// its functions may no longer be called by this role (42501).
bool countIsGone(const DataError& error)
{
    return error.code() == u"42883" || error.code() == u"42P01" || error.code() == u"42501";
}

// A function body for the server, between dollar quotes that no name of this program holds.
QString body(const QString& text)
{
    return QStringLiteral("$people$") + text + QStringLiteral("$people$");
}

// libpq's message in one line: it writes one line for each host it tried.
QString trimmedMessage(const char* text)
{
    return QString::fromUtf8(text ? text : "").simplified();
}

// The keywords and values of a connection, as PQconnectdbParams takes them.
class ConnectionKeywords
{
public:
    void set(const QByteArray& keyword, const QByteArray& value)
    {
        const auto found = std::find(m_keywords.begin(), m_keywords.end(), keyword);
        if (found != m_keywords.end()) {
            m_values[std::size_t(found - m_keywords.begin())] = value;
            return;
        }
        m_keywords.push_back(keyword);
        m_values.push_back(value);
    }
    bool has(const QByteArray& keyword) const
    {
        return std::find(m_keywords.begin(), m_keywords.end(), keyword) != m_keywords.end();
    }
    // Waits for the server, at most the connection's timeout for each host. Never null.
    pg_conn* connect() const
    {
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (std::size_t i = 0; i < m_keywords.size(); ++i) {
            keywords.push_back(m_keywords[i].constData());
            values.push_back(m_values[i].constData());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        // The values are read as given: a dbname is a name here, never a connection string.
        return PQconnectdbParams(keywords.data(), values.data(), 0);
    }

private:
    std::vector<QByteArray> m_keywords;
    std::vector<QByteArray> m_values;
};

// The values of one statement, as libpq takes them.
struct Parameters
{
    std::vector<QByteArray> bytes;
    std::vector<Oid> types;
    std::vector<int> formats;
    std::vector<bool> nulls;

    void add(const QVariant& value)
    {
        Oid type = 0;
        QByteArray data;
        int format = 0;
        switch (value.typeId()) {
        case QMetaType::QString:
            type = textType;
            data = value.toString().toUtf8();
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            type = int8Type;
            data = QByteArray::number(value.toLongLong());
            break;
        case QMetaType::Bool:
            type = boolType;
            data = value.toBool() ? "t" : "f";
            break;
        case QMetaType::Double:
            type = float8Type;
            data = QByteArray::number(value.toDouble(), 'g', 17);
            break;
        case QMetaType::QByteArray:
            type = byteaType;
            data = value.toByteArray();
            format = 1;
            break;
        default:
            data = value.toString().toUtf8();
            break;
        }
        bytes.push_back(data);
        types.push_back(type);
        formats.push_back(format);
        nulls.push_back(!value.isValid());
    }
};

// A statement as the server is sent it, and the number of values its placeholders take.
struct Numbered
{
    QString text;
    qsizetype placeholders = 0;
};

// A statement written elsewhere (a user's own SELECT, a test's) marks its values with "?", as
// SQLite reads them; the server numbers its placeholders, $1, $2, ..., which this gives them in
// the order they stand. The program's own statements come numbered already and pass through as
// they are; in one that takes a statement written elsewhere in, the values of that statement are
// bound first and its "?" stand first. Quoted texts and names are copied as they are. The values
// a statement takes are as many as the highest number it names.
Numbered numberedPlaceholders(const QString& statement)
{
    Numbered out;
    QString& text = out.text;
    text.reserve(statement.size() + 8);
    qsizetype marked = 0;
    for (qsizetype i = 0; i < statement.size(); ++i) {
        const QChar c = statement.at(i);
        if (c == u'\'' || c == u'"') {
            const qsizetype end = statement.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? statement.size() : end + 1;
            text += QStringView(statement).mid(i, stop - i);
            i = stop - 1;
        } else if (c == u'?') {
            text += u'$' + QString::number(++marked);
            out.placeholders = std::max(out.placeholders, marked);
        } else if (c == u'$') {
            qsizetype end = i + 1;
            while (end < statement.size() && statement.at(end).isDigit())
                ++end;
            if (end > i + 1)
                out.placeholders = std::max(
                    out.placeholders, QStringView(statement).mid(i + 1, end - i - 1).toLongLong());
            text += QStringView(statement).mid(i, end - i);
            i = end - 1;
        } else {
            text += c;
        }
    }
    return out;
}

QVariant valueOf(const PGresult* result, int row, int column)
{
    if (PQgetisnull(result, row, column))
        return {};
    const char* data = PQgetvalue(result, row, column);
    switch (PQftype(result, column)) {
    case int2Type:
    case int4Type:
    case int8Type:
    case oidType:
        return QByteArray(data).toLongLong();
    case boolType:
        return data[0] == 't';
    case float4Type:
    case float8Type:
        return QByteArray(data).toDouble();
    case byteaType: {
        size_t length = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(data), &length);
        const QByteArray value(reinterpret_cast<const char*>(bytes), qsizetype(length));
        PQfreemem(bytes);
        return value;
    }
    default:
        return QString::fromUtf8(data, PQgetlength(result, row, column));
    }
}

// The server in words: its host as the connection string names it (a socket folder, or several
// hosts, as given), or libpq's default when it names none.
QString serverOf(const QString& host)
{
    return host.isEmpty() ? QObject::tr("this computer") : host;
}

// "the database people on db.example", from the connection's own words for its database and
// server. The database's name is kept as it is, never capitalised at a sentence's start.
QString placeOf(const QString& database, const QString& host)
{
    if (database.isEmpty())
        return QObject::tr("the database server %1").arg(serverOf(host));
    return QObject::tr("the database %1 on %2").arg(database, serverOf(host));
}

// libpq's default for a keyword the connection string leaves out, such as the user.
QString defaultOf(const char* keyword)
{
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> defaults(PQconndefaults(),
                                                                                &PQconninfoFree);
    for (const PQconninfoOption* option = defaults.get(); option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, keyword) == 0 && option->val)
            return QString::fromUtf8(option->val);
    }
    return {};
}

// Passwords the user typed that a server accepted, by connection string, for this run only:
// opening the same database again, as after a failure that was not the password's, asks no
// more.
struct AcceptedPasswords
{
    QMutex mutex;
    QHash<QString, QString> byConnection;
};

AcceptedPasswords& acceptedPasswords()
{
    static AcceptedPasswords passwords;
    return passwords;
}

// What the user is asked, in words: who, where, and whether the last password was refused.
QString passwordQuestion(const QString& user, const QString& place, const QString& refusal)
{
    QString question;
    if (!refusal.isEmpty())
        question = QObject::tr("The server refused the last password: %1").arg(refusal) +
                   QStringLiteral("\n\n");
    return question + QObject::tr("Password of the user %1 for %2:").arg(user, place);
}

// The ICU locale of the user's name order, in the form the server's ICU reads, with the
// strength that ignores letter case and normalisation on; empty for the root order. Only
// letters, digits and dashes, since it is written into the statement that creates the
// collation.
QString orderLocale()
{
    QString locale = TextCollator::icuLocale(TextCollator::localeFromEnvironment());
    locale.replace(u'_', u'-');
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$"));
    if (locale.isEmpty() || !plain.match(locale).hasMatch())
        return {};
    return locale;
}

} // namespace

void PostgresEngine::ResultDeleter::operator()(pg_result* result) const
{
    PQclear(result);
}

PostgresEngine::ServerStatement PostgresEngine::serverStatement(const QString& statement,
                                                                const QVariantList& values)
{
    return {numberedPlaceholders(statement).text.toUtf8(), values};
}

qint64 PostgresEngine::changesRunAgain()
{
    return runsAgain.loadRelaxed();
}

void PostgresEngine::setPasswordSource(PasswordSource source)
{
    passwordSource() = std::move(source);
}

PostgresEngine::PostgresEngine(const QString& connectionString)
{
    try {
        openConnection(connectionString);
        setUpSession();
    } catch (const DataError&) {
        closeConnection();
        throw;
    }
}

PostgresEngine::~PostgresEngine()
{
    closeConnection();
}

void PostgresEngine::closeConnection()
{
    PQfinish(std::exchange(m_connection, nullptr));
}

void PostgresEngine::openConnection(const QString& connectionString)
{
    char* message = nullptr;
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(connectionString.toUtf8().constData(), &message), &PQconninfoFree);
    if (!options) {
        PQfreemem(message);
        throw DataError(0, QObject::tr("The connection string could not be read."));
    }
    // libpq gets the keywords as it read them, each value as it is: nothing is quoted again.
    ConnectionKeywords keywords;
    QString host;
    QString database;
    QString user;
    bool hasPassword = false;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        if (!option->val)
            continue;
        const QByteArray keyword(option->keyword);
        keywords.set(keyword, option->val);
        if (keyword == "host")
            host = QString::fromUtf8(option->val);
        else if (keyword == "dbname")
            database = QString::fromUtf8(option->val);
        else if (keyword == "user")
            user = QString::fromUtf8(option->val);
        else if (keyword == "password")
            hasPassword = true;
    }
    if (!keywords.has("connect_timeout"))
        keywords.set("connect_timeout", QByteArray::number(connectTimeoutSeconds));
    keywords.set("fallback_application_name", "people");
    m_place = placeOf(database, host);

    // A server that asks for a password none of libpq's means supplied gets the user's, asked
    // for in the window and kept only in memory; a wrong one is asked for again, saying so.
    if (user.isEmpty())
        user = defaultOf("user");
    std::optional<QString> given;
    if (!hasPassword) {
        AcceptedPasswords& accepted = acceptedPasswords();
        const QMutexLocker lock(&accepted.mutex);
        if (const auto found = accepted.byConnection.constFind(connectionString);
            found != accepted.byConnection.cend()) {
            given = *found;
            keywords.set("password", given->toUtf8());
        }
    }
    QString refusal;
    for (int attempt = 0;; ++attempt) {
        m_connection = keywords.connect();
        if (PQstatus(m_connection) == CONNECTION_OK)
            break;
        const QString text = trimmedMessage(PQerrorMessage(m_connection));
        closeConnection();
        const bool refused = text.contains(QStringLiteral("password authentication failed"));
        // Only a server that asked for a password is given one; any other refusal is said.
        const bool wantsPassword =
            text.contains(QStringLiteral("no password supplied")) || (!hasPassword && refused);
        if (refused && given) {
            refusal = text;
            AcceptedPasswords& accepted = acceptedPasswords();
            const QMutexLocker lock(&accepted.mutex);
            accepted.byConnection.remove(connectionString);
        }
        std::optional<QString> password;
        if (wantsPassword && passwordSource() && attempt < 3)
            password = passwordSource()(passwordQuestion(user, m_place, refusal));
        if (!password && wantsPassword)
            throw DataError::withCode(QStringLiteral("28P01"), text)
                .explained(QObject::tr("The server wants the password of the user %1 for %2, "
                                       "and none was given.")
                               .arg(user, m_place));
        if (!password)
            throw explained(
                DataError::withCode(refused ? QStringLiteral("28P01") : cannotConnect, text));
        given = password;
        keywords.set("password", password->toUtf8());
    }
    if (given && !hasPassword) {
        AcceptedPasswords& accepted = acceptedPasswords();
        const QMutexLocker lock(&accepted.mutex);
        accepted.byConnection.insert(connectionString, *given);
    }
    // The server's notices (such as a collation's version warning) are the program's to word.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
}

pg_conn* PostgresEngine::connection() const
{
    return m_connection;
}

void PostgresEngine::setUpSession()
{
    // The settings are the session's: a new connection after a lost one sets them again. Its
    // temporary tables went with the old one.
    ++m_sessions;
    if (PQsetClientEncoding(connection(), "UTF8") != 0)
        throw explained(
            DataError::withCode(connectionFailure, trimmedMessage(PQerrorMessage(connection()))));
    runFixed(QStringLiteral("SET statement_timeout = %1; SET lock_timeout = %2; SET "
                            "idle_in_transaction_session_timeout = %1")
                 .arg(statementTimeoutMs)
                 .arg(lockTimeoutMs));
    if (m_listening)
        runFixed(QStringLiteral("LISTEN %1").arg(QLatin1String(changeChannel)));
}

void PostgresEngine::ensureConnected()
{
    pg_conn* conn = connection();
    if (!conn)
        throw explained(DataError::withCode(connectionFailure, QObject::tr("not connected")));
    if (PQstatus(conn) == CONNECTION_OK)
        return;
    // The statement that met the lost connection reported it; this one connects again, and
    // waits for it, whatever the background's tries have come to.
    m_reconnecting = false;
    PQreset(conn);
    if (PQstatus(conn) != CONNECTION_OK)
        throw explained(DataError::withCode(cannotConnect, trimmedMessage(PQerrorMessage(conn))));
    setUpSession();
    ++m_others; // others may have committed while this one was away
    saysItIsBack();
}

bool PostgresEngine::reconnectInBackground()
{
    pg_conn* conn = connection();
    if (!m_reconnecting) {
        if (!m_nextTry.hasExpired())
            return false;
        saysItIsAway();
        if (!PQresetStart(conn)) {
            tryAgainLater();
            return false;
        }
        m_reconnecting = true;
        // Before the first step libpq waits to write, as after its other poll results.
        m_pollStatus = PGRES_POLLING_WRITING;
        m_reconnectStarted = QDeadlineTimer(connectTimeoutSeconds * 1000);
    }
    while (socketIsReady()) {
        m_pollStatus = PQresetPoll(conn);
        if (m_pollStatus == PGRES_POLLING_FAILED) {
            m_reconnecting = false;
            tryAgainLater();
            return false;
        }
        if (m_pollStatus != PGRES_POLLING_OK)
            continue;
        m_reconnecting = false;
        try {
            setUpSession();
        } catch (const DataError&) {
            // Lost again at once: the next try says nothing new.
            tryAgainLater();
            return false;
        }
        ++m_others; // others may have committed while this one was away
        m_retryMs = firstRetryMs;
        saysItIsBack();
        return true;
    }
    // A server that does not answer is given up on for this try as a blocking connect would.
    if (m_reconnectStarted.hasExpired()) {
        m_reconnecting = false;
        tryAgainLater();
    }
    return false;
}

bool PostgresEngine::socketIsReady() const
{
    pollfd descriptor{};
    descriptor.fd = PQsocket(connection());
    if (descriptor.fd < 0)
        return false;
    descriptor.events = m_pollStatus == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    return ::poll(&descriptor, 1, 0) > 0;
}

void PostgresEngine::tryAgainLater()
{
    m_nextTry = QDeadlineTimer(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, longestRetryMs);
}

void PostgresEngine::saysItIsAway()
{
    if (std::exchange(m_away, true))
        return;
    m_news = QObject::tr("The connection to %1 was lost. The window connects again by itself "
                         "and shows the rows as they are once it is back.")
                 .arg(m_place);
}

void PostgresEngine::saysItIsBack()
{
    if (!std::exchange(m_away, false))
        return;
    m_news = QObject::tr("Connected to %1 again; the rows are read afresh.").arg(m_place);
}

DataError PostgresEngine::errorOf(const pg_result* result) const
{
    pg_conn* conn = connection();
    QString code = QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE));
    QString text = trimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    if (text.isEmpty())
        text = trimmedMessage(PQerrorMessage(conn));
    if (code.isEmpty())
        code = PQstatus(conn) == CONNECTION_OK ? QStringLiteral("XX000") : connectionFailure;
    return DataError::withCode(code, text);
}

void PostgresEngine::cancel()
{
    m_cancelled = true;
    const QMutexLocker lock(&m_cancelMutex);
    if (m_running) {
        char message[256];
        PQcancel(m_running, message, int(sizeof message));
    }
}

void PostgresEngine::startCancellable()
{
    const QMutexLocker lock(&m_cancelMutex);
    m_running = PQgetCancel(connection());
}

void PostgresEngine::endCancellable()
{
    const QMutexLocker lock(&m_cancelMutex);
    PQfreeCancel(m_running);
    m_running = nullptr;
}

PostgresEngine::Result PostgresEngine::run(const QString& statement, const QVariantList& parameters)
{
    if (m_cancelled)
        throw cancelledError();
    const Numbered numbered = numberedPlaceholders(statement);
    if (numbered.placeholders != parameters.size())
        throw DataError::withCode(
            protocolViolation,
            valueCountMismatch(numbered.placeholders, parameters.size(), statement));
    ensureConnected();
    Parameters values;
    for (const QVariant& value : parameters)
        values.add(value);
    const size_t count = values.bytes.size();
    std::vector<const char*> data;
    std::vector<int> lengths;
    for (size_t i = 0; i < count; ++i) {
        data.push_back(values.nulls[i] ? nullptr : values.bytes[i].constData());
        lengths.push_back(int(values.bytes[i].size()));
    }
    pg_conn* conn = connection();
    startCancellable();
    Result result(PQexecParams(conn, numbered.text.toUtf8().constData(), int(count),
                               values.types.data(), data.data(), lengths.data(),
                               values.formats.data(), 0));
    endCancellable();
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const DataError error = errorOf(result.get());
        takeNotifications();
        if (m_cancelled)
            throw cancelledError();
        throw explained(error);
    }
    takeNotifications();
    return result;
}

void PostgresEngine::runFixed(const QString& statement)
{
    pg_conn* conn = connection();
    const Result result(PQexec(conn, statement.toUtf8().constData()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw explained(errorOf(result.get()));
}

void PostgresEngine::rollBack()
{
    // What failed is what the user hears of; a rollback on a lost connection has nothing to say.
    pg_conn* conn = connection();
    if (PQtransactionStatus(conn) != PQTRANS_IDLE)
        PQclear(PQexec(conn, "ROLLBACK"));
}

void PostgresEngine::takeNotifications()
{
    pg_conn* conn = connection();
    while (PGnotify* notify = PQnotifies(conn)) {
        if (notify->be_pid != PQbackendPID(conn))
            ++m_others;
        PQfreemem(notify);
    }
}

QString PostgresEngine::quotedTable() const
{
    return quoted(m_table);
}

bool PostgresEngine::exists(const QString& statement, const QVariantList& parameters)
{
    return PQntuples(run(statement, parameters).get()) > 0;
}

void PostgresEngine::trackChangesTo(const QString& table)
{
    // Unquoted, the program's name for the table folds to lower case, as in its statements.
    m_table = table.toLower();
    // The first count of the rows is made after the lock that keeps writers out, which only a
    // statement's own snapshot sees past.
    runFixed(QStringLiteral("BEGIN ISOLATION LEVEL READ COMMITTED"));
    bool added = false;
    try {
        added = createWhatIsMissing();
        runFixed(QStringLiteral("COMMIT"));
    } catch (const DataError&) {
        rollBack();
        throw;
    }
    // A large table made elsewhere gets its identity column and indexes once the window is up,
    // with progress; its name order with them.
    if (!m_additionsLeft) {
        if (added)
            vacuum();
        prepareOrderCollation();
    }
    followCollationVersions();
    m_listening = true;
    runFixed(QStringLiteral("LISTEN %1").arg(QLatin1String(changeChannel)));
    readPrivileges();
    // A count that no longer holds (its triggers were off a while) is made again where that
    // keeps no writer waiting; else the rows are counted as the window needs them.
    if (m_countIsKept && !m_countMadeNow) {
        try {
            recount();
        } catch (const DataError& error) {
            if (!countIsGone(error))
                throw;
            m_countIsKept = false;
        }
    }
}

void PostgresEngine::prepareTextKeys(const SqliteTextKeys::Progress& progress)
{
    if (!m_additionsLeft)
        return;
    const auto tell = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    tell(0);
    // All of them at once or none: a cancel before the end leaves the table as it was.
    try {
        runFixed(QStringLiteral("BEGIN"));
        lockForAdditions();
        addIdentityAndIndexes(tell);
        run(QStringLiteral("COMMIT"), {});
    } catch (const DataError& error) {
        rollBack();
        if (error.number() != cancelledCode)
            throw;
        throw error.explained(QObject::tr("Cancelled: %1 was left as it was. The rows are shown "
                                          "as they are until the list is opened again, which "
                                          "prepares it.")
                                  .arg(m_table));
    }
    m_additionsLeft = false;
    // What is left only makes the list faster: a cancel from here on skips it, and the table
    // is ready all the same.
    prepareOrderCollation();
    tell(85);
    vacuum();
    // A cancel that came after the commit was spent on what it skipped.
    m_cancelled = false;
    tell(100);
}

void PostgresEngine::vacuum()
{
    // A table just given its identity column was written anew: until it is vacuumed, reading
    // its indexes alone still visits every row.
    try {
        run(QStringLiteral("VACUUM (ANALYZE) %1").arg(quotedTable()), {});
    } catch (const DataError&) {
        // Only slower until the server's own autovacuum gets to it.
    }
}

void PostgresEngine::lockForAdditions()
{
    // One window at a time: two opening an empty database at once would both create the table.
    runFixed(QStringLiteral("SELECT pg_advisory_xact_lock(1885693029)"));
    // Building an index on a large table made elsewhere may take longer than a statement may.
    runFixed(QStringLiteral("SET LOCAL statement_timeout = 300000"));
}

bool PostgresEngine::createWhatIsMissing()
{
    lockForAdditions();
    const QVariantList table{quotedTable()};
    if (!exists(QStringLiteral("SELECT 1 WHERE to_regclass($1) IS NOT NULL"), table))
        runFixed(QStringLiteral("CREATE TABLE %1 (%2 text, %3 text, %4 text)")
                     .arg(quotedTable(), PeopleTable::name().toLower(),
                          PeopleTable::age().toLower(), PeopleTable::jop().toLower()));
    QStringList columns;
    const Result found = run(QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = "
                                            "to_regclass($1) AND attnum > 0 AND NOT attisdropped"),
                             table);
    for (int row = 0; row < PQntuples(found.get()); ++row)
        columns.append(QString::fromUtf8(PQgetvalue(found.get(), row, 0)));
    for (const QString& name : PeopleTable::columns()) {
        const QString column = name.toLower();
        if (!columns.contains(column))
            throw DataError(
                0,
                QObject::tr("The table %1 on the server has no column %2.").arg(m_table, column));
    }
    if (!exists(QStringLiteral("SELECT 1 FROM pg_collation WHERE collname = 'people_equal' AND "
                               "pg_collation_is_visible(oid)"),
                {}))
        runFixed(QStringLiteral("CREATE COLLATION people_equal (provider = icu, locale = "
                                "'und-u-kk-ks-level2', deterministic = false)"));
    const QString trigger = QStringLiteral("people_%1_changed").arg(m_table);
    if (!exists(QStringLiteral("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($1) AND "
                               "tgname = $2"),
                {quotedTable(), trigger})) {
        runFixed(QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql "
                                "AS $$BEGIN PERFORM pg_notify('%2', ''); RETURN NULL; END$$")
                     .arg(quoted(trigger), QLatin1String(changeChannel)));
        runFixed(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE "
                                "ON %2 FOR EACH STATEMENT EXECUTE FUNCTION %1()")
                     .arg(quoted(trigger), quotedTable()));
    }
    const Result schema = run(QStringLiteral("SELECT n.nspname FROM pg_class c JOIN pg_namespace "
                                             "n ON n.oid = c.relnamespace WHERE c.oid = "
                                             "to_regclass($1)"),
                              table);
    m_schema = quoted(QString::fromUtf8(PQgetvalue(schema.get(), 0, 0)));
    m_countMadeNow = keepRowCount();
    // Rewriting a large table and indexing it takes seconds: the window shows first.
    m_additionsLeft =
        additionsAreMissing() &&
        exists(QStringLiteral("SELECT 1 WHERE pg_relation_size(to_regclass($1)) > $2"),
               {quotedTable(), qint64(largeTableBytes)});
    if (m_additionsLeft)
        return false;
    return addIdentityAndIndexes([](int) {});
}

bool PostgresEngine::additionsAreMissing()
{
    const QString prefix = QStringLiteral("people_") + m_table;
    return !exists(QStringLiteral("SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass($1) AND "
                                  "attname = 'people_id' AND NOT attisdropped"),
                   {quotedTable()}) ||
           !hasIndex(prefix + QStringLiteral("_id")) || !hasIndex(prefix + QStringLiteral("_name"));
}

bool PostgresEngine::hasIndex(const QString& name)
{
    return exists(QStringLiteral("SELECT 1 FROM pg_class WHERE relname = $1 AND relkind = 'i' AND "
                                 "pg_table_is_visible(oid)"),
                  {name});
}

bool PostgresEngine::addIdentityAndIndexes(const std::function<void(int percent)>& tell)
{
    // Run as statements the user may cancel; each step's share of the time it takes in all.
    bool added = false;
    // Added last, so that INSERT INTO table1 VALUES (name, age, jop) still fills the three.
    if (!exists(QStringLiteral("SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass($1) AND "
                               "attname = 'people_id' AND NOT attisdropped"),
                {quotedTable()})) {
        added = true;
        run(QStringLiteral("ALTER TABLE %1 ADD COLUMN people_id bigint GENERATED ALWAYS AS "
                           "IDENTITY")
                .arg(quotedTable()),
            {});
    }
    tell(35);
    const QString prefix = QStringLiteral("people_") + m_table;
    if (!hasIndex(prefix + QStringLiteral("_id"))) {
        added = true;
        run(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (people_id)")
                .arg(quoted(prefix + QStringLiteral("_id")), quotedTable()),
            {});
    }
    tell(50);
    // Under the root order one index serves both the searches and the order.
    if (!hasIndex(prefix + QStringLiteral("_name"))) {
        added = true;
        run(QStringLiteral("CREATE INDEX %1 ON %2 (name COLLATE people_equal NULLS FIRST, "
                           "people_id)")
                .arg(quoted(prefix + QStringLiteral("_name")), quotedTable()),
            {});
    }
    tell(80);
    return added;
}

QString PostgresEngine::countObject(const char* suffix) const
{
    return m_schema + u'.' + quoted(QStringLiteral("people_") + m_table + QLatin1String(suffix));
}

QStringList PostgresEngine::countTriggerNames() const
{
    const QString prefix = QStringLiteral("people_") + m_table;
    return {prefix + QStringLiteral("_counted_delete"), prefix + QStringLiteral("_counted_insert"),
            prefix + QStringLiteral("_counted_truncate")};
}

QString PostgresEngine::countTriggersCheck(const QString& table) const
{
    // A trigger's row in the catalogue is written anew, with a new xmin, by every ALTER TABLE
    // that enables or disables it; dropped and made again it has a new oid as well. Enabled
    // ALWAYS, it fires under session_replication_role = replica too.
    QStringList names;
    for (const QString& name : countTriggerNames())
        names.append(literal(name));
    return QStringLiteral("(SELECT CASE WHEN count(*) = %1 AND bool_and(tgenabled = 'A') THEN "
                          "string_agg(oid::text || '.' || xmin::text, ' ' ORDER BY tgname) END "
                          "FROM pg_catalog.pg_trigger WHERE tgrelid = %2 AND tgname IN (%3))")
        .arg(names.size())
        .arg(table, names.join(QStringLiteral(", ")));
}

bool PostgresEngine::mayKeepRowCount()
{
    // Only the table's owner may put triggers on it, and only a plain table without children
    // has every row's change pass through its own statement triggers.
    return exists(QStringLiteral("SELECT 1 FROM pg_class WHERE oid = to_regclass($1) AND relkind "
                                 "= 'r' AND NOT relhassubclass AND pg_has_role(relowner, 'USAGE') "
                                 "AND has_schema_privilege(relnamespace, 'CREATE') AND "
                                 "current_setting('transaction_read_only') = 'off'"),
                  {quotedTable()});
}

bool PostgresEngine::keepRowCount()
{
    // All of it is there on a list opened before: asked in one statement.
    const QStringList triggers = countTriggerNames();
    const bool complete = exists(
        QStringLiteral("SELECT 1 WHERE to_regclass($1) IS NOT NULL AND to_regprocedure($2) IS NOT "
                       "NULL AND to_regprocedure($3) IS NOT NULL AND (SELECT count(*) FROM "
                       "pg_trigger WHERE tgrelid = to_regclass($4) AND tgname IN ($5, $6, $7) AND "
                       "tgenabled = 'A') = 3"),
        {countObject("_count"), countObject("_rows") + QStringLiteral("()"),
         countObject("_recount") + QStringLiteral("()"), quotedTable(), triggers.at(0),
         triggers.at(1), triggers.at(2)});
    m_countIsKept = complete;
    if (complete || !mayKeepRowCount())
        return false;
    // The lock the triggers' making takes, taken first, waiting for the writers under way: the
    // first count keeps them out until the additions commit.
    runFixed(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE")
                 .arg(m_schema + u'.' + quotedTable()));
    if (!exists(QStringLiteral("SELECT 1 WHERE to_regclass($1) IS NOT NULL"),
                {countObject("_count")}))
        createCountTable();
    createCountTriggers();
    createCountReaders();
    // The first count, or a new one for triggers made or enabled again.
    recount();
    m_countIsKept = true;
    return true;
}

void PostgresEngine::createCountTable()
{
    // Each step is one statement's rows added (above 0) or removed (below), or, with checked,
    // a count of all the rows, made with the triggers that checked tells. Steps are numbered in
    // the order they were written: a count made while writers were kept out comes after every
    // step it counted and before every later one. Counted is the oid of the table counted,
    // so that a table renamed away, and a new one under its name, never share a sum.
    runFixed(QStringLiteral("CREATE TABLE %1 (step bigint GENERATED BY DEFAULT AS IDENTITY "
                            "PRIMARY KEY, counted oid NOT NULL, rows bigint NOT NULL, checked "
                            "text); COMMENT ON TABLE %1 IS %2")
                 .arg(countObject("_count"),
                      literal(QStringLiteral("The rows of %1, kept by the People program's "
                                             "triggers on it: leave it to them.")
                                  .arg(m_table))));
}

void PostgresEngine::createCountTriggers()
{
    const QString table = m_schema + u'.' + quotedTable();
    const QString counts = countObject("_count");
    struct Counting
    {
        const char* suffix;
        QString event;
        QString work;
    };
    const QList<Counting> countings{
        {"_counted_insert", QStringLiteral("INSERT ON %1 REFERENCING NEW TABLE AS people_new"),
         QStringLiteral("INSERT INTO %1 (counted, rows) SELECT TG_RELID, count(*) FROM "
                        "people_new HAVING count(*) > 0;")
             .arg(counts)},
        {"_counted_delete", QStringLiteral("DELETE ON %1 REFERENCING OLD TABLE AS people_old"),
         QStringLiteral("INSERT INTO %1 (counted, rows) SELECT TG_RELID, -count(*) FROM "
                        "people_old HAVING count(*) > 0;")
             .arg(counts)},
        // TRUNCATE empties the table whatever any snapshot sees: a new count of none.
        {"_counted_truncate", QStringLiteral("TRUNCATE ON %1"),
         QStringLiteral("INSERT INTO %1 (counted, rows, checked) VALUES (TG_RELID, 0, "
                        "coalesce(%2, ''));")
             .arg(counts, countTriggersCheck(QStringLiteral("TG_RELID")))},
    };
    const QueryResult states = select(
        QStringLiteral("SELECT tgname::text, tgenabled::text FROM pg_trigger WHERE tgrelid = "
                       "to_regclass($1) AND tgname IN ($2, $3, $4)"),
        {quotedTable(), countTriggerNames().at(0), countTriggerNames().at(1),
         countTriggerNames().at(2)});
    for (const Counting& counting : countings) {
        const QString name = QStringLiteral("people_") + m_table + QLatin1String(counting.suffix);
        const QString function = countObject(counting.suffix);
        // Run with the owner's rights, so that a role that may only change the people table
        // adds its steps all the same; with the catalogue's names first and every other name
        // qualified, so that no object of the writer's can stand in for one of them. Nobody
        // calls these but the triggers. A count table dropped by hand stops the counting, not
        // the writers: the windows then count the rows, and the owner's next open makes it again.
        if (!exists(QStringLiteral("SELECT 1 WHERE to_regprocedure($1) IS NOT NULL"),
                    {function + QStringLiteral("()")}))
            runFixed(QStringLiteral("CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql "
                                    "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS "
                                    "%2; REVOKE EXECUTE ON FUNCTION %1() FROM PUBLIC")
                         .arg(function, body(QStringLiteral(
                                                 "BEGIN IF to_regclass(%1) IS NOT NULL THEN %2 END "
                                                 "IF; RETURN NULL; END")
                                                 .arg(literal(counts), counting.work))));
        QString state;
        for (const QVariantList& row : states.rows) {
            if (row.value(0).toString() == name)
                state = row.value(1).toString();
        }
        if (state.isEmpty())
            runFixed(QStringLiteral("CREATE TRIGGER %1 AFTER %2 FOR EACH STATEMENT EXECUTE "
                                    "FUNCTION %3()")
                         .arg(quoted(name), counting.event.arg(table), function));
        // Disabled on purpose ('D'), it is left so; the rows are counted until it is enabled.
        if (state.isEmpty() || state == u"O" || state == u"R")
            runFixed(
                QStringLiteral("ALTER TABLE %1 ENABLE ALWAYS TRIGGER %2").arg(table, quoted(name)));
    }
}

void PostgresEngine::createCountReaders()
{
    const QString table = m_schema + u'.' + quotedTable();
    const QString counts = countObject("_count");
    const QString rows = countObject("_rows");
    const QString recounting = countObject("_recount");
    // The rows are the last count and every step after it, read in the one snapshot of a single
    // statement; nothing when that count was made under other triggers than there are now. A
    // reader that finds many steps folds them into one, under the last of their numbers, where
    // it may write: the steps it cannot lock at once are another reader's to fold.
    if (!exists(QStringLiteral("SELECT 1 WHERE to_regprocedure($1) IS NOT NULL"),
                {rows + QStringLiteral("()")}))
        runFixed(
            QStringLiteral(
                "CREATE FUNCTION %1() RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER SET "
                "search_path = pg_catalog, pg_temp AS %2")
                .arg(rows,
                     body(QStringLiteral(
                              "DECLARE people oid := to_regclass(%1); total bigint; beside "
                              "bigint; BEGIN IF people IS NULL OR NOT "
                              "has_table_privilege(session_user, people, 'SELECT') THEN RETURN "
                              "NULL; END IF; SELECT CASE WHEN b.checked = %2 THEN (SELECT "
                              "sum(c.rows) FROM %3 c WHERE c.counted = people AND c.step >= "
                              "b.step) END, (SELECT count(*) FROM %3 c WHERE c.step <> b.step) "
                              "INTO total, beside FROM (SELECT step, checked FROM %3 WHERE "
                              "counted = people AND checked IS NOT NULL ORDER BY step DESC LIMIT "
                              "1) b; IF total IS NOT NULL AND beside > %4 AND "
                              "current_setting('transaction_read_only') = 'off' THEN BEGIN WITH "
                              "base AS (SELECT step FROM %3 WHERE counted = people AND checked "
                              "IS NOT NULL ORDER BY step DESC LIMIT 1), gone AS (DELETE FROM %3 "
                              "c WHERE c.step IN (SELECT step FROM %3 WHERE step <> (SELECT step "
                              "FROM base) FOR UPDATE SKIP LOCKED) RETURNING c.step, c.counted, "
                              "c.rows) INSERT INTO %3 (step, counted, rows) SELECT max(g.step), "
                              "people, sum(g.rows) FROM gone g WHERE g.counted = people AND "
                              "g.step > (SELECT step FROM base) HAVING count(*) > 0; EXCEPTION "
                              "WHEN serialization_failure THEN NULL; END; END IF; RETURN total; "
                              "END")
                              .arg(literal(table), countTriggersCheck(QStringLiteral("people")),
                                   counts)
                              .arg(rowsBeforeFolding))));
    // A new count, made only where the last no longer holds and the triggers are all there and
    // enabled: with writers kept out, in a statement's snapshot taken after that lock. It never
    // waits for the lock, so that no reader can queue the writers up behind it.
    if (!exists(QStringLiteral("SELECT 1 WHERE to_regprocedure($1) IS NOT NULL"),
                {recounting + QStringLiteral("()")}))
        runFixed(
            QStringLiteral("CREATE FUNCTION %1() RETURNS bigint LANGUAGE plpgsql SECURITY "
                           "DEFINER SET search_path = pg_catalog, pg_temp AS %2")
                .arg(recounting,
                     body(QStringLiteral(
                              "DECLARE people oid := to_regclass(%1); kept bigint; checks text; "
                              "BEGIN IF people IS NULL OR NOT has_table_privilege(session_user, "
                              "people, 'SELECT') THEN RETURN NULL; END IF; kept := %2(); IF kept "
                              "IS NOT NULL OR current_setting('transaction_read_only') = 'on' OR "
                              "current_setting('transaction_isolation') <> 'read committed' THEN "
                              "RETURN kept; END IF; BEGIN LOCK TABLE %3 IN SHARE MODE NOWAIT; "
                              "EXCEPTION WHEN lock_not_available THEN RETURN NULL; END; checks "
                              ":= %4; "
                              "IF checks IS NULL THEN RETURN NULL; END IF; INSERT INTO %5 "
                              "(counted, rows, checked) SELECT people, count(*), checks FROM %3 "
                              "RETURNING rows INTO kept; RETURN kept; END")
                              .arg(literal(table), rows, table,
                                   countTriggersCheck(QStringLiteral("people")), counts))));
}

void PostgresEngine::recount()
{
    run(QStringLiteral("SELECT %1()").arg(countObject("_recount")), {});
}

std::optional<qint64> PostgresEngine::trackedRowCount()
{
    if (!m_countIsKept)
        return std::nullopt;
    ensureConnected();
    const bool inTransaction = PQtransactionStatus(connection()) != PQTRANS_IDLE;
    try {
        const Result result = run(QStringLiteral("SELECT %1()").arg(countObject("_rows")), {});
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0))
            return std::nullopt;
        return QByteArray(PQgetvalue(result.get(), 0, 0)).toLongLong();
    } catch (const DataError& error) {
        // The rows are counted then, which says what is wrong if anything is.
        if (!countIsGone(error) || inTransaction)
            throw;
        m_countIsKept = false;
        return std::nullopt;
    }
}

void PostgresEngine::prepareOrderCollation()
{
    // The user's alphabet has a collation and an index of its own, made by the first window
    // under that locale. Where this role may not make them, names are in the root order.
    m_orderCollation = QStringLiteral("people_equal");
    const QString locale = orderLocale();
    if (locale.isEmpty())
        return;
    const QString collation =
        QStringLiteral("people_order_") + locale.toLower().replace(u'-', u'_');
    const QString index = QStringLiteral("people_%1_%2").arg(m_table, collation);
    const auto collationIsMade = [&] {
        return exists(QStringLiteral("SELECT 1 FROM pg_collation WHERE collname = $1 AND "
                                     "pg_collation_is_visible(oid)"),
                      {collation});
    };
    const auto indexIsMade = [&] {
        return exists(QStringLiteral("SELECT 1 FROM pg_class WHERE relname = $1 AND relkind = 'i' "
                                     "AND pg_table_is_visible(oid)"),
                      {index});
    };
    // Only the table's owner may index it, and only in a schema it may create in: any other role
    // sorts by what the owner made, or else by the root order, and asks nothing the server
    // would refuse.
    if (!exists(QStringLiteral("SELECT 1 FROM pg_class WHERE oid = $1::regclass AND "
                               "pg_has_role(relowner, 'USAGE') AND "
                               "has_schema_privilege(relnamespace, 'CREATE')"),
                {quotedTable()})) {
        if (collationIsMade() && indexIsMade())
            m_orderCollation = quoted(collation);
        return;
    }
    try {
        runFixed(QStringLiteral("BEGIN"));
        runFixed(QStringLiteral("SELECT pg_advisory_xact_lock(1885693029)"));
        runFixed(QStringLiteral("SET LOCAL statement_timeout = 300000"));
        if (!collationIsMade())
            runFixed(QStringLiteral("CREATE COLLATION %1 (provider = icu, locale = '%2-u-kk-ks-"
                                    "level2', deterministic = false)")
                         .arg(quoted(collation), locale));
        if (!indexIsMade())
            runFixed(QStringLiteral("CREATE INDEX %1 ON %2 (name COLLATE %3 NULLS FIRST, "
                                    "people_id)")
                         .arg(quoted(index), quotedTable(), quoted(collation)));
        runFixed(QStringLiteral("COMMIT"));
        m_orderCollation = quoted(collation);
    } catch (const DataError&) {
        rollBack();
    }
}

void PostgresEngine::followCollationVersions()
{
    // An index ordered under an ICU collation is in the order of the ICU the server had when
    // the index was built: after an upgrade of the server's ICU it may disagree with the
    // collation, and searches and the order go wrong. The server itself only warns.
    const Result changed =
        run(QStringLiteral("SELECT collname, pg_has_role(collowner, 'MEMBER') FROM pg_collation "
                           "WHERE collname LIKE 'people\\_%' AND collprovider = 'i' AND "
                           "pg_collation_is_visible(oid) AND collversion IS DISTINCT FROM "
                           "pg_collation_actual_version(oid) ORDER BY collname"),
            {});
    QStringList refreshed;
    QStringList left;
    std::optional<DataError> failure;
    for (int row = 0; row < PQntuples(changed.get()); ++row) {
        const QString collation = QString::fromUtf8(PQgetvalue(changed.get(), row, 0));
        const bool owns = PQgetvalue(changed.get(), row, 1)[0] == 't';
        if (!owns) {
            left.append(collation);
            continue;
        }
        if (const std::optional<DataError> refused = refreshCollation(collation))
            failure = refused;
        else
            refreshed.append(collation);
    }
    if (failure)
        m_news = QObject::tr("The server's ICU library changed, and the name indexes of %1 could "
                             "not be rebuilt for it (%2): the names' order and searches may be "
                             "wrong until they are.")
                     .arg(m_place, failure->message());
    else if (!left.isEmpty())
        m_news = QObject::tr("The server's ICU library changed since the names' collation (%1) "
                             "was made: the names' order and searches may be wrong until the "
                             "owner of %2 opens the list.")
                     .arg(left.join(QStringLiteral(", ")), m_place);
    else if (!refreshed.isEmpty())
        m_news = QObject::tr("The server's ICU library changed: the name indexes of %1 were "
                             "rebuilt for it.")
                     .arg(m_place);
}

std::optional<DataError> PostgresEngine::refreshCollation(const QString& collation)
{
    // The indexes first, then the version they now agree with, all at once or not at all.
    try {
        runFixed(QStringLiteral("BEGIN"));
        runFixed(QStringLiteral("SELECT pg_advisory_xact_lock(1885693029)"));
        runFixed(QStringLiteral("SET LOCAL statement_timeout = 300000"));
        const Result indexes =
            run(QStringLiteral("SELECT DISTINCT objid::regclass::text FROM pg_depend WHERE "
                               "classid = 'pg_class'::regclass AND refclassid = "
                               "'pg_collation'::regclass AND refobjid = (SELECT oid FROM "
                               "pg_collation WHERE collname = $1 AND "
                               "pg_collation_is_visible(oid))"),
                {collation});
        for (int row = 0; row < PQntuples(indexes.get()); ++row)
            runFixed(QStringLiteral("REINDEX INDEX %1")
                         .arg(QString::fromUtf8(PQgetvalue(indexes.get(), row, 0))));
        runFixed(QStringLiteral("ALTER COLLATION %1 REFRESH VERSION").arg(quoted(collation)));
        runFixed(QStringLiteral("COMMIT"));
        return std::nullopt;
    } catch (const DataError& error) {
        // Such as a role that owns the collation but not the table's indexes: the list opens
        // all the same, and the window says what stopped the rebuild.
        rollBack();
        return error;
    }
}

void PostgresEngine::readPrivileges()
{
    // A role that may read but not change the rows, or a server that only reads (a standby),
    // makes the list read-only.
    const Result result =
        run(QStringLiteral("SELECT has_table_privilege($1, 'INSERT') AND has_table_privilege($2, "
                           "'UPDATE') AND has_table_privilege($3, 'DELETE') AND "
                           "current_setting('transaction_read_only') = 'off'"),
            {quotedTable(), quotedTable(), quotedTable()});
    m_readOnly = PQntuples(result.get()) == 0 || PQgetvalue(result.get(), 0, 0)[0] != 't';
}

TableShape PostgresEngine::shapeOf(const QString& table)
{
    const QString name = table.toLower();
    const Result found = run(QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = "
                                            "to_regclass($1) AND attnum > 0 AND NOT attisdropped "
                                            "ORDER BY attnum"),
                             {quoted(name)});
    TableShape shape;
    shape.quotedTable = quoted(name);
    shape.foldsNames = true;
    shape.dialect = std::make_shared<PostgresViewDialect>();
    shape.skipsThroughIndex = true;
    for (int row = 0; row < PQntuples(found.get()); ++row) {
        const QString column = QString::fromUtf8(PQgetvalue(found.get(), row, 0));
        if (column == u"people_id") {
            shape.rowid = column;
            continue;
        }
        shape.columns.append(column);
        shape.shownColumns.append(shownName(column));
    }
    if (name == m_table && !shape.rowid.isEmpty()) {
        shape.keyedColumn = PeopleTable::name().toLower();
        shape.computedKey =
            QStringLiteral("%1.name COLLATE %2").arg(quotedTable(), m_orderCollation);
    }
    return shape;
}

bool PostgresEngine::reportsEveryChangeOf(const QString& table)
{
    // Every change is one the statements report unless another's trigger or rule may add or
    // remove rows unseen: the program's own triggers only notify and count.
    const QString name = quoted(table.toLower());
    const QString prefix = QStringLiteral("people_") + table.toLower();
    return !exists(QStringLiteral("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass($1) AND "
                                  "NOT tgisinternal AND tgname NOT IN ($2, $3, $4, $5) UNION ALL "
                                  "SELECT 1 FROM pg_rewrite WHERE ev_class = to_regclass($6) AND "
                                  "rulename <> '_RETURN'"),
                   {name, prefix + QStringLiteral("_changed"),
                    prefix + QStringLiteral("_counted_insert"),
                    prefix + QStringLiteral("_counted_delete"),
                    prefix + QStringLiteral("_counted_truncate"), name});
}

QString PostgresEngine::Numbering::next()
{
    return QStringLiteral("$%1").arg(++m_last);
}

QString PostgresEngine::holdsAsRead(const QString& quotedColumn, const QVariant& value,
                                    Numbering& numbering)
{
    // A NULL binds nothing: equality never matches it.
    if (!value.isValid())
        return QStringLiteral("%1 IS NULL").arg(quotedColumn);
    // Compared as text, byte for byte, whatever collation the column has.
    if (value.typeId() == QMetaType::QString)
        return QStringLiteral("(%1)::text COLLATE \"C\" = %2").arg(quotedColumn, numbering.next());
    return QStringLiteral("%1 = %2").arg(quotedColumn, numbering.next());
}

int PostgresEngine::execute(const QString& statement, const QVariantList& parameters)
{
    // A transaction of the caller's own (a whole import, say) is the caller's to begin and end:
    // its statements run in it as they are.
    static const QRegularExpression transactionControl(
        QStringLiteral("^\\s*(BEGIN|COMMIT|ROLLBACK|START\\s+TRANSACTION|END)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (transactionControl.match(statement).hasMatch()) {
        if (m_cancelled)
            throw cancelledError();
        ensureConnected();
        return changed(statement, parameters);
    }
    return inChangeTransaction([&] { return changed(statement, parameters); });
}

int PostgresEngine::changed(const QString& statement, const QVariantList& parameters)
{
    return QByteArray(PQcmdTuples(run(statement, parameters).get())).toInt();
}

int PostgresEngine::inChangeTransaction(const std::function<int()>& work)
{
    // Each change is a transaction of its own whose id is known before it commits: should the
    // connection be lost on the way, the server can be asked afterwards whether it committed,
    // and the command never has to be run again to find out.
    if (m_cancelled)
        throw cancelledError();
    ensureConnected();
    if (PQtransactionStatus(connection()) != PQTRANS_IDLE)
        return work();
    return runAgainWhenEnded([&] { return executeOnce(work); });
}

template <typename Work>
auto PostgresEngine::runAgainWhenEnded(const Work& work) -> decltype(work())
{
    // The server ends a transaction it found in a deadlock, or one that could not be
    // serialized, without having changed anything: it is run again, a few times, after a short
    // pause that grows, before the user hears of it.
    for (int attempt = 1;; ++attempt) {
        try {
            return work();
        } catch (const DataError& error) {
            if (!mayRunAgain(error))
                throw;
            if (attempt == runsOfAChange)
                throw error.explained(QObject::tr("Someone else kept changing the same rows: the "
                                                  "server stopped this each of the %1 times it "
                                                  "was tried, and nothing of it was saved. Try "
                                                  "again in a moment.")
                                          .arg(runsOfAChange));
            runsAgain.fetchAndAddRelaxed(1);
            // Doubled each time, and as much again at random, so that those who met do not
            // meet again.
            const int pause = firstPauseMs << (attempt - 1);
            QThread::msleep(unsigned(pause + QRandomGenerator::global()->bounded(pause)));
        }
    }
}

bool PostgresEngine::mayRunAgain(const DataError& error) const
{
    return (error.code() == u"40001" || error.code() == u"40P01") && isConnected() && !m_cancelled;
}

int PostgresEngine::executeOnce(const std::function<int()>& work)
{
    QByteArray transaction;
    int rows = 0;
    try {
        runFixed(QStringLiteral("BEGIN"));
        const Result id = run(QStringLiteral("SELECT pg_current_xact_id()::text"), {});
        transaction = QByteArray(PQgetvalue(id.get(), 0, 0));
        rows = work();
    } catch (const DataError& error) {
        if (isConnected()) {
            rollBack();
            throw;
        }
        // No COMMIT was sent: the server ends the transaction with the session it lost.
        throw error.explained(QObject::tr("The connection to %1 was lost before the change "
                                          "was committed, so it was not saved. The next "
                                          "command connects again.")
                                  .arg(m_place));
    }
    commit(transaction);
    return rows;
}

QString PostgresEngine::quotedColumn(const QString& column) const
{
    return quoted(column.toLower());
}

QStringList PostgresEngine::peopleColumns()
{
    return shapeOf(m_table).columns;
}

QString PostgresEngine::whereOf(const Change& change, Numbering& numbering) const
{
    switch (change.kind) {
    case Change::Kind::Update:
    case Change::Kind::Delete:
        // Under the equality collation: letter case ignored in every script, accents counted.
        // A NULL matches the NULLs.
        if (!change.matchValue.isValid())
            return QStringLiteral(" WHERE %1 IS NULL").arg(quotedColumn(change.matchColumn));
        return QStringLiteral(" WHERE %1 COLLATE people_equal = %2")
            .arg(quotedColumn(change.matchColumn), numbering.next());
    case Change::Kind::Cell: {
        QString where = QStringLiteral(" WHERE people_id = ") + numbering.next();
        for (qsizetype i = 0; i < change.shownColumns.size(); ++i)
            where += QStringLiteral(" AND ") + holdsAsRead(quotedColumn(change.shownColumns.at(i)),
                                                           change.shownValues.value(i), numbering);
        return where;
    }
    case Change::Kind::Insert:
    case Change::Kind::DeleteAll:
        break;
    }
    return {};
}

QVariantList PostgresEngine::whereValuesOf(const Change& change) const
{
    switch (change.kind) {
    case Change::Kind::Update:
    case Change::Kind::Delete:
        // A value compared under the collation is compared as text; a NULL binds nothing.
        if (!change.matchValue.isValid())
            return {};
        if (change.matchValue.typeId() == QMetaType::QString)
            return {change.matchValue};
        return {QVariant(change.matchValue.toString())};
    case Change::Kind::Cell: {
        // The values shown as NULL are matched with IS NULL, which binds nothing.
        QVariantList values{change.rowid};
        for (const QVariant& value : change.shownValues) {
            if (value.isValid())
                values.append(value);
        }
        return values;
    }
    case Change::Kind::Insert:
    case Change::Kind::DeleteAll:
        break;
    }
    return {};
}

QString PostgresEngine::assignments(const Change& change, Numbering& numbering) const
{
    QStringList set;
    for (const QString& column : change.columns)
        set.append(quotedColumn(column) + QStringLiteral(" = ") + numbering.next());
    return set.join(QStringLiteral(", "));
}

QVariantList PostgresEngine::valuesOf(const Change& change) const
{
    return change.values + whereValuesOf(change);
}

QString PostgresEngine::statementOf(const Change& change)
{
    Numbering numbering;
    switch (change.kind) {
    case Change::Kind::Insert: {
        QStringList columns;
        QStringList values;
        for (const QString& column : change.columns) {
            columns.append(quotedColumn(column));
            values.append(numbering.next());
        }
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quotedTable(), columns.join(QStringLiteral(", ")),
                 values.join(QStringLiteral(", ")));
    }
    case Change::Kind::Update:
    case Change::Kind::Cell: {
        const QString set = assignments(change, numbering);
        return QStringLiteral("UPDATE %1 SET %2").arg(quotedTable(), set) +
               whereOf(change, numbering);
    }
    case Change::Kind::Delete:
        return QStringLiteral("DELETE FROM %1").arg(quotedTable()) + whereOf(change, numbering);
    case Change::Kind::DeleteAll:
        return QStringLiteral("DELETE FROM %1").arg(quotedTable());
    }
    return {};
}

namespace {

QStringList keptColumns(const char* prefix, qsizetype count)
{
    QStringList names;
    for (qsizetype i = 0; i < count; ++i)
        names.append(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i));
    return names;
}

QStringList prefixed(const QString& prefix, const QStringList& names)
{
    QStringList out;
    for (const QString& name : names)
        out.append(prefix + name);
    return out;
}

// The columns under the names of their kept copies: "name" AS b0, ...
QString keptAs(const QStringList& columns, const char* prefix)
{
    QStringList out;
    for (qsizetype i = 0; i < columns.size(); ++i)
        out.append(QStringLiteral("%1 AS %2%3").arg(columns.at(i), QLatin1String(prefix)).arg(i));
    return out.join(QStringLiteral(", "));
}

// The session's table that keeps the rows of every change over a table of that many columns.
QString keptStore(qsizetype columns)
{
    return QStringLiteral("pg_temp.people_kept_%1").arg(columns);
}

qsizetype indexOf(const QStringList& columns, const QString& column)
{
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

Change PostgresEngine::apply(const Change& wanted, int keep)
{
    Change done = wanted;
    if (keep <= 0) {
        done.rows =
            inChangeTransaction([&] { return changed(statementOf(wanted), valuesOf(wanted)); });
        // Asked after the commit: a question the server refuses would end the transaction.
        done.insertedLast =
            wanted.kind == Change::Kind::Insert && done.rows > 0 && insertWentLast();
        return done;
    }
    // The rows' identities and values from before and after are taken by the statement that
    // changes them, into a temporary table of the session, which nobody else sees.
    const QStringList columns = peopleColumns();
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns.append(quoted(column));
    const qsizetype count = columns.size();
    const QString kept = keptStore(count);
    const QString table = quotedTable();
    const QString all = quotedColumns.join(QStringLiteral(", "));
    const QString before = keptColumns("b", count).join(QStringLiteral(", "));
    const QString after = keptColumns("a", count).join(QStringLiteral(", "));
    QString statement;
    switch (wanted.kind) {
    case Change::Kind::Insert:
        statement = QStringLiteral("WITH people_new AS (%1 RETURNING people_id, %2) INSERT INTO %3 "
                                   "(people_kept, people_id, %4) SELECT %5, * FROM people_new")
                        .arg(statementOf(wanted), all, kept, after)
                        .arg(keep);
        break;
    case Change::Kind::Delete:
    case Change::Kind::DeleteAll:
        statement = QStringLiteral("WITH people_old AS (%1 RETURNING people_id, %2) INSERT INTO %3 "
                                   "(people_kept, people_id, %4) SELECT %5, * FROM people_old")
                        .arg(statementOf(wanted), all, kept, before)
                        .arg(keep);
        break;
    case Change::Kind::Update:
    case Change::Kind::Cell: {
        // The old values come from the rows as locked for the change, in the same statement,
        // whose condition comes before the new values.
        Numbering numbering;
        const QString where = whereOf(wanted, numbering);
        const QString set = assignments(wanted, numbering);
        statement =
            QStringLiteral(
                "WITH people_old AS (SELECT people_id, %1 FROM %2%3 FOR UPDATE), "
                "people_new AS (UPDATE %2 AS people_t SET %4 FROM people_old WHERE "
                "people_t.people_id = people_old.people_id RETURNING people_t.people_id, "
                "%5, %6) INSERT INTO %7 (people_kept, people_id, %8, %9) SELECT %10, * FROM "
                "people_new")
                .arg(
                    all, table, where, set,
                    prefixed(QStringLiteral("people_old."), quotedColumns)
                        .join(QStringLiteral(", ")),
                    prefixed(QStringLiteral("people_t."), quotedColumns).join(QStringLiteral(", ")),
                    kept, before, after)
                .arg(keep);
        break;
    }
    }
    // Known to be there once the transaction that made it committed.
    const bool makeStore = m_keptStores.value(count) != m_sessions;
    done.rows = inChangeTransaction([&] {
        // Typed as the table's columns, so that every value keeps its type; made once a
        // session, so that a change of no row adds no table.
        if (makeStore) {
            runFixed(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS people_kept_%1 AS SELECT "
                                    "0::integer AS people_kept, people_id, %2, %3 FROM %4 WITH "
                                    "NO DATA")
                         .arg(count)
                         .arg(keptAs(quotedColumns, "b"), keptAs(quotedColumns, "a"), table));
            runFixed(QStringLiteral("CREATE INDEX IF NOT EXISTS people_kept_%1_rows ON "
                                    "pg_temp.people_kept_%1 (people_kept, people_id)")
                         .arg(count));
        }
        const bool updates =
            wanted.kind == Change::Kind::Update || wanted.kind == Change::Kind::Cell;
        // The condition comes before the new values in the statement that keeps the old ones.
        const int rows =
            changed(statement, updates ? whereValuesOf(wanted) + wanted.values : valuesOf(wanted));
        // The identities of the few rows a Delete removed let the rows shown after it be placed
        // without reading the whole view again.
        if (wanted.kind == Change::Kind::Delete && rows <= Change::removedRowsTold) {
            const QueryResult removed = selectOnce(
                QStringLiteral("SELECT people_id FROM %1 WHERE people_kept = $1 ORDER BY people_id")
                    .arg(kept),
                {keep});
            for (const QVariantList& row : removed.rows)
                done.removedRowids.append(row.first());
        }
        return rows;
    });
    // Asked after the commit: a question the server refuses would end the transaction.
    done.insertedLast = wanted.kind == Change::Kind::Insert && done.rows > 0 && insertWentLast();
    if (makeStore)
        m_keptStores.insert(count, m_sessions);
    m_kept.insert(keep, {columns, m_sessions});
    done.kept = keep;
    return done;
}

bool PostgresEngine::keepInserted(qint64 rows, int keep)
{
    if (rows <= 0)
        return false;
    const QStringList columns = peopleColumns();
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns.append(quoted(column));
    const qsizetype count = columns.size();
    // Made in the caller's transaction, which may yet be rolled back: asked for each time.
    runFixed(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS people_kept_%1 AS SELECT 0::integer "
                            "AS people_kept, people_id, %2, %3 FROM %4 WITH NO DATA")
                 .arg(count)
                 .arg(keptAs(quotedColumns, "b"), keptAs(quotedColumns, "a"), quotedTable()));
    runFixed(QStringLiteral("CREATE INDEX IF NOT EXISTS people_kept_%1_rows ON "
                            "pg_temp.people_kept_%1 (people_kept, people_id)")
                 .arg(count));
    // The rows this transaction wrote carry its id; others' rows, even those given identities
    // among ours meanwhile, do not.
    const int kept = changed(
        QStringLiteral("INSERT INTO %1 (people_kept, people_id, %2) SELECT %3, people_id, %4 FROM "
                       "%5 WHERE xmin = pg_current_xact_id()::xid")
            .arg(keptStore(count), keptColumns("a", count).join(QStringLiteral(", ")))
            .arg(keep)
            .arg(quotedColumns.join(QStringLiteral(", ")), quotedTable()),
        {});
    if (kept != rows) {
        run(QStringLiteral("DELETE FROM %1 WHERE people_kept = ?").arg(keptStore(count)), {keep});
        return false;
    }
    m_kept.insert(keep, {columns, m_sessions});
    return true;
}

QString PostgresEngine::keptTable(int kept) const
{
    // The rows of one change, as a table of their own for the statements that read them.
    return QStringLiteral("(SELECT * FROM %1 WHERE people_kept = %2)")
        .arg(keptStore(m_kept.value(kept).columns.size()))
        .arg(kept);
}

bool PostgresEngine::stillKeeps(int kept)
{
    const auto found = m_kept.constFind(kept);
    return found != m_kept.cend() && found->session == m_sessions && isConnected();
}

void PostgresEngine::forget(int kept)
{
    const auto found = m_kept.constFind(kept);
    if (found == m_kept.cend())
        return;
    const bool sameSession = found->session == m_sessions;
    const qsizetype columns = found->columns.size();
    m_kept.erase(found);
    if (sameSession && isConnected())
        run(QStringLiteral("DELETE FROM %1 WHERE people_kept = $1").arg(keptStore(columns)),
            {kept});
}

void PostgresEngine::requireKeptRows(int kept, Holding holding, const QString& refusal)
{
    if (!stillKeeps(kept))
        throw DataError(0, QObject::tr("The connection to %1 was lost since, and with it what "
                                       "was kept to undo; nothing was changed.")
                               .arg(m_place));
    const QStringList& columns = m_kept.value(kept).columns;
    const qsizetype name = std::max<qsizetype>(0, indexOf(columns, QStringLiteral("name")));
    // The rows are locked first, so that nobody changes them between the look and the change.
    run(QStringLiteral(
            "SELECT 1 FROM %1 WHERE people_id IN (SELECT people_id FROM %2 AS people_k) FOR UPDATE")
            .arg(quotedTable(), keptTable(kept)),
        {});
    QString condition;
    if (holding == Holding::Nothing) {
        condition = QStringLiteral("people_t.people_id IS NOT NULL");
    } else {
        const char* prefix = holding == Holding::Before ? "b" : "a";
        QStringList same;
        for (qsizetype i = 0; i < columns.size(); ++i)
            same.append(QStringLiteral("(people_t.%1)::text COLLATE \"C\" IS NOT DISTINCT FROM "
                                       "(people_k.%2%3)::text COLLATE \"C\"")
                            .arg(quoted(columns.at(i)), QLatin1String(prefix))
                            .arg(i));
        condition = QStringLiteral("people_t.people_id IS NULL OR NOT (%1)")
                        .arg(same.join(QStringLiteral(" AND ")));
    }
    const QueryResult found =
        select(QStringLiteral("SELECT people_k.b%1, people_k.a%1 FROM %2 AS people_k LEFT JOIN %3 "
                              "AS people_t ON people_t.people_id = people_k.people_id WHERE %4 "
                              "LIMIT 1")
                   .arg(name)
                   .arg(keptTable(kept), quotedTable(), condition),
               {});
    if (found.rows.isEmpty())
        return;
    throw refusalOver(refusal, found.rows.first().value(0), found.rows.first().value(1));
}

void PostgresEngine::writeKeptRows(const Change& change, Holding holding)
{
    const QStringList& columns = m_kept.value(change.kept).columns;
    QStringList set;
    for (const QString& column : change.columns) {
        const qsizetype i = indexOf(columns, column);
        if (i >= 0)
            set.append(QStringLiteral("%1 = people_k.%2%3")
                           .arg(quoted(columns.at(i)),
                                QLatin1String(holding == Holding::Before ? "b" : "a"))
                           .arg(i));
    }
    run(QStringLiteral("UPDATE %1 AS people_t SET %2 FROM %3 AS people_k WHERE people_t.people_id "
                       "= people_k.people_id")
            .arg(quotedTable(), set.join(QStringLiteral(", ")), keptTable(change.kept)),
        {});
}

void PostgresEngine::insertKeptRows(int kept, Holding holding)
{
    const QStringList& columns = m_kept.value(kept).columns;
    QStringList quotedColumns;
    for (const QString& column : columns)
        quotedColumns.append(quoted(column));
    run(QStringLiteral("INSERT INTO %1 (people_id, %2) OVERRIDING SYSTEM VALUE SELECT people_id, "
                       "%3 FROM %4 AS people_k ORDER BY people_id")
            .arg(quotedTable(), quotedColumns.join(QStringLiteral(", ")),
                 keptColumns(holding == Holding::Before ? "b" : "a", columns.size())
                     .join(QStringLiteral(", ")),
                 keptTable(kept)),
        {});
}

void PostgresEngine::deleteKeptRows(int kept)
{
    run(QStringLiteral("DELETE FROM %1 WHERE people_id IN (SELECT people_id FROM %2 AS people_k)")
            .arg(quotedTable(), keptTable(kept)),
        {});
}

void PostgresEngine::revert(const QList<Change>& changes)
{
    inChangeTransaction([&] {
        for (qsizetype i = changes.size() - 1; i >= 0; --i)
            takeBack(changes.at(i));
        return 0;
    });
}

void PostgresEngine::reapply(const QList<Change>& changes)
{
    inChangeTransaction([&] {
        for (const Change& change : changes)
            doAgain(change);
        return 0;
    });
}

bool PostgresEngine::isConnected() const
{
    pg_conn* conn = connection();
    return conn && PQstatus(conn) == CONNECTION_OK;
}

void PostgresEngine::commit(const QByteArray& transaction)
{
    pg_conn* conn = connection();
    const int backend = PQbackendPID(conn);
    const Result result(PQexec(conn, "COMMIT"));
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
        takeNotifications();
        return;
    }
    const DataError error = errorOf(result.get());
    if (isConnected()) {
        rollBack();
        throw explained(error);
    }
    throw lostWhileCommitting(error, fateOf(transaction, backend));
}

DataError::Change PostgresEngine::fateOf(const QByteArray& transaction, int backend)
{
    pg_conn* conn = connection();
    PQreset(conn);
    if (PQstatus(conn) != CONNECTION_OK)
        return DataError::Change::Unknown;
    try {
        setUpSession();
        ++m_others; // others may have committed while this one was away
        const QVariantList id{QString::fromLatin1(transaction)};
        for (int attempt = 0; attempt < 100; ++attempt) {
            const Result status = run(QStringLiteral("SELECT pg_xact_status($1::xid8)"), id);
            const QByteArray word(PQgetvalue(status.get(), 0, 0));
            if (word == "committed")
                return DataError::Change::Written;
            if (word == "aborted")
                return DataError::Change::NotWritten;
            if (word != "in progress")
                return DataError::Change::Unknown;
            // The session that lost its client may not have noticed yet. Once it is ended, its
            // transaction is settled either way: a commit under way finishes first.
            if (attempt == 20)
                run(QStringLiteral("SELECT pg_terminate_backend($1::integer)"), {backend});
            QThread::msleep(100);
        }
    } catch (const DataError&) {
        // Asking failed as well: nobody can say, and the message says so.
    }
    return DataError::Change::Unknown;
}

DataError PostgresEngine::lostWhileCommitting(const DataError& error,
                                              DataError::Change change) const
{
    QString explanation;
    switch (change) {
    case DataError::Change::Written:
        explanation = QObject::tr("The connection to %1 was lost while the change was being "
                                  "committed. Connected again, the server says it was saved.");
        break;
    case DataError::Change::NotWritten:
        explanation = QObject::tr("The connection to %1 was lost while the change was being "
                                  "committed. Connected again, the server says it was not saved.");
        break;
    case DataError::Change::Unknown:
        explanation = QObject::tr("The connection to %1 was lost while the change was being "
                                  "committed, and the server could not be asked whether it was "
                                  "saved: it is not known. The next command connects again and "
                                  "shows the table as it is.");
        break;
    }
    return error.withChange(change).explained(explanation.arg(m_place));
}

QueryResult PostgresEngine::select(const QString& statement, const QVariantList& parameters)
{
    // A read of its own, outside a transaction of the caller's, is as safe to run again.
    if (isConnected() && PQtransactionStatus(connection()) == PQTRANS_IDLE)
        return runAgainWhenEnded([&] { return selectOnce(statement, parameters); });
    return selectOnce(statement, parameters);
}

QueryResult PostgresEngine::selectOnce(const QString& statement, const QVariantList& parameters)
{
    const Result result = run(statement, parameters);
    QueryResult out;
    const int columns = PQnfields(result.get());
    for (int column = 0; column < columns; ++column)
        out.columns.append(QString::fromUtf8(PQfname(result.get(), column)));
    const int rows = PQntuples(result.get());
    out.rows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        QVariantList values;
        values.reserve(columns);
        for (int column = 0; column < columns; ++column)
            values.append(valueOf(result.get(), row, column));
        out.rows.append(std::move(values));
    }
    return out;
}

DataError PostgresEngine::failureOf(const pg_result* result) const
{
    const DataError error = errorOf(result);
    if (m_cancelled)
        return cancelledError();
    return explained(error);
}

std::optional<QStringList> PostgresEngine::copiedColumns(const QByteArray& statement)
{
    pg_conn* conn = connection();
    const Result prepared(PQprepare(conn, "", statement.constData(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
        throw failureOf(prepared.get());
    const Result described(PQdescribePrepared(conn, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK)
        throw failureOf(described.get());
    // A COPY of one column quotes a lone \. (its end-of-data mark), which CsvWriter does not.
    if (PQnparams(described.get()) != 0 || PQnfields(described.get()) < 2)
        return std::nullopt;
    QStringList names;
    for (int column = 0; column < PQnfields(described.get()); ++column) {
        // These select() reads as values of their own, which CsvWriter spells otherwise.
        switch (PQftype(described.get(), column)) {
        case boolType:
        case float4Type:
        case float8Type:
        case byteaType:
            return std::nullopt;
        default:
            names.append(QString::fromUtf8(PQfname(described.get(), column)));
        }
    }
    return names;
}

std::optional<qint64> PostgresEngine::copyAsCsv(const QString& statement,
                                                const ColumnNames& columns, const Bytes& write,
                                                const RowsDone& progress)
{
    if (m_cancelled)
        throw cancelledError();
    const Numbered numbered = numberedPlaceholders(statement);
    if (numbered.placeholders != 0)
        return std::nullopt;
    ensureConnected();
    if (PQtransactionStatus(connection()) != PQTRANS_IDLE)
        return std::nullopt;
    const QByteArray text = numbered.text.toUtf8();
    std::optional<QStringList> names;
    {
        // Its parse may wait for another session's lock, which a cancel ends.
        startCancellable();
        const auto notCancellable = qScopeGuard([this] { endCancellable(); });
        names = copiedColumns(text);
    }
    if (!names)
        return std::nullopt;
    columns(*names);
    // The rows keep coming while the COPY runs: the time limit on a statement's answer would end
    // a long one that is well on its way.
    runFixed(QStringLiteral("SET statement_timeout = 0"));
    const auto timeLimitBack = qScopeGuard([this] {
        if (isConnected() && PQtransactionStatus(connection()) == PQTRANS_IDLE)
            PQclear(PQexec(connection(), QByteArray("SET statement_timeout = " +
                                                    QByteArray::number(statementTimeoutMs))
                                             .constData()));
    });
    startCancellable();
    const auto notCancellable = qScopeGuard([this] { endCancellable(); });
    // Empty text is quoted and NULL left empty, as the CSV here has them.
    const Result started(PQexec(
        connection(), QByteArray("COPY (" + text + "\n) TO STDOUT WITH (FORMAT csv)").constData()));
    if (PQresultStatus(started.get()) != PGRES_COPY_OUT)
        throw failureOf(started.get());
    const qint64 rows = readCopy(write, progress);
    takeNotifications();
    return rows;
}

qint64 PostgresEngine::readCopy(const Bytes& write, const RowsDone& progress)
{
    constexpr qsizetype flushBytes = 256 * 1024;
    constexpr qint64 rowsBetweenProgress = 5000;
    pg_conn* conn = connection();
    QByteArray buffer;
    buffer.reserve(flushBytes + 4096);
    qint64 rows = 0;
    try {
        for (;;) {
            char* line = nullptr;
            const int size = PQgetCopyData(conn, &line, 0);
            if (size < 0)
                break;
            // The server sends each row whole, ended by a line feed; the lines here end in CRLF.
            const bool ended = size > 0 && line[size - 1] == '\n';
            buffer.append(line, ended ? size - 1 : size);
            PQfreemem(line);
            if (ended)
                buffer.append("\r\n", 2);
            ++rows;
            if (buffer.size() >= flushBytes) {
                write(buffer.constData(), buffer.size());
                buffer.clear();
            }
            if (rows % rowsBetweenProgress == 0 && progress && !progress(rows))
                throw cancelledError();
        }
    } catch (...) {
        abandonCopy();
        throw;
    }
    const Result done(PQgetResult(conn));
    const bool succeeded = PQresultStatus(done.get()) == PGRES_COMMAND_OK;
    const DataError failure = succeeded ? DataError(0, QString()) : failureOf(done.get());
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
    if (!succeeded)
        throw failure;
    if (!buffer.isEmpty())
        write(buffer.constData(), buffer.size());
    return rows;
}

void PostgresEngine::abandonCopy()
{
    // The server stops sending once it hears of the cancel; what it sent meanwhile is read and
    // dropped, so that the connection is ready for the next statement.
    {
        const QMutexLocker lock(&m_cancelMutex);
        if (m_running) {
            char message[256];
            PQcancel(m_running, message, int(sizeof message));
        }
    }
    pg_conn* conn = connection();
    char* line = nullptr;
    while (PQgetCopyData(conn, &line, 0) > 0)
        PQfreemem(line);
    while (PGresult* more = PQgetResult(conn))
        PQclear(more);
}

bool PostgresEngine::insertWentLast()
{
    // The identity goes up with every row, but rows of sessions that commit later may come
    // between: the new row is last only when no row of the table is past it.
    try {
        const Result result =
            run(QStringLiteral("SELECT max(people_id) = lastval() FROM %1").arg(quotedTable()), {});
        return PQntuples(result.get()) == 1 && PQgetvalue(result.get(), 0, 0)[0] == 't';
    } catch (const DataError&) {
        return false;
    }
}

qint64 PostgresEngine::othersCommits()
{
    othersCommitsNow();
    return m_others;
}

std::optional<qint64> PostgresEngine::othersCommitsNow()
{
    // Reads what the server has sent, without waiting. A connection found lost is made again in
    // the background, a step at each look, or by the next statement, which reports it if it
    // cannot.
    pg_conn* conn = connection();
    if (!conn)
        return std::nullopt;
    if (!m_reconnecting && PQstatus(conn) == CONNECTION_OK && PQconsumeInput(conn)) {
        takeNotifications();
        return m_others;
    }
    if (!reconnectInBackground())
        return std::nullopt;
    return m_others;
}

QString PostgresEngine::shownName(const QString& column) const
{
    // The column names as the grid shows those of the people table.
    for (const QString& name : PeopleTable::columns()) {
        if (column == name.toLower())
            return name;
    }
    return column;
}

DataError PostgresEngine::explained(const DataError& error) const
{
    const QString code = error.code();
    const QString place = m_place.isEmpty() ? QObject::tr("the database server") : m_place;
    if (code == cannotConnect || code == u"57P03")
        return error.explained(QObject::tr("%1 can't be reached: check that the server is "
                                           "running and that the connection string names it. "
                                           "The next command tries again.")
                                   .arg(place.at(0).toUpper() + place.mid(1)));
    if (code.startsWith(QStringLiteral("08")) || code == u"57P01" || code == u"57P02")
        return error.explained(QObject::tr("The connection to %1 was lost. Nothing more was "
                                           "written; the next command connects again.")
                                   .arg(place));
    if (code == u"28P01" || code == u"28000")
        return error.explained(
            QObject::tr("The server refused the user name or password for %1.").arg(place));
    if (code == u"3D000")
        return error.explained(
            QObject::tr("The database %1 does not exist on the server.").arg(place));
    if (code == u"42501")
        return error.explained(
            QObject::tr("Your role on the server may not do this. Ask the "
                        "database's owner for the rights on %1.")
                .arg(m_table.isEmpty() ? PeopleTable::table().toLower() : m_table));
    if (code == u"25006")
        return error.explained(QObject::tr("The server accepts only reading at the moment."));
    if (code == u"57014")
        return error.explained(QObject::tr("The server did not finish in time. Try again in a "
                                           "moment."));
    if (code == u"55P03" || code == u"40001" || code == u"40P01")
        return error.explained(QObject::tr("Someone else is changing the same rows right now. "
                                           "Try again in a moment."));
    if (code.startsWith(QStringLiteral("53")))
        return error.explained(
            QObject::tr("The server is out of room or memory. Ask its administrator."));
    if (code.startsWith(QStringLiteral("23")))
        return error.explained(QObject::tr("The server's rules for this table refused the "
                                           "values."));
    return error;
}
