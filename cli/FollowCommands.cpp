// wait and reset: a device as it comes and goes.
#include <QJsonObject>

#include <chrono>
#include <cstdio>

#include "CommandArguments.h"
#include "CommonOptions.h"
#include "CtlCommand.h"
#include "DeviceSelector.h"
#include "DeviceText.h"
#include "DeviceWait.h"
#include "ExitCode.h"
#include "Summary.h"
#include "TerminalText.h"

int RunWait(const CtlOptions &options);
int RunReset(const CtlOptions &options);

namespace {

constexpr CtlArgument kResetArguments[] = {kIndexArgument};

// --timeout is the transfer bound elsewhere; here it is how long to wait, in seconds.
QString ReadWaitSeconds(const CtlArguments &arguments, CtlOptions &options, double fallback)
{
    options.waitSeconds = fallback;
    if (arguments.IsSet("timeout") && !ReadSeconds(arguments.Value("timeout"), options.waitSeconds))
        return QStringLiteral("--timeout 在这里是等待的秒数，应为不超过 86400 的正数");
    options.timeoutMs = 0;
    return {};
}

QString CheckWait(const CtlArguments &arguments, CtlOptions &options)
{
    return ReadWaitSeconds(arguments, options, 30);
}

QString CheckReset(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    return ReadWaitSeconds(arguments, options, 10);
}

std::chrono::milliseconds Bound(double seconds)
{
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

QJsonObject IdentityJson(const DeviceIdentity &identity)
{
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04x:%04x", identity.vendorId, identity.productId);
    return {{"id", QLatin1String(ids)},
            {"serial", QString::fromStdString(identity.serial)},
            {"port", QString::fromStdString(identity.port)}};
}

}  // namespace

extern const CtlCommand kWaitCommand = {
    .name = "wait",
    .summary = "等到设备出现并能打开（--usb-id、--serial、--port 选设备；--timeout S 秒，默认 30，等不到退出码 3）",
    .check = CheckWait,
    .run = RunWait,
    .runsLoops = false,
};
extern const CtlCommand kResetCommand = {
    .name = "reset",
    .summary = "复位设备的 USB 端口，报告它是否回来、用了多少毫秒、地址变没变（--timeout S 秒，默认 10）",
    .arguments = kResetArguments,
    .check = CheckReset,
    .run = RunReset,
    .runsLoops = false,
};

int RunWait(const CtlOptions &options)
{
    const DeviceSelector selector = SelectorOf(options);
    const DeviceWaitResult result = WaitForDevice(
        [&](const DeviceIdentity &identity) { return selector.Matches(identity); }, Bound(options.waitSeconds));
    const int exitCode = result.found ? kExitOk : kExitNoDevice;
    const long long ms = static_cast<long long>(result.took.count());
    if (options.json) {
        QJsonObject summary{{"command", "wait"}, {"found", result.found}, {"ms", ms}, {"exit_code", exitCode}};
        if (result.found) {
            summary["index"] = result.index;
            summary["device"] = IdentityJson(result.identity);
        }
        PrintJson(summary);
    } else if (result.found) {
        std::printf("设备（%s）在序号 %d，等了 %lld 毫秒\n", TerminalText(DeviceIdentityText(result.identity)).c_str(),
                    result.index, ms);
    }
    if (!result.found)
        std::fprintf(stderr, "zq640ctl: 等了 %s 秒，没有能打开的设备（%s）\n", SecondsText(options.waitSeconds).c_str(),
                     TerminalText(SelectionText(options)).c_str());
    return exitCode;
}

int RunReset(const CtlOptions &options)
{
    const DeviceResetResult result = ResetAndFollow(options.index, Bound(options.waitSeconds));
    const int exitCode = !result.sent ? kExitFailure : result.cameBack ? kExitOk : kExitNoDevice;
    const long long ms = static_cast<long long>(result.took.count());
    if (options.json) {
        QJsonObject summary{{"command", "reset"},   {"index", options.index},
                            {"reset", result.sent}, {"came_back", result.cameBack},
                            {"exit_code", exitCode}};
        if (result.sent)
            summary["ms"] = ms;
        if (result.cameBack) {
            summary["index_after"] = result.index;
            summary["address_before"] = result.addressBefore;
            summary["address_after"] = result.addressAfter;
            summary["kept_address"] = result.KeptAddress();
        }
        PrintJson(summary);
        return exitCode;
    }
    if (!result.sent) {
        std::fprintf(stderr, "zq640ctl: 序号 %d 的设备没能复位（不存在、没有权限或复位失败）\n", options.index);
    } else if (!result.cameBack) {
        std::fprintf(stderr, "zq640ctl: 序号 %d 的设备已复位，%s 秒内没有回来\n", options.index,
                     SecondsText(options.waitSeconds).c_str());
    } else {
        std::printf("序号 %d 的设备已复位，%lld 毫秒后回来，在序号 %d；地址 %d → %d（%s）\n", options.index, ms, result.index,
                    result.addressBefore, result.addressAfter, result.KeptAddress() ? "未变" : "变了");
    }
    return exitCode;
}
