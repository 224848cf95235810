// The device's speed and its endpoints' transfer types: one row per value
// with its JSON key and its words, for the window and the command line.
#pragma once

#include <array>
#include <cstdint>

#include "CodeTable.h"
#include "zq645.h"

struct DescriptorCode {
    int32_t value;  // ZQ645_SPEED_* or ZQ645_TYPE_*
    const char *key;  // stable ASCII, for JSON
    const char *text;
};

// UNKNOWN last: it answers for any value not listed.
inline constexpr std::array<DescriptorCode, 5> kSpeedCodes{{
    {ZQ645_SPEED_LOW, "low", "低速（1.5 Mbit/s）"},
    {ZQ645_SPEED_FULL, "full", "全速（12 Mbit/s）"},
    {ZQ645_SPEED_HIGH, "high", "高速（480 Mbit/s）"},
    {ZQ645_SPEED_SUPER, "super", "超高速（5 Gbit/s 以上）"},
    {ZQ645_SPEED_UNKNOWN, "unknown", "未知"},
}};

// The last row answers for any value not listed.
inline constexpr std::array<DescriptorCode, 5> kEndpointTypeCodes{{
    {ZQ645_TYPE_CONTROL, "control", "控制"},
    {ZQ645_TYPE_ISOCHRONOUS, "isochronous", "同步"},
    {ZQ645_TYPE_BULK, "bulk", "批量"},
    {ZQ645_TYPE_INTERRUPT, "interrupt", "中断"},
    {-1, "unknown", "未知"},
}};

constexpr const DescriptorCode &SpeedCodeOf(int32_t speed)
{
    return RowWhere(kSpeedCodes, &DescriptorCode::value, speed);
}
constexpr const DescriptorCode &EndpointTypeCodeOf(uint8_t type)
{
    return RowWhere(kEndpointTypeCodes, &DescriptorCode::value, int32_t{type});
}

namespace descriptor_codes {
static_assert(EachValueHasOneRow(kSpeedCodes, &DescriptorCode::value, ZQ645_SPEED_UNKNOWN, ZQ645_SPEED_SUPER));
static_assert(kSpeedCodes.back().value == ZQ645_SPEED_UNKNOWN);
static_assert(EachValueHasOneRow(kEndpointTypeCodes, &DescriptorCode::value, ZQ645_TYPE_CONTROL, ZQ645_TYPE_INTERRUPT));
}  // namespace descriptor_codes
