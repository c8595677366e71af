#include "CsvWriter.h"

#include <QIODevice>

namespace {

constexpr qsizetype flushBytes = 256 * 1024;

bool needsQuotes(const QByteArray& text, char separator)
{
    for (const char byte : text) {
        if (byte == separator || byte == '"' || byte == '\n' || byte == '\r')
            return true;
    }
    return text.isEmpty();
}

} // namespace

CsvWriter::CsvWriter(QIODevice& output, char separator) : m_output(output), m_separator(separator)
{
    m_buffer.reserve(flushBytes + 4096);
}

CsvWriter::~CsvWriter()
{
    flush();
}

void CsvWriter::writeHeader(const QStringList& names)
{
    QVariantList values;
    for (const QString& name : names)
        values.append(name);
    writeRecord(values);
}

void CsvWriter::writeRecord(const QVariantList& values)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            m_buffer.append(m_separator);
        append(m_buffer, values.at(i), m_separator);
    }
    m_buffer.append("\r\n", 2);
    flushWhenFull();
}

QByteArray CsvWriter::record(const QVariantList& values, char separator)
{
    QByteArray out;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0)
            out.append(separator);
        append(out, values.at(i), separator);
    }
    out.append("\r\n", 2);
    return out;
}

void CsvWriter::append(QByteArray& out, const QVariant& value, char separator)
{
    if (!value.isValid())
        return;
    const QByteArray text =
        value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
    if (!needsQuotes(text, separator)) {
        out.append(text);
        return;
    }
    out.append('"');
    for (const char byte : text) {
        if (byte == '"')
            out.append('"');
        out.append(byte);
    }
    out.append('"');
}

void CsvWriter::flushWhenFull()
{
    if (m_buffer.size() >= flushBytes)
        flush();
}

bool CsvWriter::flush()
{
    if (m_failed)
        return false;
    if (!m_buffer.isEmpty() && m_output.write(m_buffer) != m_buffer.size())
        m_failed = true;
    m_buffer.clear();
    return !m_failed;
}

QString CsvWriter::errorString() const
{
    return m_output.errorString();
}
