#pragma once

#include <QString>

// The text pdftotext reads from a PDF file, page after page, in its layout; a line saying why
// when it cannot be read.
QString textOfPdf(const QString& path);
