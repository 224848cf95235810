// Pictures of the control-transfer window with a reply, and of the link
// window's descriptor tree, on the simulated loopback device:
// control_shots CONTROL.png TREE.png. Run under an X server (Xvfb):
// scripts/control_screenshots.sh.
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSpinBox>
#include <QTreeWidget>

#include <cstdio>

#include "BenchWindow.h"
#include "ControlWindow.h"
#include "LinkWindow.h"

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: control_shots CONTROL.png TREE.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    BenchWindow bench;
    if (!bench.opened())
        return 1;
    CZQ640DebugToolDlg &dialog = bench.window();
    dialog.move(0, 0);
    ControlWindow &control = OpenControlWindow(dialog);
    control.move(dialog.frameGeometry().right() + 8, 0);
    control.resize(640, 760);
    // The configuration descriptor, whole.
    control.findChild<QLineEdit *>(QStringLiteral("wValue"))->setText(QStringLiteral("0x0200"));
    control.findChild<QSpinBox *>(QStringLiteral("inLength"))->setValue(255);
    control.send();
    ServeFor(2s);
    const bool controlShot = SaveScreen(argv[1]);
    control.hide();

    LinkWindow &link = OpenLinkWindow(dialog);
    link.move(dialog.frameGeometry().right() + 8, 0);
    link.resize(1100, 980);
    auto *tree = link.findChild<QTreeWidget *>(QStringLiteral("descriptorTree"));
    tree->expandAll();
    if (QTreeWidgetItem *configuration = tree->topLevelItem(1))
        tree->setCurrentItem(configuration);
    ServeFor(1s);
    const bool treeShot = SaveScreen(argv[2]);
    return controlShot && treeShot ? 0 : 1;
}
