// One row per transfer result of the library: the outcome kind it is counted
// as, its JSON key, its words (the link window and the command line say the
// same) and the completion status usbmon gives such a transfer. Every word or
// number said of an outcome is read from here, by value.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>

#include "CodeTable.h"
#include "TransferCounters.h"
#include "zq645.h"

struct TransferCode {
    int32_t result;  // ZQ645_RESULT_*
    LinkOutcome outcome;
    const char *key;  // stable ASCII, for JSON
    const char *text;
    int32_t usbmonStatus;  // 0 or a negative errno
};

inline constexpr std::array<TransferCode, kLinkOutcomeCount> kTransferCodes{{
    {ZQ645_RESULT_COMPLETE, LinkOutcome::Complete, "complete", "完成", 0},
    {ZQ645_RESULT_SHORT, LinkOutcome::Short, "short", "短包结束", 0},
    {ZQ645_RESULT_STALL, LinkOutcome::Stalled, "stalled", "端点停止(STALL)", -EPIPE},
    {ZQ645_RESULT_OVERFLOW, LinkOutcome::Overflow, "overflow", "数据溢出", -EOVERFLOW},
    {ZQ645_RESULT_NO_DEVICE, LinkOutcome::DeviceGone, "device_gone", "设备已断开", -ENODEV},
    // What usbmon shows for a killed transfer.
    {ZQ645_RESULT_ABORTED, LinkOutcome::Aborted, "aborted", "已中止", -ENOENT},
    {ZQ645_RESULT_NO_ENDPOINT, LinkOutcome::NoEndpoint, "no_endpoint", "无此端点", -EINVAL},
    {ZQ645_RESULT_TIMEOUT, LinkOutcome::TimedOut, "timeout", "超时", -ETIMEDOUT},
    // Its status is the system's code when the library has one.
    {ZQ645_RESULT_FAILED, LinkOutcome::Other, "other", "其他错误", -EPROTO},
}};

// The row of an outcome kind.
constexpr const TransferCode &TransferCodeOf(LinkOutcome outcome)
{
    return RowWhere(kTransferCodes, &TransferCode::outcome, outcome);
}

// The row of a library result; NONE or one this table does not know counts
// as FAILED.
constexpr const TransferCode &TransferCodeOfResult(int32_t result)
{
    return RowWhere(kTransferCodes, &TransferCode::result, result);
}

namespace transfer_codes {
// Each outcome kind and each result from COMPLETE to TIMEOUT has exactly one row.
static_assert(ZQ645_RESULT_TIMEOUT - ZQ645_RESULT_COMPLETE + 1 == static_cast<int>(kLinkOutcomeCount));
static_assert(EachValueHasOneRow(kTransferCodes, &TransferCode::outcome, 0, int32_t{kLinkOutcomeCount} - 1));
static_assert(EachValueHasOneRow(kTransferCodes, &TransferCode::result, ZQ645_RESULT_COMPLETE, ZQ645_RESULT_TIMEOUT));
static_assert(kTransferCodes.back().outcome == LinkOutcome::Other);
}  // namespace transfer_codes
