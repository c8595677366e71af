#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariantList>

class QIODevice;

// Writes records as CSV (RFC 4180) in UTF-8, or as tab-separated text for a spreadsheet's paste:
// a field is quoted where it holds the separator, a quote (doubled) or a line break, lines end
// with CRLF. NULL (an invalid QVariant) is written as an empty field and empty text as "", so
// that reading the file back tells them apart. Written through a buffer of its own.
class CsvWriter
{
public:
    explicit CsvWriter(QIODevice& output, char separator = ',');
    // Writes what is still buffered.
    ~CsvWriter();
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    void writeHeader(const QStringList& names);
    void writeRecord(const QVariantList& values);
    // Records already written as this writer writes them, line ends included.
    void writeWritten(const char* data, qsizetype size);
    // Writes what is buffered; false, with the device's error string, when it could not.
    bool flush();
    QString errorString() const;
    // Whether a write has failed; nothing more is written then.
    bool failed() const { return m_failed; }

    // One record as the writer writes it, its line end included.
    static QByteArray record(const QVariantList& values, char separator = ',');

private:
    static void append(QByteArray& out, const QVariant& value, char separator);
    void flushWhenFull();

    QIODevice& m_output;
    char m_separator;
    QByteArray m_buffer;
    bool m_failed = false;
};
