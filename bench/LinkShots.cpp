// Pictures of the main window and the link window side by side during an
// auto download and auto receive on the simulated loopback device with the
// loopback check on: link_shots RUNNING.png MISMATCH.png (the second a second
// after one received byte was corrupted). link_shots --opening OPENING.png:
// the link window at the size and place it first opens with. Run under an X
// server (Xvfb): scripts/link_screenshots.sh.
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

#include "BenchWindow.h"
#include "LinkWindow.h"
#include "zq645_sim.h"

using namespace std::chrono_literals;

int main(int argc, char **argv)
{
    const bool opening = argc == 3 && std::strcmp(argv[1], "--opening") == 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: link_shots RUNNING.png MISMATCH.png | --opening OPENING.png\n");
        return 2;
    }
    QApplication app(argc, argv);
    BenchWindow bench;
    if (!bench.opened())
        return 1;
    CZQ640DebugToolDlg &dialog = bench.window();
    dialog.move(0, 0);
    if (opening) {
        OpenLinkWindow(dialog);
        ServeFor(1s);
        return SaveScreen(argv[2]) ? 0 : 1;
    }
    LinkWindow &link = OpenLinkWindow(dialog);
    link.move(dialog.frameGeometry().right() + 8, 0);
    link.resize(760, 980);
    link.findChild<QCheckBox *>(QStringLiteral("loopbackCheck"))->setChecked(true);

    bench.setChecked(IDC_RANDOM, true);
    bench.setText(IDC_INTERVAL, QStringLiteral("1"));
    bench.setChecked(IDC_AUTO_DOWN, true);
    bench.click(IDC_DOWNLOAD);
    bench.setChecked(IDC_AUTO_UP, true);
    bench.click(IDC_UPLOAD);
    ServeFor(8s);
    const bool running = SaveScreen(argv[1]);

    zq645_sim_corrupt_next_in(0, 1, 3);
    ServeFor(1s);
    const bool mismatch = SaveScreen(argv[2]);

    bench.setChecked(IDC_AUTO_DOWN, false);
    bench.setChecked(IDC_AUTO_UP, false);
    bench.workersEnded();
    return running && mismatch ? 0 : 1;
}
