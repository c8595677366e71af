// The grid's context menu through the real window: right-click or the Menu key opens it, and its
// entries copy the view, export it as CSV or PDF and import a CSV file, over a real file or
// server database; what lands on the clipboard, in the files and in the table is checked as
// another program reads it.
#include "ChangeNotice.h"
#include "DBGrid.h"
#include "FileChooser.h"
#include "Form1.h"
#include "GridMenu.h"
#include "ImportPreview.h"
#include "OtherProgram.h"
#include "PdfText.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>

namespace {

// Upper bound in milliseconds for the slow waits. The QTRY macros poll and go on as soon as their
// condition holds, so two minutes cost time only when a test is about to fail.
constexpr int generousMs = 120000;

using TestFiles::readFile;
using TestFiles::writeFile;

// Answers every file dialog with this path while it lives.
class ChosenFile
{
public:
    // The purpose is ignored, so open and save dialogs get the same answer. The path is captured
    // by value, so the lambda does not depend on the caller's string staying alive.
    explicit ChosenFile(const QString& path)
    {
        FileChooser::setInterceptor([path](FileChooser::Purpose) { return path; });
    }
    // An empty interceptor is set, not the one that was there before. Two of these must therefore
    // not overlap: the first to go would take the answer away from the other.
    ~ChosenFile() { FileChooser::setInterceptor({}); }
    // A copy's destructor would clear the interceptor while the original still counts on it.
    ChosenFile(const ChosenFile&) = delete;
    ChosenFile& operator=(const ChosenFile&) = delete;
};

// The menu object is looked up by type below the form. The result is used unchecked, so the form
// must already have its GridMenu child.
QMenu& menuOf(PeopleWindow& window)
{
    return window.form().findChild<GridMenu*>()->menu();
}

// Opens the grid's menu with a right-click on the first row and picks the entry.
void pick(PeopleWindow& window, const char* entry)
{
    // The QVERIFY macros return from this function alone. After a failed check here the calling
    // test is marked as failed but runs on, and its later waits may then run to their full time.
    DBGrid& grid = window.grid();
    QMenu& menu = menuOf(window);
    // The point is in the viewport's coordinates, and the event carries the same point in global
    // ones as well. Row 0 must exist: without it the index is invalid and there is no row to
    // click, so the tests store at least one row before they pick.
    const QPoint where = grid.visualRect(grid.model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, grid.viewport()->mapToGlobal(where));
    QApplication::sendEvent(grid.viewport(), &event);
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), generousMs);
    // Entries are found by object name, such as "exportCsv", so a changed menu text does not break
    // the lookup.
    QAction* action = menu.findChild<QAction*>(QString::fromLatin1(entry));
    QVERIFY2(action, entry);
    QVERIFY(action->isEnabled());
    // Return acts on the active entry, so the entry is made active first. Going through the key
    // instead of trigger() also closes the menu the way a user's choice does, which the last wait
    // checks.
    menu.setActiveAction(action);
    QTest::keyClick(&menu, Qt::Key_Return);
    QTRY_VERIFY(!menu.isVisible());
}

// Imports the file through the menu and its preview, and waits until the import has ended.
void importThroughTheMenu(PeopleWindow& window, const QString& path)
{
    {
        // The chosen path is gone again when this block ends. That relies on the file being asked
        // for before pick returns.
        const ChosenFile chosen(path);
        pick(window, "importCsv");
    }
    // The assignment sits inside the polled condition, so the form is searched anew on each poll
    // until a preview exists and is visible. The pointer is then valid for the click that follows.
    ImportPreview* preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = window.form().findChild<ImportPreview*>()) && preview->isVisible(), generousMs);
    QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("import")), Qt::LeftButton);
    // Waiting until no preview can be found means waiting until it is destroyed, not just hidden.
    // The local pointer must not be used from here on.
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().findChild<ImportPreview*>(), generousMs);
    window.waitUntilIdle();
    // The window has the keys again once the preview is gone, as its shortcuts need.
    window.form().activateWindow();
    QTRY_VERIFY(window.form().isActiveWindow());
}

// Gives an empty string both when there is no notice and when it is hidden, so a caller can poll
// for a text without telling the two cases apart.
QString changeNoticeOf(Form1& form)
{
    auto* notice = form.findChild<ChangeNotice*>(QStringLiteral("ChangeNotice"));
    return notice && notice->isVisible() ? notice->text() : QString();
}

// A file of that many generated rows, with a header, a NULL Age and a quoted Jop among them.
QByteArray generatedCsv(int rows)
{
    // Row 0 is Imported0,,"Cook, head" because 0 divides by both 7 and 5. Row 1 is
    // Imported1,1,Vet, row 5 is Imported5,5,"Cook, head" and row 7 is Imported7,,Vet. Ages start
    // again from 0 at row 90, while the running number keeps the names distinct.
    QByteArray csv = "Name,Age,Jop\n";
    for (int i = 0; i < rows; ++i)
        csv += "Imported" + QByteArray::number(i) +
               (i % 7 == 0 ? QByteArray(",,") : "," + QByteArray::number(i % 90) + ",") +
               (i % 5 == 0 ? "\"Cook, head\"\n" : "Vet\n");
    return csv;
}

// The view of 200 generated rows and one more, printed to the PDF file: each page with its
// number, the source's name and the column names above the rows; every row there, the last one
// with its non-ASCII letters.
void verifyPrintedView(const QString& path, const QString& source)
{
    const QString text = textOfPdf(path);
    // The extracted text separates pages with form feeds. Empty parts are dropped, so a form feed
    // after the last page does not count as one more page without a header.
    const QStringList pages = text.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    // With three pages or more, at least one page is neither the first nor the last, so a header
    // drawn just at the start or the end would be noticed.
    QVERIFY2(pages.size() >= 3, qPrintable(text.left(2000)));
    for (int page = 0; page < pages.size(); ++page) {
        const QString& onIt = pages.at(page);
        QVERIFY2(onIt.contains(QStringLiteral("Page %1").arg(page + 1)), qPrintable(onIt));
        QVERIFY2(onIt.contains(QFileInfo(source).fileName()), qPrintable(onIt));
        // The space between columns depends on how the text is extracted, so any run of white
        // space is accepted between the names, as between the cells of the last row below.
        QVERIFY2(QRegularExpression(QStringLiteral("Name\\s+Age\\s+Jop")).match(onIt).hasMatch(),
                 qPrintable(onIt));
    }
    QVERIFY2(text.contains(QLatin1String("Ann0")), qPrintable(text.left(2000)));
    QVERIFY2(text.contains(QStringLiteral("Zoë Ünal")), qPrintable(text.right(2000)));
    QVERIFY2(QRegularExpression(QStringLiteral("Zoë Ünal\\s+41\\s+Bäcker")).match(text).hasMatch(),
             qPrintable(text.right(2000)));
}

QPrintDialog* shownPrintDialog()
{
    // The dialog is a window of its own, so it is searched for among the application's top-level
    // widgets. A dialog that exists but is not shown yet counts as none, which lets the caller
    // poll.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QPrintDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

// Each test makes its own PeopleStore and PeopleWindow, so tables and windows are not shared. What
// the tests do share is the clipboard, the file chooser's interceptor and the server that runs
// from initTestCase to cleanupTestCase. A slot whose name ends in _data supplies the rows for the
// test of the same name.
class GridMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { PeopleStore::startServer(); }
    void cleanupTestCase() { PeopleStore::stopServer(); }

    void theMenuKeyOpensTheMenu();
    void copyAllRowsCopiesTheViewInItsOrder();
    void exportWritesTheViewAsCsv_data();
    void exportWritesTheViewAsCsv();
    void anEntryThatWaitsForALockIsCancelledOrGoesOn_data();
    void anEntryThatWaitsForALockIsCancelledOrGoesOn();
    void importShowsAPreviewThenAddsTheRows_data();
    void importShowsAPreviewThenAddsTheRows();
    void aBadFileIsSaidWithItsLineAndImportsNothing();
    void aLongImportShowsProgressAndCancelImportsNothing();
    void anImportIsOneUndoAndRedoBringsItsRowsBack_data();
    void anImportIsOneUndoAndRedoBringsItsRowsBack();
    void undoOfAnImportIsRefusedOverSomeoneElsesChange_data();
    void undoOfAnImportIsRefusedOverSomeoneElsesChange();
    void exportPdfHasTheHeaderOnEveryPage();
    void printGoesThroughThePrintDialog();
    void aReadOnlyFileOffersNoImportButExports();
};

void GridMenuTest::theMenuKeyOpensTheMenu()
{
    PeopleStore store(Engine::File);
    store.create(rowsOf({"Ann|30|Cook"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    // Focus can arrive later than the call, so it is waited for before the key is sent.
    window.grid().setFocus();
    QTRY_VERIFY(window.grid().hasFocus());
    QTest::keyClick(&window.grid(), Qt::Key_Menu);
    QMenu& menu = menuOf(window);
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), generousMs);
    QStringList entries;
    // Separators are left out, so the comparison fixes the entries and their order but not how
    // they are grouped.
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator())
            entries << action->text();
    }
    // In a QMenu text, the part after the tab is shown as the shortcut, so "Ctrl+C" belongs to the
    // expected text of the row's copy entry.
    QCOMPARE(entries,
             QStringList(
                 {QStringLiteral("Undo"), QStringLiteral("Redo"),
                  QStringLiteral("Copy row\tCtrl+C"), QStringLiteral("Copy all rows of this view"),
                  QStringLiteral("Export this view as CSV\u2026"),
                  QStringLiteral("Import CSV\u2026"), QStringLiteral("Print this view\u2026"),
                  QStringLiteral("Export this view as PDF\u2026")}));
    QTest::keyClick(&menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu.isVisible());
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::copyAllRowsCopiesTheViewInItsOrder()
{
    PeopleStore store(Engine::File);
    // Each row has its own difficulty for the writer: a tab inside a field, a comma with a NULL
    // and quotes, and an empty text. The last two matter together, since NULL and empty text must
    // stay distinguishable.
    store.create(rowsOf({"bob|2|Tab\there", "Ann, Lee|<NULL>|Say \"hi\"", "cid|3|"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    window.click("Command6"); // the name order
    window.waitUntilIdle();
    // The clipboard outlives a single test. Clearing it makes the wait for a text below mean this
    // copy and not an earlier one.
    QGuiApplication::clipboard()->clear();
    pick(window, "copyAllRows");
    QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->text().isEmpty(), generousMs);
    // Fields are quoted when they hold the separator or a quote, and quotes are doubled. With tabs
    // as separators, "Tab here" gets quotes and Ann, Lee does not. Ann's NULL Age is written as
    // nothing between two tabs, while cid's empty Jop is written as a pair of quotes.
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral(
                 "Name\tAge\tJop\r\nAnn, Lee\t\t\"Say \"\"hi\"\"\"\r\nbob\t2\t\"Tab\there\"\r\n"
                 "cid\t3\t\"\"\r\n"));
    // The same copy also offers a CSV form, where the quoting turns round: Ann, Lee is quoted for
    // its comma, and the tab in bob's Jop needs no quotes.
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/csv")),
             QByteArray("Name,Age,Jop\r\n\"Ann, Lee\",,\"Say \"\"hi\"\"\"\r\nbob,2,Tab\there\r\n"
                        "cid,3,\"\"\r\n"));
    // The grid's own copy is still one row.
    window.selectRow(1);
    // Row 1 counts from 0, so it is bob in the name order. This copy has no header, no line end
    // and no quotes around the field with the tab, unlike the copy of the whole view.
    window.pressInGrid(Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("bob\t2\tTab\there"));
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::exportWritesTheViewAsCsv_data()
{
    PeopleStore::engineRows();
}

void GridMenuTest::exportWritesTheViewAsCsv()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"bob|2|b", "Ann|1|a, b", "Cid|3|c"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    // The search narrows the view to one of the three stored rows, so an export that read the
    // table instead of the view would write too many.
    window.type("Text4", QStringLiteral("bob"));
    window.click("Command8"); // the search for a name
    window.waitUntilIdle();
    const QString path = store.folder() + QStringLiteral("/view.csv");
    {
        const ChosenFile chosen(path);
        pick(window, "exportCsv");
        window.waitUntilIdle();
    }
    QTRY_COMPARE_WITH_TIMEOUT(readFile(path), QByteArray("Name,Age,Jop\r\nbob,2,b\r\n"),
                              generousMs);
    // The name order shows the whole table again. The second export goes to the same path, and the
    // comparison of the full content fails if the old file is kept or appended to.
    window.click("Command6");
    window.waitUntilIdle();
    {
        const ChosenFile chosen(path);
        pick(window, "exportCsv");
        window.waitUntilIdle();
    }
    // The order ignores case: Ann, bob, Cid. By character codes Cid would come before bob. Ann's
    // Jop holds a comma and is the one field in quotes.
    QTRY_COMPARE_WITH_TIMEOUT(
        readFile(path), QByteArray("Name,Age,Jop\r\nAnn,1,\"a, b\"\r\nbob,2,b\r\nCid,3,c\r\n"),
        generousMs);
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::anEntryThatWaitsForALockIsCancelledOrGoesOn_data()
{
    // A file held by another program, or a server's table, keeps every read of the view waiting:
    // the server's export streams its rows in one statement, the file's reads a page at a time.
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("end");
    // Two engines, three entries and four ends make 24 rows, with names such as "file exportCsv
    // Cancel".
    const QList<std::pair<const char*, Engine>> engines = {{"file", Engine::File},
                                                           {"server", Engine::Server}};
    for (const auto& [engineName, engine] : engines) {
        for (const char* entry : {"exportCsv", "exportPdf", "copyAllRows"}) {
            for (const char* end : {"Cancel", "Escape", "lock goes", "given up"})
                QTest::addRow("%s %s %s", engineName, entry, end)
                    << engine << QString::fromLatin1(entry) << QString::fromLatin1(end);
        }
    }
}

void GridMenuTest::anEntryThatWaitsForALockIsCancelledOrGoesOn()
{
    QFETCH(Engine, engine);
    QFETCH(QString, entry);
    QFETCH(QString, end);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Ann|1|a", "Bob|2|b"}));
    // The window must have its rows before the lock is taken: under the lock the reads wait, and
    // pick needs a first row to click on.
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    QGuiApplication::clipboard()->clear();
    store.holdLock(PeopleStore::Lock::Everyone);
    const bool toPdf = entry == u"exportPdf";
    const QString path =
        store.folder() + (toPdf ? QStringLiteral("/view.pdf") : QStringLiteral("/view.csv"));
    // Looks for the target, the ".part" name beside it and a text on the clipboard, then for
    // leftovers under any other name that starts with "view.". It is used for each entry, so an
    // export must not touch the clipboard and a copy must not make a file.
    const auto nothingWritten = [&] {
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        const QStringList left = QDir(store.folder()).entryList(QDir::Files);
        for (const QString& name : left)
            QVERIFY2(!name.startsWith(QLatin1String("view.")), qPrintable(name));
    };
    {
        const ChosenFile chosen(path);
        pick(window, entry.toLatin1().constData());
    }
    // The notice says what the entry does, or, on a file, what it waits for.
    const QString doing =
        entry == u"copyAllRows" ? QStringLiteral("Copying") : QStringLiteral("Exporting");
    // Both texts are accepted because the notice can change from what the entry does to what it
    // waits for between two polls. The notice is read once per poll, so both tests see the same
    // text.
    const auto waits = [&] {
        const QString notice = waitingNoticeOf(window.form());
        return notice.contains(doing) || notice.startsWith(QLatin1String("Waiting for another"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(waits(), generousMs);
    // The lock is still held throughout this branch. The command can therefore end here through
    // the cancelling, not because the lock went away.
    if (end == u"Cancel" || end == u"Escape") {
        if (end == u"Cancel")
            clickCancelOnTheNotice(window.form());
        else {
            // The window has the keys again once the menu is gone, as its shortcuts need.
            window.form().activateWindow();
            QTRY_VERIFY(window.form().isActiveWindow());
            QTest::keyClick(&window.form(), Qt::Key_Escape);
        }
        // The command ends at once, well before the lock or the wait would end it.
        QTRY_VERIFY_WITH_TIMEOUT(!window.form().isWorking(), generousMs);
        // What the entry would have made is said not to be there.
        const QString leftAlone =
            entry == u"copyAllRows"
                ? QStringLiteral("The clipboard was left as it was.")
                : QFileInfo(path).fileName() + QStringLiteral(" was not written.");
        // For the CSV export the notice must end with "view.csv was not written." The PDF export
        // names view.pdf, and the copy speaks of the clipboard instead.
        QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).endsWith(leftAlone), generousMs);
        QVERIFY2(waitingNoticeOf(window.form()).startsWith(QLatin1String("Cancelled 1 command")),
                 qPrintable(waitingNoticeOf(window.form())));
        // Cancelling is the user's wish, so it must not be reported as an error.
        VERIFY_NO_ERRORS(window);
        nothingWritten();
    } else if (end == u"given up") {
        // Nobody cancels or releases here, so the wait must end by itself with exactly one error.
        // Taking that error out of the window also lets the check for no errors at the end of the
        // test pass.
        QTRY_COMPARE_WITH_TIMEOUT(window.errors().size(), 1, generousMs);
        const DataError error = window.takeErrors().first();
        QVERIFY2(store.isLockError(error), qPrintable(error.code() + u' ' + error.message()));
        window.waitUntilIdle();
        nothingWritten();
    } else {
        // Released while the entry waits: it goes on and ends as it would have without a lock.
        store.releaseLock();
    }
    // In the "lock goes" case the lock has been released just before, so this second call must be
    // able to find it gone. In the other cases it is the call that frees the rows for the next
    // try.
    store.releaseLock();
    // When the lock went away, the first command is still the one that must deliver. Picking the
    // entry again would hide a first command that got lost.
    if (end != u"lock goes") {
        // The connection is ready for the next try, which writes the rows.
        const ChosenFile chosen(path);
        pick(window, entry.toLatin1().constData());
    }
    window.waitUntilIdle();
    // The result is the same for the four ends: both rows, whether they come from the command that
    // waited or from the second try.
    if (entry == u"copyAllRows")
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(),
                                  QStringLiteral("Name\tAge\tJop\r\nAnn\t1\ta\r\nBob\t2\tb\r\n"),
                                  generousMs);
    else if (toPdf)
        QTRY_VERIFY_WITH_TIMEOUT(textOfPdf(path).contains(QLatin1String("Bob")), generousMs);
    else
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path),
                                  QByteArray("Name,Age,Jop\r\nAnn,1,a\r\nBob,2,b\r\n"), generousMs);
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::importShowsAPreviewThenAddsTheRows_data()
{
    PeopleStore::engineRows();
}

void GridMenuTest::importShowsAPreviewThenAddsTheRows()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Old|1|Kept"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString path = store.folder() + QStringLiteral("/club.csv");
    // The file differs from the table in separator, column order and the case of the names. It
    // also has a separator inside quotes and an empty Age.
    writeFile(path, "Jop;name;AGE\r\nCook;Zoë;31\r\n\"Baker; head\";Bob;\r\n");
    {
        const ChosenFile chosen(path);
        pick(window, "importCsv");
    }
    ImportPreview* preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = window.form().findChild<ImportPreview*>()) && preview->isVisible(), generousMs);
    const QString matching = preview->findChild<QLabel*>(QStringLiteral("matching"))->text();
    QVERIFY2(matching.contains(QLatin1String("semicolons")), qPrintable(matching));
    // Columns of the file count from 1. The header Jop;name;AGE puts Name in column 2, Age in
    // column 3 and Jop in column 1, found without regard to case.
    QVERIFY2(matching.contains(QLatin1String("Name from column 2, Age from column 3, Jop from "
                                             "column 1")),
             qPrintable(matching));
    const auto* rows = preview->findChild<QTableWidget*>(QStringLiteral("firstRows"));
    // The header is not counted as a row. The preview shows the table's column order, so item (1,
    // 2) is the Jop of the second row, Bob's, though it came from the file's first column.
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->item(0, 0)->text(), QStringLiteral("Zoë"));
    QCOMPARE(rows->item(1, 2)->text(), QStringLiteral("Baker; head"));
    // Nothing is added before the user says so.
    QCOMPARE(store.rows(), rowsOf({"Old|1|Kept"}));
    QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("import")), Qt::LeftButton);
    // The empty Age arrives as NULL. store.rows() gives the rows by name here, Bob first, so the
    // order of insertion is checked on the grid further down.
    QTRY_COMPARE_WITH_TIMEOUT(
        store.rows(), rowsOf({"Bob|<NULL>|Baker; head", "Old|1|Kept", "Zoë|31|Cook"}), generousMs);
    window.waitUntilIdle();
    // The grid keeps the stored row first and the imported ones after it in the file's order: Old,
    // Zoë, Bob.
    QTRY_COMPARE(window.gridNames(), QStringList({QStringLiteral("Old"), QStringLiteral("Zoë"),
                                                  QStringLiteral("Bob")}));
    QTRY_COMPARE(changeNoticeOf(window.form()), QStringLiteral("Imported 2 rows."));
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::anImportIsOneUndoAndRedoBringsItsRowsBack_data()
{
    PeopleStore::engineRows();
}

void GridMenuTest::anImportIsOneUndoAndRedoBringsItsRowsBack()
{
    QFETCH(Engine, engine);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Old|1|Kept", "Older|2|Kept"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    // A change before the import stays when the import is undone.
    window.selectRow(1);
    window.click("Command4");
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    // storedRows is compared and not rows, so that a redo which adds equal rows under new
    // identities would be noticed.
    const QStringList before = store.storedRows();
    const QString path = store.folder() + QStringLiteral("/many.csv");
    writeFile(path, generatedCsv(12345));
    importThroughTheMenu(window, path);
    VERIFY_NO_ERRORS(window);
    const QStringList after = store.storedRows();
    QCOMPARE(after.size(), before.size() + 12345);
    QTRY_COMPARE_WITH_TIMEOUT(changeNoticeOf(window.form()),
                              QStringLiteral("Imported 12,345 rows."), generousMs);
    QCOMPARE(window.form().undoAction().text(), QStringLiteral("Undo Import"));

    // Undo takes back the whole import and nothing before it; redo puts the same rows back,
    // with their identities.
    window.pressInGrid(Qt::Key_Z, Qt::ControlModifier);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), before);
    QTRY_COMPARE(window.gridRows().size(), before.size());
    // The import counts as one step: a single undo leads straight to the delete made before it,
    // not to another part of the 12,345 rows.
    QCOMPARE(window.form().undoAction().text(), QStringLiteral("Undo Delete"));
    window.pressInGrid(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), after);
    // And the notice's button undoes it as the keys do.
    window.pressInGrid(Qt::Key_Z, Qt::ControlModifier);
    window.waitUntilIdle();
    QCOMPARE(store.storedRows(), before);
    auto* button = window.form().findChild<QPushButton*>(QStringLiteral("ChangeUndo"));
    // The button belongs to what the notice says at the moment, so the text is waited for before
    // the click. With "Undone: Import." showing, the click brings the import back, and the stored
    // rows equal those taken after it.
    QTRY_COMPARE_WITH_TIMEOUT(changeNoticeOf(window.form()), QStringLiteral("Undone: Import."),
                              generousMs);
    QTest::mouseClick(button, Qt::LeftButton);
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.storedRows(), after);
}

void GridMenuTest::undoOfAnImportIsRefusedOverSomeoneElsesChange_data()
{
    PeopleStore::addEngineColumn();
    QTest::addColumn<QString>("meddling");
    QTest::addColumn<QString>("refusal");
    // Both changes hit one of the three imported rows and leave the other two alone. The refusal
    // must name the row concerned, and the untouched rows must stay as well.
    for (const Engine engine : PeopleStore::engines()) {
        PeopleStore::newRow(engine, "a changed row")
            << QStringLiteral("UPDATE Table1 SET Jop = 'Other' WHERE Name = 'Zoë'")
            << QStringLiteral("Zoë's row was changed or deleted by someone else since; nothing "
                              "was undone.");
        PeopleStore::newRow(engine, "a deleted row")
            << QStringLiteral("DELETE FROM Table1 WHERE Name = 'Bob'")
            << QStringLiteral("Bob's row was changed or deleted by someone else since; nothing "
                              "was undone.");
    }
}

void GridMenuTest::undoOfAnImportIsRefusedOverSomeoneElsesChange()
{
    QFETCH(Engine, engine);
    QFETCH(QString, meddling);
    QFETCH(QString, refusal);
    PeopleStore store(engine);
    VERIFY_READY(store);
    store.create(rowsOf({"Old|1|Kept"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString path = store.folder() + QStringLiteral("/club.csv");
    writeFile(path, "Name,Age,Jop\nZoë,31,Cook\nBob,,Baker\nCid,40,\n");
    importThroughTheMenu(window, path);
    VERIFY_NO_ERRORS(window);
    store.execute(meddling);
    // The table holds four rows after the import. For a deleted row this waits until the window
    // shows three; for a changed row the count stays four and the wait passes at once.
    QTRY_COMPARE_WITH_TIMEOUT(window.gridRows().size(), store.rows().size(), generousMs);
    window.waitUntilIdle();
    // Taken after the other program's change, so the comparison below shows that the refused undo
    // removed no row and did not put the changed one back.
    const QStringList meddled = store.storedRows();
    window.pressInGrid(Qt::Key_Z, Qt::ControlModifier);
    window.waitUntilIdle();
    const QList<DataError> errors = window.takeErrors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().message().contains(refusal), qPrintable(errors.first().message()));
    QCOMPARE(store.storedRows(), meddled);
    // A refused undo is not used up: the import stays the next step to undo.
    QCOMPARE(window.form().undoAction().text(), QStringLiteral("Undo Import"));
}

void GridMenuTest::aBadFileIsSaidWithItsLineAndImportsNothing()
{
    // The first rows look right, so the preview shows; the fault further on stops the import.
    PeopleStore store(Engine::File);
    store.create(rowsOf({"Old|1|Kept"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString path = store.folder() + QStringLiteral("/bad.csv");
    QByteArray csv = "Name,Age,Jop\n";
    for (int i = 0; i < 50; ++i)
        csv += "Ann,1,Cook\n";
    csv += "Bob,2,Baker,extra\n";
    writeFile(path, csv);
    {
        const ChosenFile chosen(path);
        pick(window, "importCsv");
    }
    ImportPreview* preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = window.form().findChild<ImportPreview*>()) && preview->isVisible(), generousMs);
    QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("import")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.errors().size(), 1, generousMs);
    const QString said = window.takeErrors().first().message();
    QVERIFY2(said.contains(QLatin1String("bad.csv, line 52, column 13")), qPrintable(said));
    QVERIFY2(said.contains(QLatin1String("Nothing was imported")), qPrintable(said));
    window.waitUntilIdle();
    // The 50 good rows before the fault must not stay either: an import is stored whole or not at
    // all.
    QCOMPARE(store.rows(), rowsOf({"Old|1|Kept"}));
}

void GridMenuTest::aLongImportShowsProgressAndCancelImportsNothing()
{
    PeopleStore store(Engine::File);
    store.create(rowsOf({"Old|1|Kept"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString path = store.folder() + QStringLiteral("/many.csv");
    {
        // Three million lines of 62 bytes make a file of about 186 MB, long enough to see the
        // import at work and cancel it. The lines are gathered into pieces of about 1 MiB to save
        // write calls. The block closes the file, which flushes it before the import reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray chunk;
        for (int i = 0; i < 3000000; ++i) {
            chunk += "Someone with a long name,42,\"A job, described at some length\"\n";
            if (chunk.size() > (1 << 20)) {
                file.write(chunk);
                chunk.clear();
            }
        }
        // The last piece is below the limit and would be lost without this write.
        file.write(chunk);
    }
    {
        const ChosenFile chosen(path);
        pick(window, "importCsv");
    }
    ImportPreview* preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (preview = window.form().findChild<ImportPreview*>()) && preview->isVisible(), generousMs);
    QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("import")), Qt::LeftButton);
    // A percent sign shows that the import is under way, so the cancelling hits running work and
    // not a command that has yet to start.
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()).contains(QLatin1String("%")),
                             generousMs);
    const QString progress = waitingNoticeOf(window.form());
    QVERIFY2(progress.startsWith(QStringLiteral("Importing many.csv\u2026")), qPrintable(progress));
    clickCancelOnTheNotice(window.form());
    window.waitUntilIdle();
    QTRY_VERIFY(waitingNoticeOf(window.form()).contains(QLatin1String("Cancelled")));
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows(), rowsOf({"Old|1|Kept"}));
    // The file is free again: the next command works.
    window.type("Text1", QStringLiteral("New"));
    window.click("Command1");
    window.waitUntilIdle();
    VERIFY_NO_ERRORS(window);
    QCOMPARE(store.rows().size(), 2);
}

void GridMenuTest::exportPdfHasTheHeaderOnEveryPage()
{
    PeopleStore store(Engine::File);
    store.create();
    store.appendGenerated(200);
    // Added last, so finding this row on paper shows that the output reaches the end of the view.
    // With the 200 generated rows it makes 201.
    store.append(rowsOf({"Zoë Ünal|41|Bäcker"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString path = store.folder() + QStringLiteral("/list.pdf");
    {
        const ChosenFile chosen(path);
        pick(window, "exportPdf");
        window.waitUntilIdle();
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), generousMs);
    // The ".part" name must be gone once the export has finished.
    QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    verifyPrintedView(path, QDir::toNativeSeparators(store.file().path()));
    // The checks in verifyPrintedView return from that function alone, so its failure has to be
    // looked for here.
    if (QTest::currentTestFailed())
        return;
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::printGoesThroughThePrintDialog()
{
    // No printer is needed: the dialog's own destination "print to a file" writes a PDF file.
    PeopleStore store(Engine::File);
    store.create();
    store.appendGenerated(200);
    store.append(rowsOf({"Zoë Ünal|41|Bäcker"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    // The dialog must open without blocking. If it ran a loop of its own until closed, pick would
    // not return and the test could not fill it in.
    pick(window, "print");
    QPrintDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = shownPrintDialog()) != nullptr, generousMs);
    // These are object names inside Qt's own print dialog, not part of its public interface. If
    // they change, the lookup gives null and the next check stops the test before a null pointer
    // is used.
    auto* destinations = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
    auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    QVERIFY(destinations && fileName);
    QVERIFY(destinations->count() > 0);
    // The file destination is the last one the dialog offers.
    destinations->setCurrentIndex(destinations->count() - 1);
    const QString path = store.folder() + QStringLiteral("/printed.pdf");
    fileName->setText(path);
    dialog->accept();
    window.waitUntilIdle();
    // The count covers the 200 generated rows and the one appended after them.
    QTRY_VERIFY_WITH_TIMEOUT(waitingNoticeOf(window.form()) == QStringLiteral("Printed 201 rows."),
                             generousMs);
    QVERIFY(QFile::exists(path));
    verifyPrintedView(path, QDir::toNativeSeparators(store.file().path()));
    if (QTest::currentTestFailed())
        return;
    VERIFY_NO_ERRORS(window);
}

void GridMenuTest::aReadOnlyFileOffersNoImportButExports()
{
    PeopleStore store(Engine::File);
    store.create(rowsOf({"Ann|30|Cook"}));
    QVERIFY(makeReadOnly(store.file().path()));
    // Runs on each way out, a failed check included. Locals go in reverse order: the window closes
    // first, then the file becomes writable again, and the store goes last, so the captured
    // reference is still valid.
    const auto writableAgain = qScopeGuard([&store] { makeWritable(store.file().path()); });
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    QVERIFY(window.form().windowTitle().contains(QLatin1String("read-only")));
    DBGrid& grid = window.grid();
    QMenu& menu = menuOf(window);
    const QPoint where = grid.visualRect(grid.model()->index(0, 0)).center();
    // The menu is opened by hand here because pick insists that its entry is enabled, and this
    // test needs to find one disabled.
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, grid.viewport()->mapToGlobal(where));
    QApplication::sendEvent(grid.viewport(), &event);
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), generousMs);
    QVERIFY(!menu.findChild<QAction*>(QStringLiteral("importCsv"))->isEnabled());
    // Closed again so that pick starts from a hidden menu.
    QTest::keyClick(&menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu.isVisible());
    // The export goes to the same folder as the database: what was made read-only is the database
    // file, and new files can still be made beside it.
    const QString path = store.folder() + QStringLiteral("/out.csv");
    {
        const ChosenFile chosen(path);
        pick(window, "exportCsv");
        window.waitUntilIdle();
    }
    QTRY_COMPARE_WITH_TIMEOUT(readFile(path), QByteArray("Name,Age,Jop\r\nAnn,30,Cook\r\n"),
                              generousMs);
    VERIFY_NO_ERRORS(window);
}

// Makes a QApplication, which the windows, menus and clipboard need. The moc output is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(GridMenuTest)
#include "tst_gridmenu.moc"
