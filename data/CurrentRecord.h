#pragma once

#include "DataError.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

// One value of the current record, as it was loaded.
class Field
{
public:
    Field(QString name, QVariant value) : m_name(std::move(name)), m_value(std::move(value)) {}
    const QString& Name() const { return m_name; }
    // The value; an invalid QVariant for NULL.
    const QVariant& Value() const { return m_value; }

private:
    QString m_name;
    QVariant m_value;
};

// The current record as a value: where it was in its view, the row's identity and its values
// as shown. A command takes it when its button is pressed and acts on it alone, whatever the
// grid shows by the time the command runs.
class CurrentRecord
{
public:
    CurrentRecord() = default;
    CurrentRecord(int position, QVariant rowid, QStringList columns, QVariantList values)
        : m_position(position), m_rowid(std::move(rowid)), m_columns(std::move(columns)),
          m_values(std::move(values))
    {
    }

    // -1 when there is no current record, otherwise its 0-based position in the view.
    int AbsolutePosition() const { return m_position; }
    const QVariant& rowid() const { return m_rowid; }
    // A column by name (letter case ignored). Throws DataError.
    Field Fields(const QString& name) const
    {
        if (m_position < 0)
            throw DataError(0, QStringLiteral("There is no current record."));
        qsizetype column = m_columns.size() - 1;
        while (column >= 0 && m_columns.at(column).compare(name, Qt::CaseInsensitive) != 0)
            --column;
        if (column < 0 || column >= m_values.size())
            throw DataError(1, QStringLiteral("no such column: %1").arg(name));
        return Field(m_columns.at(column), m_values.at(column));
    }

private:
    int m_position = -1;
    QVariant m_rowid;
    QStringList m_columns;
    QVariantList m_values;
};
