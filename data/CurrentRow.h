#pragma once

#include "CurrentRecord.h"
#include "PageCache.h"

#include <utility>

// The current record of the rows shown: the row it is at and a copy of its values as loaded;
// the row the user picked last while its page was still on its way, which becomes current when
// it arrives; and the row the grid shows at its top, which a reload finds again.
class CurrentRow
{
public:
    // -1 when there is no current record.
    int row() const { return m_row; }
    const RecordRow& values() const { return m_values; }
    // The current record as a value, with the view's columns.
    CurrentRecord record(const QStringList& columns) const;
    // Makes the row current with its values (-1 and no values for none); gives the row that was
    // current before.
    int makeCurrent(int row, const RecordRow& values);
    // The two halves of makeCurrent, for a change of the rows shown that takes the values
    // before it tells the grid, and moves the row while it does.
    void setValues(const RecordRow& values) { m_values = values; }
    void setRow(int row) { m_row = row; }
    // Shows a value written to the current record's column, as the grid shows it.
    void showValue(int column, const QVariant& value);

    // -1 when no row is waiting for its page.
    int picked() const { return m_picked; }
    void pick(int row) { m_picked = row; }
    // The row picked, no longer waiting.
    int takePicked() { return std::exchange(m_picked, -1); }

    int anchor() const { return m_anchor; }
    void setAnchor(int row) { m_anchor = row; }

private:
    int m_row = -1;
    RecordRow m_values;
    int m_picked = -1;
    int m_anchor = -1;
};
