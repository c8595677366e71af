/*
 * Lays a view's rows out as a paged table and paints them as they are read. ViewPrinter::print
 * starts the painter and hands the column names, then each row, to a PageLayout, which keeps the
 * current height on the page and begins a new page when a row no longer fits. The columns must be
 * set before the first row, because drawing goes by their positions. Any exception during reading
 * or painting aborts the print job and is passed on to the caller.
 */
#include "ViewPrinter.h"

#include "DataError.h"
#include "PeopleTable.h"

#include <QFontMetrics>
#include <QObject>
#include <QPainter>
#include <QPrinter>

namespace {

// The share of the line each column takes: a name and a job are long, an age short.
qreal widthShare(const QString& column, qsizetype columns)
{
    // With an age column among the three, the shares fill the line exactly: 0.43 + 0.14 + 0.43 =
    // 1.
    if (columns == 3 && column.compare(PeopleTable::age(), Qt::CaseInsensitive) == 0)
        return 0.14;
    if (columns == 3)
        return 0.43;
    return 1.0 / qreal(columns);
}

// One page after another, each with its heading and the table's header.
class PageLayout
{
public:
    // Takes its measurements from the painter's font, so that font must be set before this is
    // constructed.
    PageLayout(QPainter& painter, QPrinter& printer, const QString& source)
        : m_painter(painter), m_printer(printer), m_source(source), m_metrics(painter.font())
    {
        m_area = QRectF(QPointF(0, 0),
                        printer.pageLayout().paintRectPixels(printer.resolution()).size());
        // Text height plus 30 percent, as space between the rows.
        m_line = m_metrics.height() * 1.3;
    }

    // Turns the shares into left edges and widths in device pixels: an area 1000 wide gives three
    // columns with age in the middle the left edges 0, 430 and 570.
    void setColumns(const QStringList& columns)
    {
        m_columns = columns;
        qreal left = 0;
        m_lefts.clear();
        m_widths.clear();
        for (const QString& column : columns) {
            const qreal width = m_area.width() * widthShare(column, columns.size());
            m_lefts.append(left);
            m_widths.append(width);
            left += width;
        }
    }

    void addRow(const QVariantList& values)
    {
        // The first row starts the first page; later ones start another when fewer than two lines
        // are left, which keeps one line free at the bottom. With an area 1000 high and lines of
        // 20, a row may start at 960 but not below it.
        if (m_page == 0 || m_y + m_line > m_area.bottom() - m_line)
            startPage();
        QStringList texts;
        // A missing value prints as a blank cell but keeps its place, so the values after it stay
        // under their own columns.
        for (const QVariant& value : values)
            texts.append(value.isValid() ? value.toString() : QString());
        drawLine(texts, false);
    }

    // Gives a view without rows one page with its heading and table header, instead of a blank
    // one.
    void finish()
    {
        if (m_page == 0)
            startPage();
    }

private:
    void startPage()
    {
        // Beginning the painter has already opened the first page, so only later pages are asked
        // for. The count goes up after that succeeds, hence the + 1 in the message.
        if (m_page > 0 && !m_printer.newPage())
            throw DataError(0, QObject::tr("The printer could not start page %1.").arg(m_page + 1));
        ++m_page;
        m_y = 0;
        const QFont body = m_painter.font();
        QFont bold = body;
        bold.setBold(true);
        // The name gets at most 70 percent of the width and loses its middle when too long,
        // leaving room for the page number on the same line.
        m_painter.drawText(
            QRectF(0, m_y, m_area.width() * 0.7, m_line), Qt::AlignLeft | Qt::AlignVCenter,
            m_metrics.elidedText(m_source, Qt::ElideMiddle, int(m_area.width() * 0.7)));
        m_painter.drawText(QRectF(0, m_y, m_area.width(), m_line),
                           Qt::AlignRight | Qt::AlignVCenter, QObject::tr("Page %1").arg(m_page));
        m_y += m_line * 1.5;
        m_painter.setFont(bold);
        drawLine(m_columns, true);
        // The rows that follow are drawn and measured in the painter's current font, so the bold
        // one must not stay set.
        m_painter.setFont(body);
    }

    void drawLine(const QStringList& texts, bool header)
    {
        // The current font's metrics shorten the bold header by its own widths, while the padding
        // comes from the body font so that header and rows line up.
        const QFontMetrics metrics(m_painter.font());
        const qreal pad = m_metrics.averageCharWidth() * 0.5;
        // Values beyond the known columns are not drawn.
        for (qsizetype column = 0; column < texts.size() && column < m_lefts.size(); ++column) {
            // A line break inside a value prints as a space: a row stays one line.
            QString text = texts.at(column);
            text.replace(QLatin1String("\r\n"), QLatin1String(" "))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
            const QRectF cell(m_lefts.at(column) + pad, m_y, m_widths.at(column) - 2 * pad, m_line);
            m_painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                               metrics.elidedText(text, Qt::ElideRight, int(cell.width())));
        }
        m_y += m_line;
        if (header) {
            m_painter.drawLine(QPointF(0, m_y), QPointF(m_area.width(), m_y));
            m_y += m_line * 0.2;
        }
    }

    QPainter& m_painter;
    QPrinter& m_printer;
    QString m_source;
    QFontMetrics m_metrics;
    QRectF m_area;
    qreal m_line = 0;
    // The top of the next line to be drawn, from the top of the printable area.
    qreal m_y = 0;
    // Pages started so far; 0 means that none has its heading yet.
    int m_page = 0;
    QStringList m_columns;
    QList<qreal> m_lefts;
    QList<qreal> m_widths;
};

} // namespace

qint64 ViewPrinter::print(const Database& database, const View& view, QPrinter& printer,
                          const QString& source, const ViewRows::Progress& progress)
{
    QPainter painter;
    // A failure here is thrown before the try block, so there is no job to abort. An output file
    // name tells a PDF from a real printer and picks the message.
    if (!painter.begin(&printer))
        throw DataError(
            0, printer.outputFileName().isEmpty()
                   ? QObject::tr("The printer could not be started.")
                   : QObject::tr("%1 could not be written.").arg(printer.outputFileName()));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(9);
    painter.setFont(font);
    PageLayout pages(painter, printer, source);
    qint64 rows = 0;
    try {
        // Rows are painted as they arrive, so a failure to start a page is thrown from within this
        // call.
        rows = ViewRows::read(
            database, view, [&pages](const QStringList& columns) { pages.setColumns(columns); },
            [&pages](const QVariantList& values) { pages.addRow(values); }, progress);
        pages.finish();
    } catch (...) {
        // A print stopped halfway is not sent, as far as the printer allows.
        printer.abort();
        painter.end();
        throw;
    }
    painter.end();
    return rows;
}
