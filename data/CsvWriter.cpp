/*
 * Formats values as CSV records in UTF-8 and gathers them in a buffer that goes to the device in
 * large pieces. Header and records are formatted by append(), while writeWritten takes bytes that
 * are CSV already; each way in ends with flushWhenFull(). A failed write is remembered, not
 * thrown, so a caller learns of it by asking, and the last rows reach the device only with a final
 * flush().
 */
#include "CsvWriter.h"

#include <QIODevice>
#include <QStringEncoder>

namespace {

constexpr qsizetype flushBytes = 256 * 1024;

bool needsQuotes(const QByteArray& text, char separator)
{
    for (const char byte : text) {
        if (byte == separator || byte == '"' || byte == '\n' || byte == '\r')
            return true;
    }
    // Empty text is quoted to tell it from NULL, which append() writes as nothing; CsvReader makes
    // the same distinction.
    return text.isEmpty();
}

// The same test on text before it is encoded: what it looks for is ASCII, which UTF-16 and
// UTF-8 spell alike.
bool needsQuotes(QStringView text, char separator)
{
    for (const QChar character : text) {
        const char16_t unit = character.unicode();
        if (unit == char16_t(separator) || unit == u'"' || unit == u'\n' || unit == u'\r')
            return true;
    }
    return text.isEmpty();
}

// Appends the text in UTF-8, encoded straight into the output's memory.
void appendUtf8(QByteArray& out, QStringView text)
{
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const qsizetype before = out.size();
    // requiredSpace is an upper bound, so the array grows to it and is then cut back to the bytes
    // really written.
    out.resize(before + encoder.requiredSpace(text.size()));
    char* end = encoder.appendToBuffer(out.data() + before, text);
    out.resize(end - out.constData());
}

void appendQuoted(QByteArray& out, QStringView text)
{
    out.append('"');
    qsizetype from = 0;
    for (qsizetype quote = text.indexOf(u'"'); quote >= 0; quote = text.indexOf(u'"', from)) {
        // Each piece ends with the quote found, and the one appended after it doubles it: a"b goes
        // out as "a""b".
        appendUtf8(out, text.sliced(from, quote + 1 - from));
        out.append('"');
        from = quote + 1;
    }
    appendUtf8(out, text.sliced(from));
    out.append('"');
}

} // namespace

CsvWriter::CsvWriter(QIODevice& output, char separator) : m_output(output), m_separator(separator)
{
    // The size is tested only after bytes are added, so the buffer can pass flushBytes; the extra
    // room takes a record of up to 4096 bytes without growing.
    m_buffer.reserve(flushBytes + 4096);
}

CsvWriter::~CsvWriter()
{
    // A failure here reaches nobody, so callers who must know of it flush and check before this.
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

void CsvWriter::writeWritten(const char* data, qsizetype size)
{
    m_buffer.append(data, size);
    flushWhenFull();
}

// Gives the bytes writeRecord would add, line end included, without touching a buffer or a device.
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
    // Text, as most values are, goes from its UTF-16 to the output without a copy in between.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (needsQuotes(text, separator))
            appendQuoted(out, text);
        else
            appendUtf8(out, text);
        return;
    }
    // A byte array goes out as its own bytes, not encoded again; other types go through their text
    // form.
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
    // Records are not split by the limit itself: the whole buffer goes out once it holds 256 KiB
    // or more.
    if (m_buffer.size() >= flushBytes)
        flush();
}

bool CsvWriter::flush()
{
    // After a failure nothing more is sent, since later rows would follow a gap.
    if (m_failed)
        return false;
    // A write that takes only part of the buffer counts as failed too, because the rest is not
    // tried again.
    if (!m_buffer.isEmpty() && m_output.write(m_buffer) != m_buffer.size())
        m_failed = true;
    m_buffer.clear();
    return !m_failed;
}

QString CsvWriter::errorString() const
{
    return m_output.errorString();
}
