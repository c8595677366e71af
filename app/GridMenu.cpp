#include "GridMenu.h"

#include "CsvExport.h"
#include "CsvImport.h"
#include "DBGrid.h"
#include "ErrorReporter.h"
#include "FileChooser.h"
#include "ImportPreview.h"
#include "RecordSource.h"
#include "ViewPrinter.h"
#include "WaitingNotice.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QThreadPool>

#include <atomic>
#include <utility>

namespace {

DataError csvError(const QString& fileName, const CsvReader::Failure& failure)
{
    return DataError(
        0, GridMenu::tr("%1, %2. Nothing was imported.").arg(fileName, failure.message()));
}

QString rowsText(qint64 rows)
{
    return rows == 1 ? GridMenu::tr("1 row") : GridMenu::tr("%1 rows").arg(rows);
}

} // namespace

GridMenu::GridMenu(DBGrid& grid, RecordSource& source, WaitingNotice& notice, QWidget& window)
    : QObject(&window), m_grid(grid), m_source(source), m_notice(notice), m_window(window),
      m_menu(new QMenu(&grid))
{
    setObjectName(QStringLiteral("gridMenu"));
    m_menu->setObjectName(QStringLiteral("gridContextMenu"));
    const auto add = [this](const char* name, const QString& text, auto slot) {
        QAction* action = m_menu->addAction(text, this, slot);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    // The shortcut is shown, not taken: Ctrl+C stays the grid's own key.
    add("copyRow", tr("Copy row\tCtrl+C"), [this] { m_grid.copyCurrentRow(); });
    add("copyAllRows", tr("Copy all rows of this view"), [this] { copyAllRows(); });
    m_menu->addSeparator();
    add("exportCsv", tr("Export this view as CSV\u2026"), [this] {
        FileChooser::ask(&m_window, FileChooser::Purpose::ExportCsv,
                         [this](const QString& path) { exportTo(path); });
    });
    m_import = add("importCsv", tr("Import CSV\u2026"), [this] {
        FileChooser::ask(&m_window, FileChooser::Purpose::ImportCsv,
                         [this](const QString& path) { previewImport(path); });
    });
    m_menu->addSeparator();
    add("print", tr("Print this view\u2026"), [this] { askToPrint(); });
    add("exportPdf", tr("Export this view as PDF\u2026"), [this] {
        FileChooser::ask(&m_window, FileChooser::Purpose::ExportPdf, [this](const QString& path) {
            auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            printTo(printer, path);
        });
    });
    // Right-click and the Menu key both ask for the menu; the grid shows none of its own.
    m_grid.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_grid, &QWidget::customContextMenuRequested, this, &GridMenu::popUp);
    // The grid takes the keys itself, the Menu key and Shift+F10 among them: they open the menu
    // at the current row here.
    m_grid.installEventFilter(this);
}

bool GridMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_grid && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
        const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
        if (menuKey || shiftF10) {
            const QModelIndex current = m_grid.currentIndex();
            const QRect cell = current.isValid() ? m_grid.visualRect(current) : QRect();
            popUp(cell.isValid() ? cell.center() : QPoint(0, 0));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

GridMenu::~GridMenu()
{
    // The dialog goes before its printer.
    delete m_printDialog;
}

void GridMenu::offerFirst(const QList<QAction*>& actions)
{
    QAction* first = m_menu->actions().value(0);
    m_menu->insertActions(first, actions);
    m_menu->insertSeparator(first);
}

QString GridMenu::sourceName() const
{
    if (!m_source.Connect.isEmpty())
        return m_window.windowTitle();
    return QDir::toNativeSeparators(QDir::current().absoluteFilePath(m_source.DatabaseName));
}

void GridMenu::popUp(const QPoint& where)
{
    // Nothing can be imported into a table that can only be read.
    m_import->setEnabled(!m_source.isReadOnly());
    m_menu->popup(m_grid.viewport()->mapToGlobal(where));
}

GridMenu::Reporter GridMenu::reporterFor(const QString& what)
{
    // Called on the database's thread; the window hears of each new percent only.
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    return [this, what, lastPercent](qint64 done, qint64 total) {
        const int percent = total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 0;
        if (lastPercent->exchange(percent) != percent)
            QMetaObject::invokeMethod(
                this,
                [this, what, percent] {
                    m_source.setProgress(tr("%1 %2%").arg(what).arg(percent));
                    if (m_notice.isVisible() && !m_notice.showsMessage())
                        m_notice.showText(m_source.waitingFor());
                },
                Qt::QueuedConnection);
        return true;
    };
}

void GridMenu::runCommand(const QString& what, Work work, std::function<void()> succeeded,
                          const QString& leftAlone)
{
    m_source.performCommand(
        [this, what, work = std::move(work)] {
            const Reporter report = reporterFor(what);
            // Without a database the command does not run, and would never clear it.
            if (m_source.isOpen())
                m_source.setProgress(what);
            return RecordSource::Statements(
                [work, report](const Database& database) { return work(database, report); });
        },
        [this, succeeded = std::move(succeeded), leftAlone](const std::optional<DataError>& failure,
                                                            bool) {
            m_source.setProgress(QString());
            if (failure && failure->number() == Database::cancelledCode) {
                if (!leftAlone.isEmpty())
                    tellAfterCancel(leftAlone);
                return;
            }
            if (failure) {
                ErrorReporter::report(&m_window, *failure);
                return;
            }
            succeeded();
        });
}

void GridMenu::tell(const QString& message)
{
    m_notice.showMessage(message);
}

void GridMenu::tellAfterCancel(const QString& message)
{
    // The window has said how many commands were cancelled; this adds to it.
    const QString said =
        m_notice.isVisible() && m_notice.showsMessage() ? m_notice.text() : QString();
    tell(said.isEmpty() ? message : said + QLatin1Char(' ') + message);
}

void GridMenu::copyAllRows()
{
    // Tab-separated text for a spreadsheet's paste, and the same rows as CSV for programs that
    // take that.
    struct Copied
    {
        QByteArray tabSeparated;
        QString text;
        QByteArray csv;
        qint64 rows = 0;
    };
    auto copied = std::make_shared<Copied>();
    const View view = m_source.recordSource();
    runCommand(
        tr("Copying the rows\u2026"),
        [copied, view](const Database& database, const Reporter& report) -> std::optional<View> {
            QBuffer tabSeparated(&copied->tabSeparated);
            QBuffer csv(&copied->csv);
            tabSeparated.open(QIODevice::WriteOnly);
            csv.open(QIODevice::WriteOnly);
            copied->rows =
                CsvExport::run(database, view, {{&tabSeparated, '\t'}, {&csv, ','}}, report);
            // Decoded here rather than on the window's thread, which a whole view's text would
            // keep from its events for longer than a frame.
            copied->text = QString::fromUtf8(copied->tabSeparated);
            copied->tabSeparated = QByteArray();
            return std::nullopt;
        },
        [this, copied] {
            auto* data = new QMimeData;
            data->setText(copied->text);
            data->setData(QStringLiteral("text/csv"), copied->csv);
            // The clipboard deletes what it held before: the rows of the last copy, kept here
            // meanwhile, are let go on another thread, as freeing tens of megabytes would keep
            // the window from its events for a frame.
            QString lastText = std::exchange(m_copiedText, std::exchange(copied->text, {}));
            QByteArray lastCsv = std::exchange(m_copiedCsv, std::exchange(copied->csv, {}));
            QGuiApplication::clipboard()->setMimeData(data);
            QThreadPool::globalInstance()->start(
                [lastText = std::move(lastText), lastCsv = std::move(lastCsv)]() mutable {
                    lastText = QString();
                    lastCsv = QByteArray();
                });
            tell(tr("Copied %1 with the column names.").arg(rowsText(copied->rows)));
        },
        tr("The clipboard was left as it was."));
}

void GridMenu::exportTo(const QString& path)
{
    auto written = std::make_shared<qint64>(0);
    const View view = m_source.recordSource();
    const QString name = QFileInfo(path).fileName();
    runCommand(
        tr("Exporting to %1\u2026").arg(name),
        [written, view, path](const Database& database,
                              const Reporter& report) -> std::optional<View> {
            // The file is replaced only once it is whole.
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                throw DataError(0, tr("%1 could not be written: %2")
                                       .arg(QDir::toNativeSeparators(path), file.errorString()));
            *written = CsvExport::run(database, view, file, ',', report);
            if (!file.commit())
                throw DataError(0, tr("%1 could not be written: %2")
                                       .arg(QDir::toNativeSeparators(path), file.errorString()));
            return std::nullopt;
        },
        [this, written, name] { tell(tr("Wrote %1 to %2.").arg(rowsText(*written), name)); },
        tr("%1 was not written.").arg(name));
}

void GridMenu::previewImport(const QString& path)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        ErrorReporter::report(
            &m_window, DataError(0, tr("%1 could not be read: %2")
                                        .arg(QDir::toNativeSeparators(path), file.errorString())));
        return;
    }
    CsvImport::Preview preview;
    try {
        preview = CsvImport::preview(file, ImportPreview::shownRows);
    } catch (const CsvReader::Failure& failure) {
        ErrorReporter::report(&m_window, csvError(name, failure));
        return;
    }
    auto* dialog = new ImportPreview(name, preview, &m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, path] { importFrom(path); });
    dialog->open();
}

void GridMenu::importFrom(const QString& path)
{
    auto added = std::make_shared<Change>();
    const QString name = QFileInfo(path).fileName();
    // The view is read again afterwards, so that the rows added show as it has them.
    const View view = m_source.recordSource();
    runCommand(
        tr("Importing %1\u2026").arg(name),
        [added, path, name, view](const Database& database,
                                  const Reporter& report) -> std::optional<View> {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw DataError(0, tr("%1 could not be read: %2")
                                       .arg(QDir::toNativeSeparators(path), file.errorString()));
            const qint64 size = std::max<qint64>(1, file.size());
            try {
                *added = CsvImport::run(database, file, [&report, size](qint64 bytesRead) {
                    return report(bytesRead, size);
                });
            } catch (const CsvReader::Failure& failure) {
                throw csvError(name, failure);
            }
            return view;
        },
        [this, added, name] {
            // An import that can be undone is said by the window's notice of changes, with its
            // Undo; one that cannot is said here.
            if (added->kept == 0)
                tell(tr("Added %1 from %2.").arg(rowsText(added->rows), name));
        });
}

void GridMenu::askToPrint()
{
    // The dialog is kept for the next print with its printer, as deleting it would close the
    // folder watch of its file name completion, which waits for the kernel to release the watch,
    // a frame or more on the window's thread. A printer still held by a print in its turn, or
    // left aborted by one, is not touched again: the next print gets a dialog and a printer of
    // its own, and only then is the old dialog deleted.
    const bool printerFree = m_printer && m_printer.use_count() == 1 &&
                             m_printer->printerState() != QPrinter::Aborted &&
                             m_printer->printerState() != QPrinter::Error;
    if (!m_printDialog || !printerFree) {
        if (m_printDialog)
            m_printDialog->deleteLater();
        m_printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        m_printDialog = new QPrintDialog(m_printer.get(), &m_window);
        m_printDialog->setOption(QAbstractPrintDialog::PrintSelection, false);
        m_printDialog->setOption(QAbstractPrintDialog::PrintPageRange, false);
        connect(m_printDialog, &QDialog::accepted, this,
                [this, printer = std::weak_ptr<QPrinter>(m_printer)] {
                    if (const std::shared_ptr<QPrinter> chosen = printer.lock())
                        printTo(chosen, QString());
                });
    }
    m_printDialog->open();
}

void GridMenu::printTo(const std::shared_ptr<QPrinter>& printer, const QString& pdfPath)
{
    // A PDF file is written beside its name first, and takes the name only once it is whole.
    const QString partial = pdfPath.isEmpty() ? QString() : pdfPath + QStringLiteral(".part");
    if (!partial.isEmpty())
        printer->setOutputFileName(partial);
    printer->setDocName(tr("People"));
    auto printed = std::make_shared<qint64>(0);
    const View view = m_source.recordSource();
    const QString source = sourceName();
    runCommand(
        pdfPath.isEmpty() ? tr("Printing\u2026")
                          : tr("Exporting to %1\u2026").arg(QFileInfo(pdfPath).fileName()),
        [printer, printed, view, source, partial,
         pdfPath](const Database& database, const Reporter& report) -> std::optional<View> {
            try {
                *printed = ViewPrinter::print(database, view, *printer, source, report);
            } catch (...) {
                if (!partial.isEmpty())
                    QFile::remove(partial);
                throw;
            }
            if (!partial.isEmpty()) {
                QFile::remove(pdfPath);
                if (!QFile::rename(partial, pdfPath))
                    throw DataError(
                        0, tr("%1 could not be written.").arg(QDir::toNativeSeparators(pdfPath)));
            }
            return std::nullopt;
        },
        [this, printed, pdfPath] {
            tell(
                pdfPath.isEmpty()
                    ? tr("Printed %1.").arg(rowsText(*printed))
                    : tr("Wrote %1 to %2.").arg(rowsText(*printed), QFileInfo(pdfPath).fileName()));
        },
        pdfPath.isEmpty() ? tr("Nothing was printed.")
                          : tr("%1 was not written.").arg(QFileInfo(pdfPath).fileName()));
}
