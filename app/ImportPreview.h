#pragma once

#include "CsvImport.h"

#include <QDialog>

// What an import of a CSV file would do, before it is done: the separator found, whether the first
// line is a header, which of the file's columns goes to Name, Age and Jop, and the first rows as
// they would be added. Import starts the import; Cancel leaves the table as it is.
class ImportPreview : public QDialog
{
    Q_OBJECT

public:
    // How many of the file's rows are shown.
    static constexpr int shownRows = 5;

    ImportPreview(const QString& fileName, const CsvImport::Preview& preview, QWidget* parent);
};
