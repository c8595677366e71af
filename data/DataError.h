#pragma once

#include <QString>

class QSqlError;

// A failed operation on the database or the record source: the engine's error number and text.
// Commands let it propagate; the window's top-level reporter shows it.
class DataError
{
public:
    DataError(int number, QString description);

    // The engine's own number and text of a failed statement, connection or open.
    static DataError fromSql(const QSqlError& error);

    int number() const { return m_number; }
    const QString& description() const { return m_description; }
    // What happened and what the user can do, in plain words; empty when there is nothing to
    // add to the engine's own text.
    const QString& explanation() const { return m_explanation; }
    DataError explained(QString explanation) const;

    // "Error 8: attempt to write a readonly database", as the user sees it.
    QString message() const;

private:
    int m_number;
    QString m_description;
    QString m_explanation;
};
