/*
 * Builds the display lines for a device, its endpoints and its transfer figures. Small functions
 * each word one item, and DeviceFactLines and DirectionLines put them together into lines. Nothing
 * is stored between calls, and fixed wording for codes comes from the code tables.
 */
#include "LinkText.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "DescriptorCodes.h"
#include "TransferCodes.h"

namespace {

// Text beyond 511 bytes is cut off. The arguments go straight to snprintf, so they must match the
// format's types; a std::string has to be passed as c_str().
template <typename... Args>
std::string Format(const char *format, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

const char *OrNone(const char *text)
{
    // Reads the first character, so `text` must not be null.
    return text[0] ? text : kNoneText;
}

std::string PortNumbersText(const ZQ645_DEVICE_INFO &info)
{
    std::string path;
    // The second condition keeps a port_count above the array's size from reading past port_path.
    for (int i = 0; i < info.port_count && i < ZQ645_MAX_PORTS; ++i)
        path += (i ? "." : "") + std::to_string(info.port_path[i]);
    return path;
}

std::vector<std::string> DeviceFactLines(const ZQ645_DEVICE_INFO &info)
{
    // The temporary string behind PortNumbersText(info).c_str() lives until the whole expression
    // ends, so the pointer OrNone passes on is still valid inside Format.
    return {
        Format("厂商ID %04X，设备ID %04X", info.vendor_id, info.product_id),
        Format("厂商：%s；产品：%s；序列号：%s", OrNone(info.manufacturer), OrNone(info.product), OrNone(info.serial)),
        Format("总线 %u，端口 %s；速度：%s", info.bus_number, OrNone(PortNumbersText(info).c_str()),
               SpeedCodeOf(info.speed).text),
        Format("接口 %d，备用设置 %d", info.interface_number, info.alternate_setting),
    };
}

std::string PacketSizeText(const ZQ645_ENDPOINT_INFO &endpoint)
{
    // The multiplier is shown from 2 up: 1024 with 3 packets gives "1024 ×3", and 512 with 1 gives
    // "512".
    if (endpoint.packets_per_interval > 1)
        return Format("%u ×%u", endpoint.max_packet_size, endpoint.packets_per_interval);
    return std::to_string(endpoint.max_packet_size);
}

std::string EndpointLine(const ZQ645_ENDPOINT_INFO &endpoint)
{
    return Format("0x%02X  %-3s  %s  %s 字节  间隔 %u", endpoint.address, endpoint.is_in ? "IN" : "OUT",
                  EndpointTypeCodeOf(endpoint.type).text, PacketSizeText(endpoint).c_str(), endpoint.interval);
}

std::string OutcomesText(const TransferFigures &figures)
{
    std::string text;
    // Goes by the numeric value of LinkOutcome, so the order of that enum is the order shown.
    for (size_t i = 0; i < kLinkOutcomeCount; ++i) {
        if (figures.outcomes[i] == 0)
            continue;
        if (!text.empty())
            text += "，";
        text += Format("%s %llu", TransferCodeOf(static_cast<LinkOutcome>(i)).text,
                       static_cast<unsigned long long>(figures.outcomes[i]));
    }
    return text.empty() ? "（无传输）" : text;
}

std::string SystemErrorText(int32_t code)
{
    return Format("系统错误码 %d：%s", code, std::strerror(code));
}

std::string TransferFailureText(LinkOutcome outcome, int32_t systemError)
{
    std::string text = TransferCodeOf(outcome).text;
    // A code of 0 stands for no system error, and the outcome's text is shown alone.
    if (systemError != 0)
        text += "（" + SystemErrorText(systemError) + "）";
    return text;
}

std::string LastFailureText(const TransferFigures &figures)
{
    if (!figures.hasFailure)
        return "无";
    const std::time_t time = std::chrono::system_clock::to_time_t(figures.lastFailureTime);
    std::tm local{};
    // localtime_r fills the caller's own struct, where localtime would use one shared by the
    // process.
    localtime_r(&time, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string(clock) + " " + TransferFailureText(figures.lastFailure, figures.lastSystemCode);
}

std::string RatesText(const Rates &rates)
{
    return SiText(rates.bytesPerSecond, "B/s") + "，" + SiText(rates.packetsPerSecond, "包/s");
}

std::vector<std::string> DirectionLines(const TransferFigures &figures, const Rates &now, const Rates &average)
{
    return {
        Format("包数 %llu，字节 %llu", static_cast<unsigned long long>(figures.packets),
               static_cast<unsigned long long>(figures.bytes)),
        "当前速率 " + RatesText(now),
        "平均速率 " + RatesText(average),
        "传输结果 " + OutcomesText(figures),
        "最近失败 " + LastFailureText(figures),
    };
}

std::string UnreadAtCloseText(uint64_t bytes)
{
    // The cast makes the argument fit %llu on platforms where uint64_t is unsigned long.
    return Format("关闭时未读出 %llu 字节（设备已送达，未被读取）", static_cast<unsigned long long>(bytes));
}

std::string RoundTripText(const LatencySummary &lastSecond)
{
    // Without samples the percentiles are 0, which would read as a measured delay; a sentence says
    // so instead.
    if (lastSecond.count == 0)
        return "往返时延：最近一秒没有送回的包";
    char text[160];
    std::snprintf(text, sizeof text, "往返时延（最近一秒 %llu 包）：p50 %.1f 微秒，p99 %.1f 微秒，最大 %.1f 微秒",
                  static_cast<unsigned long long>(lastSecond.count), lastSecond.p50Us, lastSecond.p99Us,
                  lastSecond.maxUs);
    return text;
}
