// zq640ctl: the tool's transfers without a window, for scripts, soak tests
// and production lines.
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include "CommandLine.h"
#include "CommandTable.h"
#include "ExitCode.h"
#include "QtChineseTexts.h"
#include "RunControl.h"
#include "zq645_sim.h"
#include "zq645_usb.h"

namespace {
// The simulated bus's loopback device, as the window has it.
constexpr uint16_t kSimVendor = 0x1209;
constexpr uint16_t kSimProduct = 0x0001;
}  // namespace

int main(int argc, char **argv)
{
    // Before any thread starts: only the run's waiting thread takes them.
    HoldStopSignals();
    // A reader that went away ends the run through a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zq640ctl"));
    InstallQtChineseTexts(app);

    CtlOptions options;
    const CtlParse parse = ParseCtlCommandLine(QCoreApplication::arguments(), options);
    if (parse.what == CtlParse::ShowText) {
        std::fputs(parse.text.toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (parse.what == CtlParse::UsageError) {
        std::fprintf(stderr, "zq640ctl: %s\n", parse.text.toLocal8Bit().constData());
        return kExitUsage;
    }

    for (const auto &[vendor, product] : options.usbIds)
        zq645_usb_add_id_filter(vendor, product);
    ZQ645SelectBackend(options.simulate ? ZQ645_BACKEND_SIM : ZQ645_BACKEND_USB);
    if (options.simulate)
        zq645_sim_plug(0, kSimVendor, kSimProduct);

    return RunCtlCommand(*parse.command, options);
}
