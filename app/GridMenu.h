#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DataError;
class DBGrid;
class Database;
class QAction;
class QMenu;
class QPoint;
class QPrintDialog;
class QPrinter;
class RecordSource;
class View;
class WaitingNotice;

// The grid's context menu (right-click, or the Menu key): the current row or the whole view out
// to the clipboard, a CSV file, a printer or a PDF file, and a CSV file's rows into the table.
// Whatever reads or writes the database runs as one command on the database's thread, in its
// turn after those pressed before; a long one shows how far it has come in the window's waiting
// notice, whose Cancel stops it. Nothing here waits in an event loop of its own: the menu, the
// file dialogs, the preview and the print dialog all answer through signals.
class GridMenu : public QObject
{
    Q_OBJECT

public:
    GridMenu(DBGrid& grid, RecordSource& source, WaitingNotice& notice, QWidget& window);
    ~GridMenu() override;

    // The menu as it pops up, its entries named copyRow, copyAllRows, exportCsv, importCsv,
    // print and exportPdf.
    QMenu& menu() { return *m_menu; }

    // Puts the window's actions first in the menu, such as its undo and redo, which name what
    // they do.
    void offerFirst(const QList<QAction*>& actions);

    // Where the source's rows are, as a printed page's heading names it.
    QString sourceName() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void popUp(const QPoint& where);
    void copyAllRows();
    void exportTo(const QString& path);
    void previewImport(const QString& path);
    void importFrom(const QString& path);
    void printTo(const std::shared_ptr<QPrinter>& printer, const QString& pdfPath);
    void askToPrint();
    // Runs work as one command on the database's thread, telling progress as "what… N%"; then,
    // on the window's thread, succeeded on success, or the error to the user. A cancel is said by
    // the window itself, followed by leftAlone when there is one: what the user may otherwise
    // look for in vain, such as the file that was not written.
    using Reporter = std::function<bool(qint64 done, qint64 total)>;
    using Work = std::function<std::optional<View>(const Database& database, const Reporter&)>;
    void runCommand(const QString& what, Work work, std::function<void()> succeeded,
                    const QString& leftAlone = QString());
    Reporter reporterFor(const QString& what);
    void tell(const QString& message);
    void tellAfterCancel(const QString& message);

    DBGrid& m_grid;
    RecordSource& m_source;
    WaitingNotice& m_notice;
    QWidget& m_window;
    QMenu* m_menu; // the grid's child
    QAction* m_import = nullptr;
    // The print dialog kept for the next print, and its printer.
    QPointer<QPrintDialog> m_printDialog; // the window's child
    std::shared_ptr<QPrinter> m_printer;
    // What the clipboard holds of the last copy of all rows, shared with it.
    QString m_copiedText;
    QByteArray m_copiedCsv;
};
