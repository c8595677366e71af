/*
 * Reads a row count and one screenful of rows with the view's own statements; the variants differ
 * in where the screenful starts, and one brings the keys up to date before it reads.
 */
#include "FloorReads.h"

#include "PeopleData.h"
#include "ProgramStatements.h"
#include "Sqlite.h"

void FloorReads::countAndFirstScreen() const
{
    m_floor.read(m_sql.table.count);
    m_floor.read(m_sql.table.page, {screenful, 0});
}

void FloorReads::countAndScreen() const
{
    m_floor.read(m_sql.table.count);
    m_floor.read(m_sql.table.pageFromRowid, {m_currentRowid, screenful});
}

void FloorReads::keysCountAndScreen() const
{
    m_floor.bringKeysUpToDate(m_sql);
    countAndScreen();
}

void FloorReads::search() const
{
    m_floor.read(m_sql.search.count, {PeopleData::recurringName});
    m_floor.read(m_sql.search.page, {PeopleData::recurringName, screenful, 0});
}
