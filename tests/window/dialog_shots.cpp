// Pictures of the tool's screen with each of Qt's own dialogs up, as the
// tool shows them: a failed open's message box and the save-file dialog.
// For checking their language on a real display (Xvfb): dialog_shots FOLDER
// writes message_box.png and save_file_dialog.png there. Not a test.
#include <QApplication>
#include <QDialog>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "CZQ640DebugToolApp.h"
#include "CZQ640DebugToolDlg.h"
#include "ControlIds.h"

namespace {

std::string g_folder;

CZQ640DebugToolDlg *FindWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dlg = qobject_cast<CZQ640DebugToolDlg *>(widget))
            return dlg;
    return nullptr;
}

// Once a modal dialog is up and painted, pictures the whole screen and
// closes the dialog; then runs next.
void ShootNextModal(const char *name, std::function<void()> next)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (!dialog || dialog == FindWindow())
            return;
        poll->deleteLater();
        poll->stop();
        QTimer::singleShot(700, [=] {
            const QString out = QString::fromStdString(g_folder + "/" + name + ".png");
            if (QProcess::execute(QStringLiteral("import"), {"-window", "root", out}) != 0)
                std::fprintf(stderr, "dialog_shots: import failed for %s\n", name);
            else
                std::printf("%s\n", out.toUtf8().constData());
            dialog->reject();
            QTimer::singleShot(0, next);
        });
    });
    poll->start(50);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_shots FOLDER\n");
        return 2;
    }
    g_folder = argv[1];
    int appArgc = 2;
    static char name[] = "ZQ640DebugTool";
    static char simulate[] = "--simulate";
    static char *appArgv[] = {name, simulate, nullptr};
    CZQ640DebugToolApp app(appArgc, appArgv);

    QTimer::singleShot(500, [] {
        CZQ640DebugToolDlg *dlg = FindWindow();
        if (!dlg)
            std::_Exit(3);
        ShootNextModal("message_box", [dlg] {
            ShootNextModal("save_file_dialog", [] {
                std::fflush(stdout);
                std::_Exit(0);
            });
            dlg->ClickDlgItem(IDC_CHOOSE_FILE);
        });
        // Index 1 has no device on the simulated bus: the open fails.
        dlg->ComboSetCurSel(IDC_DEVICE_INDEX, 1);
        dlg->ClickDlgItem(IDC_OPEN);
    });
    return app.InitInstance();
}
