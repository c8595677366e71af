#pragma once

#include <QString>

#include <optional>

// A PostgreSQL server named by a libpq connection string, in either of libpq's forms:
// "host=db.example dbname=people user=ann" or "postgresql://ann@db.example/people". libpq itself
// reads the string, so what it accepts here is what it will connect with.
class ServerConnection
{
public:
    // The connection the text names, or nullopt with the reason in error. The reason never holds
    // the password, even when the text is malformed around it.
    static std::optional<ServerConnection> parse(const QString& text, QString* error);

    // Every keyword the text set, as keyword='value' separated by spaces, one form for either
    // form typed. Holds the password when the text had one: never show it.
    const QString& keywordValueForm() const { return m_keywordValue; }
    const QString& host() const { return m_host; }
    const QString& databaseName() const { return m_databaseName; }
    // "people on db.example", for the caption and messages; no password, no user.
    QString place() const;

private:
    QString m_keywordValue;
    QString m_host;
    QString m_databaseName;
    QString m_service;
};
