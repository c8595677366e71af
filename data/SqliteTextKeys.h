#pragma once

#include "TextCollator.h"

#include <QString>

#include <functional>
#include <memory>

struct sqlite3;

// How the SQLite file engine compares and orders the people table's texts the way people read
// them. ICU sort keys of every row's Name, Age and Jop are kept in a table of their own beside
// the people table, with an index on the name keys, so that a search, a match by name and the
// name order are index lookups. Triggers in plain SQL note which rows another program changed,
// and those rows' keys are made again before the next statement. Nothing in the file names a
// function or collation that only this program has, so every other SQLite program can still read
// and write the people table.
//
// On a file that cannot be written the keys live in a temporary table, made again whenever
// another program has changed the file. Where neither is possible (a people table without
// rowids), the keys are computed in each statement instead: the same results, only slower.
class SqliteTextKeys
{
public:
    // The names statements use for the key functions registered on the connection.
    static constexpr const char* keyFunction = "people_key";
    static constexpr const char* orderKeyFunction = "people_order_key";
    static constexpr const char* equalFunction = "people_equal";
    static constexpr const char* keyTable = "People_Keys";

    // Registers the key functions on the connection. Throws DataError.
    SqliteTextKeys(sqlite3* connection, QString table);
    ~SqliteTextKeys();
    SqliteTextKeys(const SqliteTextKeys&) = delete;
    SqliteTextKeys& operator=(const SqliteTextKeys&) = delete;

    // Reports how far a long preparation has come, from 0 to 100.
    using Progress = std::function<void(int percent)>;
    // Makes the keys ready: takes those in the file when they are current, else makes them again
    // (once for a file made elsewhere; it takes a while on a large one). Throws DataError.
    void prepare(const Progress& progress = {});
    // Whether the keys are kept in a table that statements can use.
    bool keysAreKept() const { return m_mode != Mode::Computed; }
    // Brings the keys up to date with rows changed since the last call; cheap when none was.
    // Throws DataError.
    void bringUpToDate();

    // An SQL condition, over the people table's own columns and rowid, that the column equals
    // the bound value under the comparison rule.
    QString equalsCondition(const QString& column) const;
    // The table and column that hold the name order's key, joined on their row column; empty
    // when the keys are computed in each statement.
    QString orderKeyColumn() const;
    QString rowColumn() const;
    // The order key of a column computed in the statement itself.
    QString computedOrderKey(const QString& column) const;

    // Whether a trigger on the people table is one of those that note changed rows.
    bool isOwnTrigger(const QString& name, const QString& sql) const;

    const TextCollator& collator() const { return m_collator; }

private:
    enum class Mode { Computed, Kept, Temporary };
    enum class KeptKeys { Missing, OrderedForAnotherLocale, Current };

    void registerFunctions();
    bool keptKeysAreCurrent();
    KeptKeys keptKeys();
    void build(const QString& schema, bool withTriggers, const Progress& progress);
    bool manyRowsChanged();
    qint64 dataVersion() const;
    qint64 schemaVersion() const;
    QString rowidName() const;
    QString triggerSql(const QString& event) const;
    QString orderKeyExpression() const;

    sqlite3* m_connection;
    QString m_table;
    QString m_rowid;
    TextCollator m_collator;
    Mode m_mode = Mode::Computed;
    qint64 m_builtAtVersion = -1;
    qint64 m_schemaVersion = -1;
    bool m_prepared = false;
};
