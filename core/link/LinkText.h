// The link figures as Chinese plain text: the window shows these lines and
// copies them as its summary; the command line prints them.
#pragma once

#include <string>
#include <vector>

#include "LatencyStats.h"
#include "RateMeter.h"
#include "TransferCounters.h"
#include "zq645.h"

// What is shown for a string or port path the device does not have.
inline constexpr char kNoneText[] = "（无）";
// `text`, or kNoneText when it is empty.
const char *OrNone(const char *text);
// "1.4.2", the ports from the root hub down; empty when there are none.
std::string PortNumbersText(const ZQ645_DEVICE_INFO &info);
// Ids, strings, bus and port path, speed, interface: a few lines.
std::vector<std::string> DeviceFactLines(const ZQ645_DEVICE_INFO &info);
// "0x81  IN   批量  512 字节 ×1  间隔 0"
std::string EndpointLine(const ZQ645_ENDPOINT_INFO &endpoint);
// Max packet size with the high-bandwidth multiplier: "512" or "1024 ×3".
std::string PacketSizeText(const ZQ645_ENDPOINT_INFO &endpoint);
// Outcomes that occurred, by kind: "完成 120，短包结束 3".
std::string OutcomesText(const TransferFigures &figures);
// "系统错误码 5：Input/output error"
std::string SystemErrorText(int32_t code);
// "端点停止(STALL)", with the system's error when it gave one.
std::string TransferFailureText(LinkOutcome outcome, int32_t systemError);
// "10:04:05 " and the failure's text; "无" when none.
std::string LastFailureText(const TransferFigures &figures);
// Rates with SI prefixes: "12.3 kB/s，192 包/s".
std::string RatesText(const Rates &rates);
// One direction as lines: packets, bytes, rates, outcomes, last failure.
std::vector<std::string> DirectionLines(const TransferFigures &figures, const Rates &now, const Rates &average);
// Bytes left unread at a device's close: "关闭时未读出 64 字节（设备已送达，未被读取）".
std::string UnreadAtCloseText(uint64_t bytes);
// A loopback's round trips of the last second:
// "往返时延（最近一秒 120 包）：p50 35.2 微秒，p99 80.1 微秒，最大 95.0 微秒".
std::string RoundTripText(const LatencySummary &lastSecond);
