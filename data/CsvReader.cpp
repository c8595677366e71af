/*
 * Splits delimited text into fields by bytes and decodes each field once it is whole; this works
 * because separators, quotes and line ends are ASCII, which does not occur inside a longer UTF-8
 * character. The constructor chooses the separator and fills the stop tables, then next() builds
 * one record, sending each field to readQuoted or readUnquoted by its first byte. Both draw on one
 * chunk buffer: peek() refills it when it is used up, take() passes one byte, and takeUntil()
 * passes a run of plain ones.
 */
#include "CsvReader.h"

#include <QIODevice>
#include <QObject>
#include <QStringDecoder>

namespace {

constexpr qint64 chunkBytes = 64 * 1024;
// How much of the file's start is looked at to find the separator its first line uses.
constexpr qint64 firstLineBytes = 1024 * 1024;

constexpr bool startsACharacter(char byte)
{
    // UTF-8 continuation bytes are 10xxxxxx: every other byte starts a character.
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

qint64 charactersIn(const char* begin, const char* end)
{
    // Counting first bytes only makes a two-byte character one column, and one split between two
    // buffers is still counted once.
    qint64 characters = 0;
    for (const char* byte = begin; byte != end; ++byte)
        characters += startsACharacter(*byte);
    return characters;
}

bool isAscii(const QByteArray& bytes)
{
    for (const char byte : bytes) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

QString CsvReader::Failure::message() const
{
    return QObject::tr("line %1, column %2: %3").arg(line).arg(column).arg(reason);
}

CsvReader::CsvReader(QIODevice& input) : m_input(input)
{
    skipByteOrderMark();
    chooseSeparator();
}

void CsvReader::skipByteOrderMark()
{
    // With the mark left in, a quoted first field would not begin with its quote and would be
    // refused.
    if (m_input.peek(3) == QByteArrayLiteral("\xEF\xBB\xBF"))
        m_input.skip(3);
}

void CsvReader::chooseSeparator()
{
    // Counted outside quotes only: a name such as "Smith, Ann" does not make the comma the
    // separator of a file that uses semicolons.
    const QByteArray start = m_input.peek(firstLineBytes);
    int commas = 0;
    int semicolons = 0;
    int tabs = 0;
    bool quoted = false;
    for (const char byte : start) {
        // A doubled quote switches the state twice and so leaves it as it was.
        if (byte == '"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (byte == '\n' || byte == '\r')
            break;
        else if (byte == ',')
            ++commas;
        else if (byte == ';')
            ++semicolons;
        else if (byte == '\t')
            ++tabs;
    }
    // The comma wins a tie with either of the others, and the semicolon wins one with the tab: two
    // semicolons, two tabs and no comma give the semicolon.
    if (semicolons > commas && semicolons >= tabs)
        m_separator = ';';
    else if (tabs > commas && tabs > semicolons)
        m_separator = '\t';
    // Filled only now because the unquoted stops include the separator chosen above. Inside quotes
    // it is plain text.
    for (const char byte : {m_separator, '\r', '\n', '"', '\0'})
        m_unquotedStops[static_cast<unsigned char>(byte)] = true;
    for (const char byte : {'\r', '\n', '"', '\0'})
        m_quotedStops[static_cast<unsigned char>(byte)] = true;
}

bool CsvReader::refill()
{
    // Adding the position before it is reset keeps bytesRead() unchanged by a refill. The old
    // bytes are overwritten, so all of them must have been taken.
    m_consumed += m_position;
    m_position = 0;
    m_buffer.resize(chunkBytes);
    const qint64 got = m_input.read(m_buffer.data(), chunkBytes);
    if (got < 0) {
        m_buffer.clear();
        fail(QObject::tr("the file could not be read: %1").arg(m_input.errorString()));
    }
    m_buffer.resize(got);
    return got > 0;
}

int CsvReader::peek()
{
    // At the end of the file the buffer stays empty, so further calls try the device again and
    // return -1 again.
    if (m_position == m_buffer.size() && !refill())
        return -1;
    return static_cast<unsigned char>(m_buffer.at(m_position));
}

// Needs a byte in the buffer, so a peek() that did not return -1 comes first. A CR counts as an
// ordinary character here; the callers set line and column once they know whether an LF follows.
void CsvReader::take()
{
    const char byte = m_buffer.at(m_position++);
    if (byte == '\n') {
        ++m_line;
        m_column = 1;
    } else if (startsACharacter(byte)) {
        ++m_column;
    }
}

bool CsvReader::takeLineEnd()
{
    const int byte = peek();
    if (byte == '\n') {
        take();
        return true;
    }
    if (byte != '\r')
        return false;
    take();
    // This peek() may refill the buffer, so a CRLF split between two chunks is still one line end.
    if (peek() == '\n') {
        take();
    } else {
        // A CR alone ends the line too.
        ++m_line;
        m_column = 1;
    }
    return true;
}

// The callers deal with every stop byte before they call this, so it takes at least one byte and
// their loops move on. A run that goes past the buffer is taken in several calls.
void CsvReader::takeUntil(const StopBytes& stops, QByteArray& bytes)
{
    const char* begin = m_buffer.constData() + m_position;
    const char* end = m_buffer.constData() + m_buffer.size();
    const char* stop = begin;
    while (stop != end && !stops[static_cast<unsigned char>(*stop)])
        ++stop;
    bytes.append(begin, stop - begin);
    m_column += charactersIn(begin, stop);
    m_position += stop - begin;
}

void CsvReader::readQuoted(QByteArray& bytes)
{
    // An unclosed quote is noticed only at the end of the file, so the place where the field began
    // is kept for the message.
    const qint64 line = m_line;
    const qint64 column = m_column;
    take();
    for (;;) {
        const int byte = peek();
        if (byte < 0)
            fail(line, column, QObject::tr("the quoted field that starts here is not closed"));
        if (byte == 0)
            fail(QObject::tr("the file is not text (it holds a zero byte)"));
        if (byte == '"') {
            take();
            // The byte after a quote decides: another quote is text, so "a""b" reads as a"b, while
            // anything else, the end of the file included, closes the field.
            if (peek() != '"')
                return;
            bytes.append('"');
            take();
        } else if (byte == '\r') {
            // A line break inside the field is kept as it is; a CR alone still starts a line.
            take();
            bytes.append('\r');
            // An LF after the CR is left for the next round, whose take() counts the line, so a
            // CRLF counts once.
            if (peek() != '\n') {
                ++m_line;
                m_column = 1;
            }
        } else if (byte == '\n') {
            bytes.append('\n');
            take();
        } else {
            takeUntil(m_quotedStops, bytes);
        }
    }
}

void CsvReader::readUnquoted(QByteArray& bytes)
{
    for (;;) {
        const int byte = peek();
        if (byte < 0 || byte == m_separator || byte == '\n' || byte == '\r')
            return;
        // A quote at the field's start goes to readQuoted instead, so this one follows other text,
        // as in 5"3.
        if (byte == '"')
            fail(QObject::tr("a quote inside a field must be doubled, and the field quoted"));
        if (byte == 0)
            fail(QObject::tr("the file is not text (it holds a zero byte)"));
        takeUntil(m_unquotedStops, bytes);
    }
}

QString CsvReader::decoded(const QByteArray& bytes, qint64 line, qint64 column) const
{
    // Most fields are ASCII, which is UTF-8 as it stands.
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        fail(line, column, QObject::tr("the file is not UTF-8 text"));
    return text;
}

bool CsvReader::next(QVariantList& fields)
{
    for (;;) {
        fields.clear();
        m_fieldStarts.clear();
        // Checked before a record begins, so a line end that closes the file adds no further
        // record.
        if (peek() < 0)
            return false;
        m_recordLine = m_line;
        // Stays true only for a line whose single field is empty and unquoted. A line of one
        // comma, when that is the separator, is a record of two NULLs, and a line of "" is one
        // empty text.
        bool empty = true;
        for (;;) {
            // Kept because the reader is already past the field when decoded() finds bytes that
            // are not UTF-8.
            const qint64 line = m_line;
            const qint64 column = m_column;
            m_fieldStarts.append({line, column});
            QByteArray& bytes = m_field;
            // resize(0) keeps the memory for the next field, where clear() would give it up.
            bytes.resize(0);
            bool quoted = false;
            if (peek() == '"') {
                quoted = true;
                readQuoted(bytes);
                const int after = peek();
                if (after >= 0 && after != m_separator && after != '\n' && after != '\r')
                    fail(QObject::tr("only a separator or a line end may follow a closing "
                                     "quote"));
            } else {
                readUnquoted(bytes);
            }
            if (quoted || !bytes.isEmpty()) {
                empty = false;
                fields.append(decoded(bytes, line, column));
            } else {
                fields.append(QVariant());
            }
            if (peek() == m_separator) {
                take();
                empty = false;
                continue;
            }
            // A last line without a line end finds nothing to take here and still counts as a
            // record.
            takeLineEnd();
            break;
        }
        if (!empty)
            return true;
    }
}

void CsvReader::fail(qint64 line, qint64 column, const QString& reason) const
{
    throw Failure{line, column, reason};
}
