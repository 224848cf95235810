#include "DialogSeam.h"

#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>

#include <atomic>

namespace {
class RealDialogs final : public DialogSeam {
public:
    void messageBox(QWidget *owner, const QString &text, const QString &caption,
                    MessageIcon icon) override
    {
        if (owner) {
            QMessageBox box(ToQt(icon), caption, text, QMessageBox::Ok, owner);
            box.exec();
            return;
        }
        QEventLoop untilDismissed;
        showBoxWithoutOwner(text, caption, icon, [&untilDismissed] { untilDismissed.quit(); });
        untilDismissed.exec();
    }

    void showBoxWithoutOwner(const QString &text, const QString &caption, MessageIcon icon,
                             const std::function<void()> &dismissed) override
    {
        // A box without owner must leave the window usable: a worker failing
        // again and again would otherwise never let the user untick or close.
        auto *box = new QMessageBox(ToQt(icon), caption, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        QObject::connect(box, &QDialog::finished, box, [dismissed] { dismissed(); });
        box->show();
    }

    bool question(QWidget *owner, const QString &text, const QString &caption) override
    {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    }

    QString saveFileName(QWidget *owner, const QString &filterText,
                         const QString &defaultSuffix) override
    {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The entry's text is all it shows; its pattern lists every file.
        dialog.setNameFilter(filterText + QStringLiteral(" (*)"));
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        dialog.setDefaultSuffix(defaultSuffix);
        // The capture file is appended to: picking an existing log is the usual case.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    }

    int execModal(QDialog &dialog) override { return dialog.exec(); }

private:
    static QMessageBox::Icon ToQt(MessageIcon icon)
    {
        switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::None:
            break;
        }
        return QMessageBox::NoIcon;
    }
};

RealDialogs g_realDialogs;
std::atomic<DialogSeam *> g_pSeam{nullptr};
}  // namespace

void DialogSeam::showBoxWithoutOwner(const QString &text, const QString &caption, MessageIcon icon,
                                     const std::function<void()> &dismissed)
{
    messageBox(nullptr, text, caption, icon);
    dismissed();
}

DialogSeam &dialogSeam()
{
    DialogSeam *seam = g_pSeam.load();
    return seam ? *seam : g_realDialogs;
}

void setDialogSeam(DialogSeam *seam)
{
    g_pSeam.store(seam);
}
