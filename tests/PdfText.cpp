#include "PdfText.h"

#include <QProcess>

namespace {
// Generous: a loaded machine may take its time over a long file.
constexpr int readingLimitMs = 120000;
} // namespace

QString textOfPdf(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!process.waitForFinished(readingLimitMs) || process.exitCode() != 0)
        return QStringLiteral("(pdftotext failed: %1)")
            .arg(QString::fromUtf8(process.readAllStandardError()) + process.errorString());
    return QString::fromUtf8(process.readAllStandardOutput());
}
