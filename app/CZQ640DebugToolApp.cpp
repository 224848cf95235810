#include "CZQ640DebugToolApp.h"

#include <cstdio>
#include <cstdlib>

#include "CZQ640DebugToolDlg.h"
#include "CaptureFile.h"
#include "CaretBlinkTimeout.h"
#include "CommandLine.h"
#include "DialogUnits.h"
#include "FirstPaintExit.h"
#include "QtChineseTexts.h"
#include "zq645_sim.h"
#include "zq645_usb.h"

namespace {
// The simulated bus's loopback device: an open registry's test ids.
constexpr uint16_t kSimVendor = 0x1209;
constexpr uint16_t kSimProduct = 0x0001;
const char kNoUsbBus[] = "ZQ640DebugTool: 找不到 USB 总线（没有 /dev/bus/usb），用 --simulate 可使用模拟设备。";
}  // namespace

CZQ640DebugToolApp::CZQ640DebugToolApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("ZQ640DebugTool"));
    setApplicationVersion(QStringLiteral(ZQ_VERSION));
    InstallQtChineseTexts(*this);
    setFont(DialogFont());
}

int CZQ640DebugToolApp::InitInstance()
{
    const CommandLine commandLine = ReadCommandLine(arguments());
    if (commandLine.outcome != CommandLine::Run)
        return AnswerCommandLine(commandLine);
    const AppOptions &options = commandLine.options;
    // The USB options must be in place before the backend starts.
    for (const auto &[vendor, product] : options.usbIds)
        zq645_usb_add_id_filter(vendor, product);
    ZQ645SelectBackend(options.simulate ? ZQ645_BACKEND_SIM : ZQ645_BACKEND_USB);
    if (options.simulate)
        zq645_sim_plug(0, kSimVendor, kSimProduct);
    else if (!zq645_usb_bus_found())
        std::fprintf(stderr, "%s\n", kNoUsbBus);

    StopCaretBlinkWhenIdle(*this);
    CZQ640DebugToolDlg dialog;
    ExitAfterFirstPaintWhenAsked(dialog);
    dialog.exec();
    // The process ends here, with the window object alive: workers may still
    // run, and none may reach a destroyed window (the window's destructor
    // stops them, for tests). A capture write under way is let finish first;
    // a file on disk has a writer process that writes what it was handed.
    StopCaptureWrites();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}
