#pragma once

#include <QString>

#include <functional>

class QFileDialog;
class QWidget;

// Asks the user for a file to read or write, without waiting: the dialog is window-modal and the
// answer comes back through a callback, so that the window's own event loop goes on. Each
// purpose's dialog is kept for the next question, in the folder it was left in: deleting one
// closes the folder watch of its file list, which waits for the kernel to release the watch, a
// frame or more on the window's thread. Tests install an interceptor that answers at once, so
// that no dialog waits for them.
class FileChooser
{
public:
    enum class Purpose { ImportCsv, ExportCsv, ExportPdf };
    // Hears the chosen path; not called when the user cancels.
    using Chosen = std::function<void(const QString& path)>;
    // The parent, never null, keeps the purpose's dialog.
    static void ask(QWidget* parent, Purpose purpose, Chosen chosen);

    // While an interceptor is set, it answers instead of a dialog: a path, or empty to cancel.
    using Interceptor = std::function<QString(Purpose purpose)>;
    static void setInterceptor(Interceptor interceptor);

private:
    // The parent's dialog for the purpose, made the first time.
    static QFileDialog* dialogFor(QWidget* parent, Purpose purpose);
};
