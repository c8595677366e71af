#pragma once

#include <QString>

// A failed operation on the database or the record source: the engine's error number and text.
// Commands let it propagate; the window's top-level reporter shows it.
class DataError
{
public:
    DataError(int number, QString description);
    // A server's error by its SQLSTATE ("42501"), five letters and digits; number() is then a
    // positive number made of them, so that it is never 0, the mark of the program's own findings.
    static DataError withCode(const QString& sqlState, QString description);

    int number() const { return m_number; }
    // The server's SQLSTATE, empty for an error of the file engine or of the program.
    const QString& code() const { return m_code; }
    const QString& description() const { return m_description; }
    // What happened and what the user can do, in plain words; empty when there is nothing to
    // add to the engine's own text.
    const QString& explanation() const { return m_explanation; }
    DataError explained(QString explanation) const;
    // The same error, its number, code and explanation, told in other words.
    DataError withDescription(QString description) const;

    // Whether the change of the statement that failed was written after all: a connection lost
    // while its commit was on the way may have seen it through, and the server, asked once
    // connected again, tells which; when it cannot be asked, nobody knows.
    enum class Change {
        NotWritten,
        Written,
        Unknown,
    };
    Change change() const { return m_change; }
    DataError withChange(Change change) const;

    // Whether the error is another program's hold on the data that passes by itself, so that
    // the same work tried a moment later may well succeed. The engine that made the error says.
    bool passes() const { return m_passes; }
    DataError passing() const;

    // "Error 8: attempt to write a readonly database", as the user sees it; "Error 42501: ..."
    // for a server's error.
    QString message() const;

private:
    int m_number;
    QString m_code;
    QString m_description;
    QString m_explanation;
    Change m_change = Change::NotWritten;
    bool m_passes = false;
};
