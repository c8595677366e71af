#pragma once

#include "Report.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

class PostgresServer;

// The list written to a CSV file and read back in by the people executable (--export and
// --import), each run a process of its own timed from its start until it has ended, beside the
// engine's own tool doing the same work: sqlite3's .mode csv and .import on a file, psql's \copy
// on a server. The import reads the file the program's export wrote, into a new file or an
// emptied table each time.
class CsvTimings
{
public:
    explicit CsvTimings(int repetitions);

    // On copies of a file of the program's with that many rows.
    QList<Figure> onFile(int rows, const QString& peopleFile);
    // On a new database of the server whose people table of that many rows another program made.
    QList<Figure> onServer(PostgresServer& server, int rows);

    static inline const QString exportOperation = QStringLiteral("CSV export");
    static inline const QString importOperation = QStringLiteral("CSV import");

private:
    QString pathOf(const char* name) const;
    Figure fileExport(int rows, const QString& peopleFile);
    Figure fileImport(int rows);
    Figure serverExport(int rows, const QString& conninfo);
    Figure serverImport(PostgresServer& server, const QString& database, int rows);

    QTemporaryDir m_folder;
    int m_repetitions;
};
