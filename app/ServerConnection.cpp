#include "ServerConnection.h"

#include "ServerLibrary.h"

#include <QStringList>

namespace {

// A keyword=value value quoted as libpq reads it back: in single quotes, with backslashes and
// single quotes escaped.
QString quoted(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

bool isUri(const QString& text)
{
    return text.startsWith(QLatin1String("postgresql://")) ||
           text.startsWith(QLatin1String("postgres://"));
}

// libpq's reason for refusing the text, in one line. libpq quotes parts of the text in its
// reasons, for a URI even the whole of it, and a password typed with a space or a bad escape
// is such a part: where the text may hold a password, every quoted part but the punctuation
// libpq names ("=", "]", ":", "/") is left out.
QString reasonWithoutSecrets(const QString& reason, const QString& text)
{
    QString line = reason.simplified();
    if (line.endsWith(QLatin1Char('.')))
        line.chop(1);
    const bool mayHoldPassword =
        isUri(text) || text.contains(QLatin1String("password"), Qt::CaseInsensitive);
    if (!mayHoldPassword)
        return line;
    QString shown;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = line.indexOf(QLatin1Char('"'), from);
        if (open < 0) {
            shown += line.mid(from);
            break;
        }
        const qsizetype close = line.indexOf(QLatin1Char('"'), open + 1);
        const QString part = close < 0 ? line.mid(open + 1) : line.mid(open + 1, close - open - 1);
        shown += line.mid(from, open - from);
        const bool punctuation = part == QLatin1String("=") || part == QLatin1String("]") ||
                                 part == QLatin1String(":") || part == QLatin1String("/");
        shown +=
            punctuation ? QLatin1Char('"') + part + QLatin1Char('"') : QStringLiteral("\"\u2026\"");
        if (close < 0)
            break;
        from = close + 1;
    }
    return shown;
}

} // namespace

std::optional<ServerConnection> ServerConnection::parse(const QString& text, QString* error)
{
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("the connection string is empty");
        return std::nullopt;
    }
    // libpq itself reads the text, in the server module, loaded for it.
    QString reason;
    std::optional<QList<ServerModule::Option>> options;
    try {
        options = ServerLibrary::module().readConnectionString(text, &reason);
    } catch (const DataError& failure) {
        *error = failure.message();
        return std::nullopt;
    }
    if (!options) {
        *error = reason.isEmpty() ? QStringLiteral("the connection string could not be read")
                                  : reasonWithoutSecrets(reason, text);
        return std::nullopt;
    }
    ServerConnection connection;
    QStringList pairs;
    for (const auto& [keyword, value] : std::as_const(*options)) {
        pairs.append(keyword + QLatin1Char('=') + quoted(value));
        if (keyword == QLatin1String("host") ||
            (keyword == QLatin1String("hostaddr") && connection.m_host.isEmpty()))
            connection.m_host = value;
        else if (keyword == QLatin1String("dbname"))
            connection.m_databaseName = value;
        else if (keyword == QLatin1String("service"))
            connection.m_service = value;
    }
    connection.m_keywordValue = pairs.join(QLatin1Char(' '));
    return connection;
}

QString ServerConnection::place() const
{
    if (!m_databaseName.isEmpty() && !m_host.isEmpty())
        return QStringLiteral("%1 on %2").arg(m_databaseName, m_host);
    if (!m_databaseName.isEmpty())
        return m_databaseName;
    if (!m_host.isEmpty())
        return m_host;
    if (!m_service.isEmpty())
        return QStringLiteral("service %1").arg(m_service);
    return QStringLiteral("the database server");
}
