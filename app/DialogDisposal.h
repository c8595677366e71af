#pragma once

class QDialog;

// Deletes a dialog once it has finished, without keeping the window's thread from its events for
// a frame. A dialog that shows files (a file dialog, a print dialog's file name completion)
// watches folders through inotify, and closing that descriptor while it still holds watches waits
// for the kernel to release them, 10 to 30 ms on the window's thread. So the watches are taken
// off as the dialog finishes, which costs nothing, and the dialog is deleted a moment later, once
// the kernel has let them go and the close is quick.
class DialogDisposal
{
public:
    // Replaces Qt::WA_DeleteOnClose for the dialog.
    static void deleteOnceFinished(QDialog& dialog);

    // How long after it finished the dialog is deleted: the kernel releases the watches within a
    // few of its grace periods, tens of milliseconds.
    static constexpr int deleteAfterMs = 2000;
};
