#include "CachedPeopleFile.h"

#include "PeopleData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace CachedPeopleFile {

namespace {

// Made again when the generated rows or names change, or what the program keeps beside them,
// so that a file of an older run is not taken for one of this one.
constexpr int generation = 4;

QString keptPath(int rows)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/people-bench");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "people_bench: cannot make %s\n", folder.toLocal8Bit().constData());
        std::exit(2);
    }
    return QStringLiteral("%1/people-%2-v%3.db").arg(folder).arg(rows).arg(generation);
}

} // namespace

void copyTo(const QString& path, int rows)
{
    const QString kept = keptPath(rows);
    if (!QFile::exists(kept)) {
        // Made under another name and renamed when done, so that an interrupted run leaves no
        // half-made file to be taken for a whole one.
        const QString making = kept + QStringLiteral(".making");
        QElapsedTimer timer;
        timer.start();
        PeopleData::generate(making, rows);
        if (!QFile::rename(making, kept)) {
            std::fprintf(stderr, "people_bench: cannot keep %s\n", kept.toLocal8Bit().constData());
            std::exit(2);
        }
        std::fprintf(stderr, "generated %d rows with the program's keys in %.1f s, kept as %s\n",
                     rows, double(timer.elapsed()) / 1e3, kept.toLocal8Bit().constData());
    }
    QFile::remove(path);
    if (!copyToDisk(kept, path)) {
        std::fprintf(stderr, "people_bench: cannot copy %s\n", kept.toLocal8Bit().constData());
        std::exit(2);
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

bool copyToDisk(const QString& from, const QString& to)
{
    if (!QFile::copy(from, to))
        return false;
    QFile copy(to);
    if (!copy.open(QIODevice::ReadWrite))
        return false;
    return ::fsync(copy.handle()) == 0;
}

} // namespace CachedPeopleFile
