#pragma once

#include "Change.h"
#include "CsvReader.h"

#include <QStringList>

#include <functional>

class Database;
class QIODevice;

// Adds the rows of a CSV file to the people table, all in one transaction or none. The columns are
// matched by a header line that names Name, Age and Jop in any order and letter case (a column it
// leaves out is NULL), or taken as Name, Age, Jop when the first line is not such a header. Every
// value reaches the database as a bound parameter. The file is read as the rows go in, so that a
// file of any size takes little memory.
class CsvImport
{
public:
    // How far the import has come, in bytes of the file; false to stop it, which imports nothing.
    using Progress = std::function<bool(qint64 bytesRead)>;

    // What the file's start says: the separator, the header, which table column each of the
    // file's columns goes to, and the first rows as they would be imported.
    struct Preview
    {
        char separator = ',';
        bool hasHeader = false;
        // For each of the table's columns (Name, Age, Jop), the file's column it is read from,
        // -1 for none.
        QList<int> sources;
        QList<QVariantList> rows;
    };

    // The table's columns, as the header names them and the rows are added.
    static const QStringList& columns();

    // Reads the header and up to rowCount rows. Throws CsvReader::Failure.
    static Preview preview(QIODevice& input, int rowCount);
    // Adds every row, as one change that can be undone while the database keeps its changes; the
    // change, with the number of rows added. Throws CsvReader::Failure for a file that is not CSV
    // as it is read here, DataError when the database refuses, or the cancelled error when
    // progress said stop; in each case nothing was added.
    static Change run(const Database& database, QIODevice& input, const Progress& progress = {});

private:
    struct Layout
    {
        bool hasHeader = false;
        QList<int> sources;
    };
    static Layout layoutOf(const QVariantList& firstRecord);
    // The record's values in the table's column order. Throws CsvReader::Failure for a record
    // with more fields than the file has columns.
    static QVariantList valuesOf(const QVariantList& record, const Layout& layout,
                                 const CsvReader& reader);
};
