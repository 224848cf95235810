// Every modal thing the tool shows goes through this seam, so tests can
// record message boxes and answer file dialogs without ever blocking.
#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

enum class MessageIcon { None, Error, Warning };

class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    // owner is null for a box without owner window, which leaves the windows
    // usable. Returns once the box is dismissed.
    virtual void messageBox(QWidget *owner, const QString &text, const QString &caption,
                            MessageIcon icon) = 0;
    // Question box with Yes and No; true for Yes.
    virtual bool question(QWidget *owner, const QString &text, const QString &caption) = 0;
    // A box without owner window that returns at once and calls `dismissed`
    // on the window's thread when it goes. Nothing waits on the window's
    // thread, so boxes up together never hold one another. By default the
    // messageBox above without owner, dismissed when it returns.
    virtual void showBoxWithoutOwner(const QString &text, const QString &caption, MessageIcon icon,
                                     const std::function<void()> &dismissed);
    // Save-file dialog with one filter entry, shown as filterText, that lists
    // every file; returns the chosen name, empty on cancel.
    virtual QString saveFileName(QWidget *owner, const QString &filterText,
                                 const QString &defaultSuffix) = 0;
    // Runs a dialog modally and returns its result.
    virtual int execModal(QDialog &dialog) = 0;
};

// The seam in use; the real dialogs until a test installs its own.
DialogSeam &dialogSeam();
// Installs a seam (null restores the real one). Not owned.
void setDialogSeam(DialogSeam *seam);
