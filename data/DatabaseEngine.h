#pragma once

#include "Change.h"
#include "DataError.h"
#include "RowChanges.h"
#include "SqliteTextKeys.h"
#include "ViewQuery.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

// The rows a read statement produced, read to the end, with the names of its columns.
struct QueryResult
{
    QStringList columns;
    QList<QVariantList> rows;
};

// What one database engine does its own way, behind the open database: how it runs statements,
// reaches a row, compares texts, notices other connections' commits and words its errors. A
// view's statements come in the engine's own SQL, placeholders and comparisons included, written
// by the dialect that shapeOf() hands out. A change of the people table comes as a value, for
// which the engine writes its own statements. Either is run as it comes. A statement written
// elsewhere (a user's own SELECT, another program's) is run as it stands, its values marked with
// "?" as in SQLite.
class DatabaseEngine
{
public:
    // The error number of a statement the user cancelled while it waited.
    static constexpr int cancelledCode = 9;

    virtual ~DatabaseEngine() = default;
    DatabaseEngine() = default;
    DatabaseEngine(const DatabaseEngine&) = delete;
    DatabaseEngine& operator=(const DatabaseEngine&) = delete;

    // Where the data is, for messages: the file's path, or the server's database in words.
    virtual QString place() const = 0;
    // The local file whose changes are worth watching for; empty for a server.
    virtual QString watchedFile() const = 0;
    virtual bool isReadOnly() const = 0;

    // The people table, whose texts are compared and ordered the way people read them and whose
    // changes are told apart. A server's engine also creates it, and what it needs beside it.
    virtual void trackChangesTo(const QString& table) = 0;
    // Makes the people table, empty, when it is not there; a server's engine made it already.
    virtual void makeTableIfMissing(const QString& /*table*/) {}
    virtual void prepareTextKeys(const SqliteTextKeys::Progress& progress) = 0;
    virtual const SqliteTextKeys* textKeys() const { return nullptr; }
    // What a view over the table needs to know of it, with the dialect that writes the view's
    // conditions and order as they run now.
    virtual TableShape shapeOf(const QString& table) = 0;
    virtual bool reportsEveryChangeOf(const QString& table) = 0;

    virtual DataError explained(const DataError& error) const = 0;

    // Columns the engine keeps in the people table for itself, which no view shows.
    virtual QStringList hiddenColumns() const { return {}; }
    // A column's name as the program spells it: an engine that folds unquoted names gives back
    // the people table's columns in lower case.
    virtual QString shownName(const QString& column) const { return column; }

    // Runs one action statement, committed when it returns; the rows it changed. Throws
    // DataError.
    virtual int execute(const QString& statement, const QVariantList& parameters) = 0;
    // Runs one action statement once for every set of values next gives, until it gives none, in
    // the caller's transaction; the rows changed in all. An engine that can prepares it once.
    // Throws DataError, and whatever next throws.
    using NextValues = std::function<bool(QVariantList& values)>;
    virtual qint64 executeEach(const QString& statement, const NextValues& next)
    {
        qint64 changed = 0;
        QVariantList values;
        while (next(values))
            changed += execute(statement, values);
        return changed;
    }
    // Runs a read statement and reads it to the end. Throws DataError.
    virtual QueryResult select(const QString& statement, const QVariantList& parameters) = 0;

    // Streams the rows of a read statement that binds no values as CSV (RFC 4180, UTF-8, a comma,
    // CRLF line ends, a field quoted where it holds a comma, a quote or a line break, empty text
    // as "" and NULL as nothing): just as CsvWriter writes the values select() reads, without
    // them ever being read one by one. Tells the columns' names first; writes the rows a run of
    // bytes at a time; after every few thousand rows, progress says how many, and false stops
    // with the cancelled error. Nothing, with nothing told or written, where the engine cannot
    // stream these rows so: the caller reads them itself then. Throws DataError, and whatever
    // the callbacks throw.
    using ColumnNames = std::function<void(const QStringList& names)>;
    using Bytes = std::function<void(const char* data, qsizetype size)>;
    using RowsDone = std::function<bool(qint64 rows)>;
    virtual std::optional<qint64> copyAsCsv(const QString& /*statement*/,
                                            const ColumnNames& /*columns*/, const Bytes& /*write*/,
                                            const RowsDone& /*progress*/)
    {
        return std::nullopt;
    }

    // Runs a change of the people table in one transaction of its own, committed when it
    // returns, and tells what it did. Given a number above 0, it also keeps, in the connection's
    // temporary tables under that number, the identities of the rows it touched and their values
    // from before (for an Insert, the new row), for revert() and reapply(). Throws DataError.
    virtual Change apply(const Change& change, int keep) = 0;
    // The statement that makes the change, for a match value that is not NULL: for a client of
    // its own, such as the benchmark's floor.
    virtual QString statementOf(const Change& change) = 0;
    // Keeps under the number, as apply() keeps an Insert's row, the rows the caller's open
    // transaction has inserted into the people table, the last of which its last statement
    // inserted; rows is how many. Whether it kept them: a table whose rows have no identity
    // keeps nothing. Throws DataError.
    virtual bool keepInserted(qint64 /*rows*/, int /*keep*/) { return false; }
    // Puts back what the changes did, the last one first, from what apply() kept for them, in one
    // transaction: the rows they deleted come back with their identities and values, the rows
    // they changed get their old values, the rows they added go. Should any of those rows no
    // longer be as the changes left it, nothing is done and a DataError with number 0 names the
    // first such row. Throws DataError.
    virtual void revert(const QList<Change>& changes) = 0;
    // Makes the changes again on the same rows, in order, after a revert(), with the same
    // refusal.
    virtual void reapply(const QList<Change>& changes) = 0;
    // Drops what apply() kept under the number.
    virtual void forget(int kept) = 0;
    // Whether what apply() kept is still there: a server's session lost with its connection takes
    // its temporary tables with it.
    virtual bool stillKeeps(int kept) = 0;

    // A counter of other connections' commits, read now; and read without waiting for anything,
    // nothing when that cannot be known right now. Throws DataError.
    virtual qint64 othersCommits() = 0;
    virtual std::optional<qint64> othersCommitsNow() = 0;
    // The number of rows of the tracked table when the engine knows it without counting them
    // all, or counts them itself to go on knowing it; nothing when a count of the table must
    // tell. Throws DataError.
    virtual std::optional<qint64> trackedRowCount() { return std::nullopt; }
    // The state of the tracked table now, when the engine knows every row's key in it and keeps
    // track of what changes from it; nothing otherwise. Throws DataError.
    virtual std::optional<RowChanges::State> rowState() { return std::nullopt; }
    // The rows changed since that state, up to the state now, when the engine knows them
    // exactly; nothing when it does not. Throws DataError.
    virtual std::optional<RowChanges> rowChangesSince(const RowChanges::State& /*state*/)
    {
        return std::nullopt;
    }
    // Goes on, for about the given time, with the upkeep that is left to be done while nothing
    // else runs, without waiting for any lock, and stops at its next pause once othersWait()
    // tells that other work waits for it; whether some of it is still left. Throws DataError.
    using OthersWait = std::function<bool()>;
    virtual bool keepUp(int /*milliseconds*/, const OthersWait& /*othersWait*/) { return false; }
    // A failure of that upkeep, or of the upkeep before a read, that the read did without: once
    // for as long as it lasts, then nothing until another.
    virtual std::optional<DataError> takeUpkeepFailure() { return std::nullopt; }
    // What there is to say of the connection since the last call, in words: that it was lost
    // and is being made again in the background, or that it is back. Once for each.
    virtual std::optional<QString> takeConnectionNews() { return std::nullopt; }
    // How long statements wait for others' locks, from now on.
    virtual void setBusyTimeout(int milliseconds) = 0;
    virtual int busyTimeout() const = 0;

    // From any thread: ends the statement running or waiting now, and every one after it until
    // resumeAfterCancel(); each fails with cancelledCode.
    virtual void cancel() {}
    virtual void resumeAfterCancel() {}
    // From any thread: whether the statement running now waits for another program's lock.
    virtual bool isWaitingForLock() const { return false; }

    // What a statement the user cancelled fails with, whatever the engine says of it.
    static DataError cancelledError()
    {
        return DataError(cancelledCode, QStringLiteral("cancelled while waiting"))
            .explained(
                QObject::tr("Cancelled. What was saved before stays; nothing else was changed."));
    }

protected:
    // Why a statement given another number of values than it has placeholders is not run: a
    // missing value would silently be NULL, an extra one lost.
    static QString valueCountMismatch(qsizetype placeholders, qsizetype values,
                                      const QString& statement)
    {
        return QStringLiteral("The statement has %1 placeholders but was given %2 values, so it "
                              "was not run: %3")
            .arg(placeholders)
            .arg(values)
            .arg(statement);
    }
};
