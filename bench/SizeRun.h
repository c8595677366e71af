#pragma once

#include "FloorReads.h"
#include "PeopleData.h"
#include "SavedRow.h"

#include <QList>
#include <QString>

#include <memory>

class BenchWindow;
class Connection;
struct ProgramStatements;

// One table size's run in its process: the generated file copied into a fresh folder as
// Simple.Mdb for the window and as floor.db for the floor, and what every measurement on them
// shares: the window, the floor's connection and the program's statements, the row the commands
// act on, the states each operation starts from, and the report of each figure.
class SizeRun
{
public:
    static inline const QString programFile = QStringLiteral("Simple.Mdb");
    static inline const QString floorFile = QStringLiteral("floor.db");

    SizeRun(int rows, const QString& generatedFile, int repetitions, bool elsewhere);
    ~SizeRun();
    SizeRun(const SizeRun&) = delete;
    SizeRun& operator=(const SizeRun&) = delete;

    int run();

    int rows() const { return m_rows; }
    int repetitions() const { return m_repetitions; }
    // The row the commands act on: the middle "Dana Whitfield" row, and what it holds.
    int current() const { return m_current; }
    qint64 currentRowid() const { return m_currentRowid; }
    const PeopleData::Person& person() const { return m_person; }

    BenchWindow& window() { return *m_window; }
    // Opens the window over Simple.Mdb as it is, and closes it.
    void openWindow();
    void closeWindow();
    // A window over a fresh copy of the generated file.
    void freshWindow();
    void copyGenerated(const QString& to) const;

    const Connection& floor() const { return *m_floor; }
    const ProgramStatements& sql() const { return *m_sql; }
    const FloorReads& floorReads() const { return *m_floorReads; }
    // Another connection to Simple.Mdb, that puts back what an operation changed.
    const Connection& restore() const { return *m_restore; }
    // The five rows named "Dana Whitfield", as generated.
    const QList<SavedRow>& namedRows() const { return m_namedRows; }

    // The state every command starts from: the file's own view (as at start-up) with the middle
    // "Dana Whitfield" row current and in sight.
    void toBaseline();
    // The name order just read again, with nothing of it cached, at its first row, once the
    // record set has the marks of its positions (read once after the view is first shown).
    void toSortedTop();

    // Whether the operation is measured in this run.
    bool wants(const QString& operation) const;
    // Writes the figure for the parent, after checking that the window reported no error.
    void report(const QString& operation, double windowMs, double floorMs);
    // A repaint of the grid as it is, with nothing changed: the median of a few.
    double repaintMs() const;

private:
    void openFloor();
    void checkNoErrors(const QString& operation);
    void measureMemory();
    void measureFirstOpens();
    void measureFirstOpensWithKeys();
    void checkWindowKeysMatchTheFloor();
    void measureOperations();
    void startOperations();

    int m_rows;
    QString m_generated;
    int m_repetitions;
    // A file made elsewhere: timed are its one-time preparation and the commands on it after.
    bool m_elsewhere;
    int m_current;
    qint64 m_currentRowid;
    PeopleData::Person m_person;
    std::unique_ptr<BenchWindow> m_window;
    std::unique_ptr<ProgramStatements> m_sql;
    std::unique_ptr<Connection> m_floor;
    std::unique_ptr<FloorReads> m_floorReads;
    std::unique_ptr<Connection> m_restore;
    QList<SavedRow> m_namedRows;
    QList<QString> m_errors;
};
