// The device's speed and its endpoints' transfer types: one row per value
// with its JSON key and its words, for the window and the command line.
#pragma once

#include <array>
#include <cstdint>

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

template <size_t N>
constexpr const DescriptorCode &DescriptorCodeOf(const std::array<DescriptorCode, N> &codes, int32_t value)
{
    for (const DescriptorCode &code : codes)
        if (code.value == value)
            return code;
    return codes.back();
}

constexpr const DescriptorCode &SpeedCodeOf(int32_t speed) { return DescriptorCodeOf(kSpeedCodes, speed); }
constexpr const DescriptorCode &EndpointTypeCodeOf(uint8_t type) { return DescriptorCodeOf(kEndpointTypeCodes, type); }

namespace descriptor_codes {
template <size_t N>
constexpr bool EachHasOneRow(const std::array<DescriptorCode, N> &codes, int32_t first, int32_t last)
{
    for (int32_t value = first; value <= last; ++value) {
        int rows = 0;
        for (const DescriptorCode &code : codes)
            rows += code.value == value;
        if (rows != 1)
            return false;
    }
    return true;
}
static_assert(EachHasOneRow(kSpeedCodes, ZQ645_SPEED_UNKNOWN, ZQ645_SPEED_SUPER));
static_assert(kSpeedCodes.back().value == ZQ645_SPEED_UNKNOWN);
static_assert(EachHasOneRow(kEndpointTypeCodes, ZQ645_TYPE_CONTROL, ZQ645_TYPE_INTERRUPT));
}  // namespace descriptor_codes
