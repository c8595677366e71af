/*
 * Asks for a path and passes it to a callback. ask() goes to the interceptor when one is set, and
 * the callback then runs before ask() returns; otherwise it opens the purpose's dialog and returns
 * at once. dialogFor() finds that dialog again by its object name among the parent's children, so
 * no list of dialogs is kept here.
 */
#include "FileChooser.h"

#include <QFileDialog>

namespace {

FileChooser::Interceptor& interceptor()
{
    static FileChooser::Interceptor installed;
    return installed;
}

} // namespace

void FileChooser::setInterceptor(Interceptor answer)
{
    interceptor() = std::move(answer);
}

QFileDialog* FileChooser::dialogFor(QWidget* parent, Purpose purpose)
{
    // The purpose's number makes the name: ImportCsv is 0, so its dialog is "fileDialog0".
    const QString name = QStringLiteral("fileDialog%1").arg(int(purpose));
    if (auto* kept = parent->findChild<QFileDialog*>(name, Qt::FindDirectChildrenOnly))
        return kept;
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    switch (purpose) {
    case Purpose::ImportCsv:
        dialog->setWindowTitle(QFileDialog::tr("Import CSV"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(
            {QFileDialog::tr("CSV files (*.csv *.tsv *.txt)"), QFileDialog::tr("All files (*)")});
        break;
    case Purpose::ExportCsv:
        dialog->setWindowTitle(QFileDialog::tr("Export this view as CSV"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(QFileDialog::tr("CSV files (*.csv)"));
        dialog->setDefaultSuffix(QStringLiteral("csv"));
        break;
    case Purpose::ExportPdf:
        dialog->setWindowTitle(QFileDialog::tr("Export this view as PDF"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(QFileDialog::tr("PDF files (*.pdf)"));
        dialog->setDefaultSuffix(QStringLiteral("pdf"));
        break;
    }
    return dialog;
}

void FileChooser::ask(QWidget* parent, Purpose purpose, Chosen chosen)
{
    if (interceptor()) {
        const QString path = interceptor()(purpose);
        if (!path.isEmpty())
            chosen(path);
        return;
    }
    // A kept dialog still carries the previous question's connection; left in place, the old
    // callback would run as well, with the new path.
    QFileDialog* dialog = dialogFor(parent, purpose);
    // The dialog is window-modal: it answers one question at a time, the last one asked.
    QObject::disconnect(dialog, &QFileDialog::fileSelected, dialog, nullptr);
    // The dialog is also the receiver, which is what lets the disconnect above find this
    // connection next time.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& path) {
                         if (!path.isEmpty())
                             chosen(path);
                     });
    dialog->open();
}
