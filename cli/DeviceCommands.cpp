// list and info: what the library knows of the devices.
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "CommandArguments.h"
#include "CtlCommand.h"
#include "DescriptorCodes.h"
#include "DeviceIdentity.h"
#include "DeviceSession.h"
#include "DeviceText.h"
#include "ExitCode.h"
#include "LinkText.h"
#include "OpenCodes.h"
#include "Summary.h"
#include "TerminalText.h"
#include "zq645.h"

int RunList(const CtlOptions &options);
int RunInfo(const CtlOptions &options);

namespace {

constexpr CtlArgument kInfoArguments[] = {kIndexArgument};

QString CheckInfo(const CtlArguments &arguments, CtlOptions &options)
{
    return ReadIndex(arguments.positional[0], options.index);
}

}  // namespace

extern const CtlCommand kListCommand = {
    .name = "list",
    .summary = "列出每个设备序号：厂商与设备 ID、字符串、总线与端口、速度、能否打开",
    .run = RunList,
    .runsLoops = false,
};
extern const CtlCommand kInfoCommand = {
    .name = "info",
    .summary = "设备信息与端点表",
    .arguments = kInfoArguments,
    .check = CheckInfo,
    .run = RunInfo,
    .runsLoops = false,
};

namespace {

QJsonObject FactsJson(int32_t index, const ZQ645_DEVICE_INFO &info)
{
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04x:%04x", info.vendor_id, info.product_id);
    return {
        {"index", index},
        {"id", QLatin1String(ids)},
        {"manufacturer", QString::fromUtf8(info.manufacturer)},
        {"product", QString::fromUtf8(info.product)},
        {"serial", QString::fromUtf8(info.serial)},
        {"bus", info.bus_number},
        {"ports", QString::fromStdString(PortNumbersText(info))},
        {"port", QString::fromStdString(PortPathText(info))},
        {"speed", QLatin1String(SpeedCodeOf(info.speed).key)},
        {"interface", info.interface_number},
        {"alternate_setting", info.alternate_setting},
    };
}

// A device's string in quotes, or the word for none.
std::string Quoted(const char *text)
{
    return text[0] ? "“" + TerminalText(text) + "”" : kNoneText;
}

// One line for list.
void PrintListLine(int32_t index, const ZQ645_DEVICE_INFO &info, int32_t reason)
{
    std::printf("%d  %04X:%04X  总线 %u 端口 %s  %s  %s %s %s  %s\n", index, info.vendor_id, info.product_id,
                info.bus_number, OrNone(PortNumbersText(info).c_str()), SpeedCodeOf(info.speed).text,
                Quoted(info.manufacturer).c_str(), Quoted(info.product).c_str(), Quoted(info.serial).c_str(),
                OpenCodeOf(reason).text);
}

}  // namespace

int RunList(const CtlOptions &options)
{
    QJsonArray devices;
    int found = 0;
    for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index) {
        ZQ645_DEVICE_INFO info{};
        if (!ZQ645GetDeviceInfo(index, &info))
            continue;
        const int32_t reason = DeviceSession::Probe(index);
        ++found;
        if (options.json) {
            QJsonObject device = FactsJson(index, info);
            device["open"] = QLatin1String(OpenCodeOf(reason).key);
            device["open_text"] = QString::fromUtf8(OpenCodeOf(reason).text);
            devices.append(device);
        } else {
            PrintListLine(index, info, reason);
        }
    }
    if (!options.json && found == 0)
        std::fputs("没有找到设备。\n", stderr);
    if (options.json)
        PrintJson(QJsonObject{{"command", "list"}, {"devices", devices}, {"exit_code", kExitOk}});
    return kExitOk;
}

int RunInfo(const CtlOptions &options)
{
    ZQ645_DEVICE_INFO info{};
    if (!ZQ645GetDeviceInfo(options.index, &info))
        return FinishEarly(options, "info", kExitNoDevice, OpenCodeOf(ZQ645_OPEN_NO_DEVICE).text);
    // As many as the descriptors declare, a malformed device's too; a second
    // ask can only meet a device that changed meanwhile.
    std::vector<ZQ645_ENDPOINT_INFO> endpoints(ZQ645_MAX_INTERFACE_ENDPOINTS);
    int32_t declared = ZQ645GetEndpoints(options.index, endpoints.data(), int32_t(endpoints.size()));
    if (declared > int32_t(endpoints.size())) {
        endpoints.resize(size_t(declared));
        declared = ZQ645GetEndpoints(options.index, endpoints.data(), declared);
    }
    declared = std::max(declared, int32_t{0});
    const int32_t count = std::min(declared, int32_t(endpoints.size()));
    if (options.json) {
        QJsonObject device = FactsJson(options.index, info);
        QJsonArray table;
        for (int32_t i = 0; i < count; ++i) {
            const ZQ645_ENDPOINT_INFO &e = endpoints[i];
            table.append(QJsonObject{
                {"address", e.address},
                {"number", e.number},
                {"direction", e.is_in ? "in" : "out"},
                {"type", QLatin1String(EndpointTypeCodeOf(e.type).key)},
                {"max_packet_size", e.max_packet_size},
                {"packets_per_interval", e.packets_per_interval},
                {"interval", e.interval},
            });
        }
        device["endpoints"] = table;
        PrintJson(QJsonObject{{"command", "info"}, {"device", device}, {"exit_code", kExitOk}});
        return kExitOk;
    }
    std::printf("设备 %d\n", options.index);
    for (const std::string &line : DeviceFactLines(info))
        std::printf("%s\n", TerminalText(line).c_str());
    std::printf("端点 %d 个：\n", declared);
    for (int32_t i = 0; i < count; ++i)
        std::printf("  %s\n", EndpointLine(endpoints[i]).c_str());
    return kExitOk;
}
