#include "CZQ640DebugToolApp.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

#include "CZQ640DebugToolDlg.h"
#include "CaptureFile.h"
#include "DialogUnits.h"
#include "FirstPaintExit.h"
#include "zq645_sim.h"
#include "zq645_usb.h"

namespace {
// The simulated bus's loopback device: an open registry's test ids.
constexpr uint16_t kSimVendor = 0x1209;
constexpr uint16_t kSimProduct = 0x0001;
}  // namespace

bool ParseAppOptions(const QStringList &arguments, AppOptions &options, QString &error)
{
    QCommandLineParser parser;
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Use the simulated bus with a loopback device at index 0."));
    const QCommandLineOption usbId(QStringLiteral("usb-id"),
                                   QStringLiteral("List only USB devices with these hex ids (repeatable)."),
                                   QStringLiteral("VVVV:PPPP"));
    parser.addOption(simulate);
    parser.addOption(usbId);
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: ") + parser.positionalArguments().first();
        return false;
    }
    options.simulate = parser.isSet(simulate);
    options.usbIds.clear();
    static const QRegularExpression idPair(QStringLiteral("^([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,4})$"));
    for (const QString &value : parser.values(usbId)) {
        const QRegularExpressionMatch match = idPair.match(value);
        if (!match.hasMatch()) {
            error = QStringLiteral("--usb-id wants VVVV:PPPP in hex, not ") + value;
            return false;
        }
        options.usbIds.emplace_back(static_cast<uint16_t>(match.captured(1).toUInt(nullptr, 16)),
                                    static_cast<uint16_t>(match.captured(2).toUInt(nullptr, 16)));
    }
    return true;
}

CZQ640DebugToolApp::CZQ640DebugToolApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("ZQ640DebugTool"));
    setApplicationVersion(QStringLiteral("1.0.0.1"));
    setFont(DialogFont());
}

int CZQ640DebugToolApp::InitInstance()
{
    AppOptions options;
    QString error;
    if (!ParseAppOptions(arguments(), options, error)) {
        std::fprintf(stderr, "ZQ640DebugTool: %s\n", error.toLocal8Bit().constData());
        std::fprintf(stderr, "usage: ZQ640DebugTool [--simulate] [--usb-id VVVV:PPPP]...\n");
        return 2;
    }
    // The USB options must be in place before the backend starts.
    for (const auto &[vendor, product] : options.usbIds)
        zq645_usb_add_id_filter(vendor, product);
    ZQ645SelectBackend(options.simulate ? ZQ645_BACKEND_SIM : ZQ645_BACKEND_USB);
    if (options.simulate)
        zq645_sim_plug(0, kSimVendor, kSimProduct);

    CZQ640DebugToolDlg dialog;
    ExitAfterFirstPaintWhenAsked(dialog);
    dialog.exec();
    // The process ends here, with the window object alive: workers may still
    // run, and none may reach a destroyed window (the window's destructor
    // stops them, for tests). A capture write under way is let finish first,
    // and a record is one write, so nothing is lost.
    StopCaptureWrites();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}
