// One row per reason the library gives for the last open: its JSON key and its
// words. The command line says them all; the window's status line shows only
// those the user can fix, in these same words. Read by value, never by order.
#pragma once

#include <array>
#include <cstdint>

#include "CodeTable.h"
#include "zq645.h"

struct OpenCode {
    int32_t reason;  // ZQ645_OPEN_*
    const char *key;  // stable ASCII, for JSON
    const char *text;
    bool onStatusLine;  // the window shows `text` on its status line
};

inline constexpr std::array<OpenCode, 6> kOpenCodes{{
    {ZQ645_OPEN_OK, "ok", "可以打开", false},
    {ZQ645_OPEN_NO_DEVICE, "no_device", "该序号没有设备", false},
    {ZQ645_OPEN_ALREADY_OPEN, "already_open", "设备已被本程序打开", false},
    {ZQ645_OPEN_NO_PERMISSION, "no_permission", "无权限访问设备，请安装 udev 规则（见 README）", true},
    {ZQ645_OPEN_BUSY, "busy", "设备接口被占用（内核驱动或其他程序）", true},
    {ZQ645_OPEN_FAILED, "failed", "无法打开（没有可用的接口，或读写出错）", false},
}};

// The row of a reason; one this table does not know counts as FAILED.
constexpr const OpenCode &OpenCodeOf(int32_t reason)
{
    return RowWhere(kOpenCodes, &OpenCode::reason, reason);
}

namespace open_codes {
// Each reason from OK to FAILED has exactly one row.
static_assert(ZQ645_OPEN_FAILED - ZQ645_OPEN_OK + 1 == static_cast<int>(kOpenCodes.size()));
static_assert(EachValueHasOneRow(kOpenCodes, &OpenCode::reason, ZQ645_OPEN_OK, ZQ645_OPEN_FAILED));
static_assert(kOpenCodes.back().reason == ZQ645_OPEN_FAILED);
}  // namespace open_codes
