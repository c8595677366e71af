#pragma once

#include <QList>
#include <QString>

// One timed operation at one table size: the window's median and the floor's median.
struct Figure
{
    int rows = 0;
    QString operation;
    double medianMs = 0;
    double floorMs = -1; // negative: no floor, shown for reference only
    // Who made the file: "program", or "elsewhere" for a file without the program's keys.
    QString file = QStringLiteral("program");
    // The longest time the window's thread went without handling its events during the
    // window's runs; negative when not measured.
    double blockedMs = -1;
};

// The peak resident memory (VmHWM) of one size's process at points of its run, and the times of
// the first open and first Ctrl+End in that process.
struct MemoryFigure
{
    int rows = 0;
    qint64 startKb = 0;
    qint64 openKb = 0;
    qint64 ctrlEndKb = 0;
    qint64 endKb = 0;
    double firstOpenMs = 0;
    double firstCtrlEndMs = 0;
};

// The idle window's processor time, whose figure is a percentage of one core rather than ms.
inline const QString idleCpuOperation = QStringLiteral("live, idle CPU over 10 s");

// The lines a size's process writes to its standard output, and the parent reads back.
QString figureLine(const Figure& figure);
QString memoryLine(const MemoryFigure& memory);
// Parses one line into the matching list; other lines are ignored.
void parseLine(const QString& line, QList<Figure>& figures, QList<MemoryFigure>& memory);

// Prints the table, the memory per size and how each figure compares with its target.
void printReport(const QList<Figure>& figures, const QList<MemoryFigure>& memory);
