// The link figures as Chinese plain text: the window shows these lines and
// copies them as its summary; the command line prints them.
#pragma once

#include <string>
#include <vector>

#include "RateMeter.h"
#include "TransferCounters.h"
#include "zq645.h"

const char *SpeedName(int32_t speed);
const char *EndpointTypeName(uint8_t type);
// Ids, strings, bus and port path, speed, interface: a few lines.
std::vector<std::string> DeviceFactLines(const ZQ645_DEVICE_INFO &info);
// "0x81  IN   批量  512 字节 ×1  间隔 0"
std::string EndpointLine(const ZQ645_ENDPOINT_INFO &endpoint);
// Max packet size with the high-bandwidth multiplier: "512" or "1024 ×3".
std::string PacketSizeText(const ZQ645_ENDPOINT_INFO &endpoint);
// Outcomes that occurred, by kind: "完成 120，短包结束 3".
std::string OutcomesText(const TransferFigures &figures);
// "10:04:05 端点停止(STALL)", with the system's code for other failures; "无" when none.
std::string LastFailureText(const TransferFigures &figures);
// Rates with SI prefixes: "12.3 kB/s，192 包/s".
std::string RatesText(const Rates &rates);
// One direction as lines: packets, bytes, rates, outcomes, last failure.
std::vector<std::string> DirectionLines(const TransferFigures &figures, const Rates &now, const Rates &average);
// Bytes left unread at a device's close: "关闭时未读出 64 字节（设备已送达，未被读取）".
std::string UnreadAtCloseText(uint64_t bytes);
