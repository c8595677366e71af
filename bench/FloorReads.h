#pragma once

#include <QtGlobal>

class Connection;
struct ProgramStatements;

// The least any grid must read after the data or the view changed: the row count of the view
// and one screenful of rows where the grid shows them, with the program's own statements for the
// view (ProgramStatements), on the floor's connection.
class FloorReads
{
public:
    static constexpr int screenful = 30;

    FloorReads(const Connection& floor, const ProgramStatements& sql, qint64 currentRowid)
        : m_floor(floor), m_sql(sql), m_currentRowid(currentRowid)
    {
    }

    // The file's own view from its first row.
    void countAndFirstScreen() const;
    // The file's own view around the current record.
    void countAndScreen() const;
    // After a change, the program's next statement first makes the changed rows' keys again.
    void keysCountAndScreen() const;
    // Search for the recurring name.
    void search() const;

private:
    const Connection& m_floor;
    const ProgramStatements& m_sql;
    qint64 m_currentRowid;
};
