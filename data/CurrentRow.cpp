/*
 * Hands out, replaces and patches the copy kept of the current row.
 */
#include "CurrentRow.h"

CurrentRecord CurrentRow::record(const QStringList& columns) const
{
    return CurrentRecord(m_row, m_values.rowid, columns, m_values.values);
}

int CurrentRow::makeCurrent(int row, const RecordRow& values)
{
    m_values = values;
    return std::exchange(m_row, row);
}

void CurrentRow::showValue(int column, const QVariant& value)
{
    // A column past the loaded values is ignored.
    if (column < m_values.values.size())
        m_values.values[column] = value;
}
