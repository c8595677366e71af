// The grid menu's file and print dialogs are kept for the next question rather than deleted, as
// deleting one keeps the window's thread waiting for the kernel to release its folder watch.
// Through the real window over a real file, answered as the user answers them: each question
// is answered by its own kind of dialog, and the second export or print through a kept dialog
// writes what was asked for, even while the first is still at work.
#include "DBGrid.h"
#include "Form1.h"
#include "GridMenu.h"
#include "PdfText.h"
#include "PeopleFile.h"
#include "PeopleStore.h"
#include "PeopleWindow.h"
#include "TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QTest>

namespace {

constexpr int generousMs = 120000;

// Opens the grid's menu with a right-click on the first row and picks the entry.
void pick(PeopleWindow& window, const char* entry)
{
    DBGrid& grid = window.grid();
    QMenu& menu = window.form().findChild<GridMenu*>()->menu();
    const QPoint where = grid.visualRect(grid.model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, where, grid.viewport()->mapToGlobal(where));
    QApplication::sendEvent(grid.viewport(), &event);
    QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible(), generousMs);
    QAction* action = menu.findChild<QAction*>(QString::fromLatin1(entry));
    QVERIFY2(action, entry);
    menu.setActiveAction(action);
    QTest::keyClick(&menu, Qt::Key_Return);
    QTRY_VERIFY(!menu.isVisible());
}

template <typename Dialog> Dialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Types the file's name into the shown file dialog and presses Return; the dialog.
QFileDialog* answerFileDialog(const QString& folder, const QString& name)
{
    QFileDialog* dialog = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog<QFileDialog>()), generousMs);
    }();
    if (!dialog)
        return nullptr;
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field)
        return nullptr;
    dialog->setDirectory(folder);
    field->clear();
    QTest::keyClicks(field, name);
    QTest::keyClick(field, Qt::Key_Return);
    return dialog;
}

// Sets the shown print dialog to print to the file, its last destination, and accepts it; the
// dialog.
QPrintDialog* answerPrintDialog(const QString& path)
{
    QPrintDialog* dialog = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog<QPrintDialog>()), generousMs);
    }();
    if (!dialog)
        return nullptr;
    auto* destinations = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
    auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
    if (!destinations || !fileName)
        return nullptr;
    destinations->setCurrentIndex(destinations->count() - 1);
    fileName->setText(path);
    dialog->accept();
    return dialog;
}

} // namespace

class DialogReuseTest : public QObject
{
    Q_OBJECT

private slots:
    void eachQuestionHasItsOwnKeptFileDialog();
    void aKeptPrintDialogPrintsAgainEvenWhileTheFirstPrintRuns();
};

void DialogReuseTest::eachQuestionHasItsOwnKeptFileDialog()
{
    PeopleStore store(Engine::File);
    store.create(rowsOf({"Ann|30|Cook", "Bob|41|Baker"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString folder = store.folder();

    pick(window, "exportCsv");
    const QPointer<QFileDialog> exporting = answerFileDialog(folder, QStringLiteral("first.csv"));
    QVERIFY(exporting);
    QCOMPARE(exporting->acceptMode(), QFileDialog::AcceptSave);
    window.waitUntilIdle();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/first.csv")), generousMs);

    // The import asks with a dialog for opening a file that is there, not the export's.
    pick(window, "importCsv");
    QFileDialog* importing = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((importing = shownDialog<QFileDialog>()), generousMs);
    QVERIFY(importing != exporting.data());
    QCOMPARE(importing->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(importing->fileMode(), QFileDialog::ExistingFile);
    importing->reject();
    QTRY_VERIFY(!importing->isVisible());

    // The export's dialog again, kept: the second answer is the one that is written, once, with
    // the rows as they are now.
    store.append(rowsOf({"Cid|52|Vet"}));
    window.waitUntilIdle();
    pick(window, "exportCsv");
    QCOMPARE(answerFileDialog(folder, QStringLiteral("second.csv")), exporting.data());
    window.waitUntilIdle();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + QStringLiteral("/second.csv")), generousMs);
    QCOMPARE(TestFiles::readFile(folder + QStringLiteral("/first.csv")),
             QByteArray("Name,Age,Jop\r\nAnn,30,Cook\r\nBob,41,Baker\r\n"));
    QCOMPARE(TestFiles::readFile(folder + QStringLiteral("/second.csv")),
             QByteArray("Name,Age,Jop\r\nAnn,30,Cook\r\nBob,41,Baker\r\nCid,52,Vet\r\n"));
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.csv")}),
             QStringList({QStringLiteral("first.csv"), QStringLiteral("second.csv")}));
    QCOMPARE(window.takeErrors().size(), 0);
}

void DialogReuseTest::aKeptPrintDialogPrintsAgainEvenWhileTheFirstPrintRuns()
{
    PeopleStore store(Engine::File);
    store.create();
    // Enough rows that the first print is still at work when the second is asked for.
    store.appendGenerated(3000);
    store.append(rowsOf({"Zoë Ünal|41|Bäcker"}));
    PeopleWindow window(store.settings());
    window.waitUntilIdle();
    const QString folder = store.folder();

    pick(window, "print");
    const QPointer<QPrintDialog> first = answerPrintDialog(folder + QStringLiteral("/one.pdf"));
    QVERIFY(first);
    // Asked for again at once, while the first print runs, and once more when all is done.
    pick(window, "print");
    QVERIFY(answerPrintDialog(folder + QStringLiteral("/two.pdf")));
    window.waitUntilIdle();
    pick(window, "print");
    QPrintDialog* third = answerPrintDialog(folder + QStringLiteral("/three.pdf"));
    QVERIFY(third);
    window.waitUntilIdle();
    for (const char* name : {"one.pdf", "two.pdf", "three.pdf"}) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), generousMs);
        const QString text = textOfPdf(path);
        QVERIFY2(text.contains(QLatin1String("Page 1")), qPrintable(path + text.left(500)));
        QVERIFY2(text.contains(QStringLiteral("Zoë Ünal")), qPrintable(path + text.right(500)));
    }
    // Once no print holds its printer, the dialog is the one kept.
    pick(window, "print");
    QPrintDialog* fourth = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((fourth = shownDialog<QPrintDialog>()), generousMs);
    QCOMPARE(fourth, third);
    fourth->reject();
    QCOMPARE(window.takeErrors().size(), 0);
}

QTEST_MAIN(DialogReuseTest)
#include "tst_dialogreuse.moc"
