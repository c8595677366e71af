#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <array>

class QIODevice;

// Reads CSV records one at a time from a device, as RFC 4180 writes them and spreadsheets save
// them: UTF-8 with or without a byte order mark, a comma, semicolon or tab between fields (the one
// the first line uses most outside quotes), fields in double quotes where they hold a separator, a
// quote (doubled) or a line break, lines ended by CRLF, LF or CR. An empty field without quotes
// is read as NULL (an invalid QVariant), a quoted one ("") as empty text. Lines with nothing on
// them are skipped. Only a buffer's worth of the file is held at a time.
class CsvReader
{
public:
    // Why the file cannot be read as CSV, and where: 1-based line and column (in characters).
    struct Failure
    {
        qint64 line = 0;
        qint64 column = 0;
        QString reason;
        // "line 3, column 7: <reason>"
        QString message() const;
    };

    // Reads from the device's current position; the device stays the caller's.
    explicit CsvReader(QIODevice& input);

    char separator() const { return m_separator; }
    // The next record's fields, false at the end of the file. Throws Failure.
    bool next(QVariantList& fields);
    // The line the record last read started on.
    qint64 recordLine() const { return m_recordLine; }
    // Where a field of the record last read starts.
    struct Place
    {
        qint64 line = 0;
        qint64 column = 0;
    };
    Place fieldStart(qsizetype field) const { return m_fieldStarts.at(field); }
    // How much of the file has been read, in bytes, for progress.
    qint64 bytesRead() const { return m_consumed + m_position; }

private:
    void skipByteOrderMark();
    void chooseSeparator();
    // The byte at the read position without taking it, or -1 at the end of the file.
    int peek();
    // Takes the byte at the read position, keeping line and column.
    void take();
    bool refill();
    // For each byte value, whether it stops a run of plain bytes in a field.
    using StopBytes = std::array<bool, 256>;
    // Takes the bytes from the read position up to the first stop or the end of the buffer at
    // once, appending them and keeping the column: none of them is a line break.
    void takeUntil(const StopBytes& stops, QByteArray& bytes);
    void readQuoted(QByteArray& bytes);
    void readUnquoted(QByteArray& bytes);
    // Takes a line end (CRLF, LF or CR) at the read position, when there is one.
    bool takeLineEnd();
    QString decoded(const QByteArray& bytes, qint64 line, qint64 column) const;
    [[noreturn]] void fail(qint64 line, qint64 column, const QString& reason) const;
    [[noreturn]] void fail(const QString& reason) const { fail(m_line, m_column, reason); }

    QIODevice& m_input;
    QByteArray m_buffer;
    qsizetype m_position = 0;
    qint64 m_consumed = 0;
    qint64 m_line = 1;
    qint64 m_column = 1;
    qint64 m_recordLine = 1;
    char m_separator = ',';
    // What ends a plain run in an unquoted field (the separator, a line break, a quote and a
    // zero byte) and in a quoted one (a quote, a line break and a zero byte).
    StopBytes m_unquotedStops{};
    StopBytes m_quotedStops{};
    QList<Place> m_fieldStarts;
    // The field being read, kept to reuse its memory.
    QByteArray m_field;
};
