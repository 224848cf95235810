#include "LinkText.h"

#include <cstdio>
#include <ctime>

namespace {

template <typename... Args>
std::string Format(const char *format, Args... args)
{
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

const char *SpeedName(int32_t speed)
{
    switch (speed) {
    case ZQ645_SPEED_LOW: return "低速（1.5 Mbit/s）";
    case ZQ645_SPEED_FULL: return "全速（12 Mbit/s）";
    case ZQ645_SPEED_HIGH: return "高速（480 Mbit/s）";
    case ZQ645_SPEED_SUPER: return "超高速（5 Gbit/s 以上）";
    default: return "未知";
    }
}

const char *EndpointTypeName(uint8_t type)
{
    switch (type) {
    case ZQ645_TYPE_CONTROL: return "控制";
    case ZQ645_TYPE_ISOCHRONOUS: return "同步";
    case ZQ645_TYPE_BULK: return "批量";
    case ZQ645_TYPE_INTERRUPT: return "中断";
    default: return "未知";
    }
}

std::vector<std::string> DeviceFactLines(const ZQ645_DEVICE_INFO &info)
{
    auto orNone = [](const char *text) { return text[0] ? text : "（无）"; };
    std::string ports;
    for (int i = 0; i < info.port_count; ++i)
        ports += (i ? "." : "") + std::to_string(info.port_path[i]);
    return {
        Format("厂商 ID %04X，产品 ID %04X", info.vendor_id, info.product_id),
        Format("厂商：%s；产品：%s；序列号：%s", orNone(info.manufacturer), orNone(info.product), orNone(info.serial)),
        Format("总线 %u，端口 %s；速度：%s", info.bus_number, ports.empty() ? "（无）" : ports.c_str(),
               SpeedName(info.speed)),
        Format("接口 %d，备用设置 %d", info.interface_number, info.alternate_setting),
    };
}

std::string PacketSizeText(const ZQ645_ENDPOINT_INFO &endpoint)
{
    if (endpoint.packets_per_interval > 1)
        return Format("%u ×%u", endpoint.max_packet_size, endpoint.packets_per_interval);
    return std::to_string(endpoint.max_packet_size);
}

std::string EndpointLine(const ZQ645_ENDPOINT_INFO &endpoint)
{
    return Format("0x%02X  %-3s  %s  %s 字节  间隔 %u", endpoint.address, endpoint.is_in ? "IN" : "OUT",
                  EndpointTypeName(endpoint.type), PacketSizeText(endpoint).c_str(), endpoint.interval);
}

std::string OutcomesText(const TransferFigures &figures)
{
    std::string text;
    for (size_t i = 0; i < kLinkOutcomeCount; ++i) {
        if (figures.outcomes[i] == 0)
            continue;
        if (!text.empty())
            text += "，";
        text += Format("%s %llu", OutcomeName(static_cast<LinkOutcome>(i)),
                       static_cast<unsigned long long>(figures.outcomes[i]));
    }
    return text.empty() ? "（无传输）" : text;
}

std::string LastFailureText(const TransferFigures &figures)
{
    if (!figures.hasFailure)
        return "无";
    const std::time_t time = std::chrono::system_clock::to_time_t(figures.lastFailureTime);
    std::tm local{};
    localtime_r(&time, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::string text = Format("%s %s", clock, OutcomeName(figures.lastFailure));
    if (figures.lastSystemCode != 0)
        text += Format("（系统错误码 %d）", figures.lastSystemCode);
    return text;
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
    return Format("关闭时未读出 %llu 字节（设备已送达，未被读取）", static_cast<unsigned long long>(bytes));
}
