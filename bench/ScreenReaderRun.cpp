/*
 * Has a separate reader process time the program and the form floor on a copy of the prepared
 * file, then records the two medians as one figure. The reader is given both executables' paths
 * and names them again in its output, and those paths are the keys under which the medians are
 * found.
 */
#include "ScreenReaderRun.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "people_bench: %s\n", message.toLocal8Bit().constData());
    std::exit(3);
}

// The reader's "FIRST_CELL <median ms> <program>" lines, by program.
QHash<QString, double> readMedians(const QByteArray& output)
{
    QHash<QString, double> medians;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Other output of the reader is passed over. A path containing a space would make more
        // than three parts.
        if (parts.size() == 3 && parts.at(0) == "FIRST_CELL")
            medians.insert(QString::fromLocal8Bit(parts.at(2)), parts.at(1).toDouble());
    }
    return medians;
}

} // namespace

void measureScreenReaderFirstRow(int rows, const QString& preparedFile, int runs,
                                 QList<Figure>& figures)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("cannot create a temporary folder"));
    if (!QFile::copy(preparedFile, QDir(folder.path()).filePath(QStringLiteral("Simple.Mdb"))))
        fail(QStringLiteral("cannot copy %1").arg(preparedFile));
    const QString program = QStringLiteral(PEOPLE_PROGRAM);
    const QString floor = QStringLiteral(PEOPLE_FORM_FLOOR);
    QProcess reader;
    // The reader's errors appear on this process's standard error at once, while its standard
    // output stays captured for readMedians.
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(PEOPLE_SCREEN_READER_BUS),
                 {QStringLiteral(PEOPLE_FIRST_CELL_READER), QStringLiteral("--runs"),
                  QString::number(runs), QStringLiteral("--folder"), folder.path(), program,
                  floor});
    // Each start may take up to two minutes before the reader gives up on it.
    if (!reader.waitForFinished((runs + 1) * 2 * 125000) ||
        reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        // After a timeout the reader is still running and must be ended first. With 5 runs the
        // wait is 6 x 2 x 125,000 ms, or 25 minutes.
        reader.kill();
        reader.waitForFinished();
        fail(QStringLiteral("the screen reader's run on %1 rows failed").arg(rows));
    }
    const QHash<QString, double> medians = readMedians(reader.readAllStandardOutput());
    if (!medians.contains(program) || !medians.contains(floor))
        fail(QStringLiteral("the screen reader's run on %1 rows reported no first cell").arg(rows));
    // The file and blocking fields keep their defaults: "program" and not measured.
    figures.append(
        {rows, screenReaderFirstRowOperation, medians.value(program), medians.value(floor)});
    std::fprintf(stderr,
                 "  %7d rows  first row read by a screen reader %8.3f ms  form floor %8.3f ms\n",
                 rows, medians.value(program), medians.value(floor));
}
