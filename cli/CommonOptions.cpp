#include "CommonOptions.h"

#include "CommandArguments.h"
#include "DeviceSelector.h"
#include "ExitCode.h"
#include "Summary.h"
#include "RegularFile.h"
#include "RunVerdict.h"
#include "UsbIdText.h"
#include "zq645.h"

namespace {

constexpr CtlOption kCommonOptions[] = {
    {"simulate", "使用模拟总线：序号 0 上有一个回环设备"},
    {"sim-source", "与 --simulate 同用：模拟设备的每个输入端点不停地产生 BYTES 字节的包", "BYTES"},
    {"sim-devices", "与 --simulate 同用：模拟总线上放 N 个回环设备（1 到 16），各有自己的序列号和端口", "N"},
    {"usb-id", "只列出这些 ID 的 USB 设备（十六进制，可重复）", "VVVV:PPPP"},
    {"serial", "按序列号选设备（完全相同才算），代替设备序号", "S"},
    {"port", "按总线与端口选设备，如 1-2.4（list --json 的 port），代替设备序号", "B-P.P"},
    {"json", "结束时在标准输出写一个 JSON 对象的汇总"},
    {"pcap", "把两个方向的每次传输写成 pcap 文件（usbmon 格式，Wireshark 可打开）", "FILE"},
    {"timeout", "每次传输至多等 MS 毫秒；超时的传输算作失败，结束运行（退出码 1）", "MS"},
    {"keep-going", "与 --timeout 同用：超时的传输只计数，运行继续"},
    {"min-rate", "每个方向在整个运行中的平均速率低于 RATE 字节/秒时失败（退出码 1）；可带 k、M、G，如 30M", "RATE"},
    {"max-errors", "失败的传输多于 N 次时失败（退出码 1）", "N"},
    {"junit", "结束时把这次运行写成 JUnit XML 报告（CI 系统可读）", "FILE"},
};

// A day: longer than any run a rig waits for, short of overflowing the library's bound.
constexpr uint64_t kMaxTimeoutMs = 86400000;

bool ReadUsbId(const QString &value, std::pair<uint16_t, uint16_t> &id)
{
    return ReadUsbIdText(value.toUtf8().constData(), id.first, id.second);
}

}  // namespace

std::span<const CtlOption> CommonOptions()
{
    return kCommonOptions;
}

DeviceSelector SelectorOf(const CtlOptions &options)
{
    return {options.usbIds, options.serial, options.port};
}

std::string SelectionText(const CtlOptions &options)
{
    std::string text;
    if (!options.serial.empty())
        text += "序列号 " + options.serial;
    if (!options.port.empty())
        text += (text.empty() ? "端口 " : "，端口 ") + options.port;
    return text.empty() ? "任一设备" : text;
}

int ResolveSelection(CtlOptions &options, const char *command)
{
    if (!options.indexFromSelection || options.all)
        return kExitOk;
    options.index = FindSelectedDevice(SelectorOf(options));
    if (options.index >= 0)
        return kExitOk;
    options.index = 0;
    return FinishEarly(options, command, kExitNoDevice, "没有找到设备（" + SelectionText(options) + "）");
}

QString ReadCommonOptions(const CtlArguments &arguments, CtlOptions &options)
{
    uint64_t n = 0;
    options.simulate = arguments.IsSet("simulate");
    if (arguments.IsSet("sim-source")) {
        if (!options.simulate || !ReadOptionNumber(arguments, "sim-source", 1, ZQ645_MAX_READ, n))
            return QStringLiteral("--sim-source 需要 --simulate 和 1 到 %1 的字节数").arg(ZQ645_MAX_READ);
        options.simSource = static_cast<uint32_t>(n);
    }
    if (arguments.IsSet("sim-devices")) {
        if (!options.simulate || !ReadOptionNumber(arguments, "sim-devices", 1, ZQ645_MAX_DEVICES, n))
            return QStringLiteral("--sim-devices 需要 --simulate 和 1 到 %1 的设备数").arg(ZQ645_MAX_DEVICES);
        options.simDevices = static_cast<int32_t>(n);
    }
    if (arguments.IsSet("serial")) {
        options.serial = arguments.Value("serial").toStdString();
        if (options.serial.empty())
            return QStringLiteral("--serial 需要序列号");
    }
    if (arguments.IsSet("port")) {
        options.port = arguments.Value("port").toStdString();
        if (!IsPortPathText(options.port))
            return QStringLiteral("--port 需要 总线-端口[.端口…]，如 1-2.4，而不是 %1").arg(arguments.Value("port"));
    }
    for (const QString &value : arguments.Values("usb-id")) {
        std::pair<uint16_t, uint16_t> id;
        if (!ReadUsbId(value, id))
            return QStringLiteral("--usb-id 需要十六进制的 VVVV:PPPP，而不是 %1").arg(value);
        options.usbIds.push_back(id);
    }
    if (arguments.IsSet("timeout")) {
        uint64_t ms = 0;
        if (!ReadOptionNumber(arguments, "timeout", 1, kMaxTimeoutMs, ms))
            return QStringLiteral("--timeout 应为 1 到 %1 毫秒").arg(kMaxTimeoutMs);
        options.timeoutMs = static_cast<uint32_t>(ms);
    }
    options.keepGoing = arguments.IsSet("keep-going");
    if (options.keepGoing && options.timeoutMs == 0)
        return QStringLiteral("--keep-going 需要 --timeout");
    if (arguments.IsSet("min-rate")) {
        double rate = 0;
        if (!ReadRate(arguments.Value("min-rate").toStdString(), rate))
            return QStringLiteral("--min-rate 应为正的字节/秒数，可带 k、M、G，如 30M");
        options.minRate = rate;
    }
    if (arguments.IsSet("max-errors")) {
        uint64_t n = 0;
        if (!ReadOptionNumber(arguments, "max-errors", 0, UINT64_MAX, n))
            return QStringLiteral("--max-errors 应为 0 或正整数");
        options.maxErrors = n;
    }
    options.junitPath = OptionBytes(arguments, "junit");
    if (arguments.IsSet("junit") && options.junitPath.empty())
        return QStringLiteral("--junit 需要文件名");
    if (!options.junitPath.empty() && IsUnfitForOutput(options.junitPath))
        return QStringLiteral("--junit 的文件已存在且不是普通文件或设备（管道、目录或套接字）：%1")
            .arg(arguments.Value("junit"));
    options.json = arguments.IsSet("json");
    const QString pcap = arguments.Value("pcap");
    options.pcapPath = OptionBytes(arguments, "pcap");
    if (arguments.IsSet("pcap") && options.pcapPath.empty())
        return QStringLiteral("--pcap 需要文件名");
    // Opening a FIFO would block with the stop signals held.
    if (!pcap.isEmpty() && IsUnfitForOutput(options.pcapPath))
        return QStringLiteral("--pcap 的文件已存在且不是普通文件或设备（管道、目录或套接字）：%1").arg(pcap);
    return {};
}
