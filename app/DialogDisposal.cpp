/*
 * On the dialog's finished signal, takes off its file watches at once and starts the timer that
 * deletes it.
 */
#include "DialogDisposal.h"

#include <QDialog>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

void stopWatching(QDialog& dialog)
{
    for (QFileSystemWatcher* watcher : dialog.findChildren<QFileSystemWatcher*>()) {
        const QStringList watched = watcher->files() + watcher->directories();
        if (!watched.isEmpty())
            watcher->removePaths(watched);
    }
}

} // namespace

void DialogDisposal::deleteOnceFinished(QDialog& dialog)
{
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] {
        stopWatching(dialog);
        // The dialog is the timer's context, so if its parent deletes it sooner the call is
        // dropped.
        QTimer::singleShot(deleteAfterMs, &dialog, &QObject::deleteLater);
    });
}
