#pragma once

#include <QString>
#include <QVariantList>

// What the record source shows: a table name or a SELECT statement, with the values of its bound
// parameters.
class View
{
public:
    View() = default;
    View(QString statement, QVariantList parameters = {});

    const QString& statement() const { return m_statement; }
    const QVariantList& parameters() const { return m_parameters; }

    bool operator==(const View&) const = default;

private:
    QString m_statement;
    QVariantList m_parameters;
};
