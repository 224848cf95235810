#include "DeviceText.h"

#include <cstdio>
#include <cstring>

#include "OpenFailureText.h"

std::string OpenReasonText(int32_t reason)
{
    if (const char *line = OpenFailureText(reason))
        return line;
    switch (reason) {
    case ZQ645_OPEN_OK:
        return "可以打开";
    case ZQ645_OPEN_NO_DEVICE:
        return "该序号没有设备";
    case ZQ645_OPEN_ALREADY_OPEN:
        return "设备已被本程序打开";
    default:
        return "无法打开（没有可用的接口，或读写出错）";
    }
}

const char *OpenReasonKey(int32_t reason)
{
    switch (reason) {
    case ZQ645_OPEN_OK:
        return "ok";
    case ZQ645_OPEN_NO_DEVICE:
        return "no_device";
    case ZQ645_OPEN_ALREADY_OPEN:
        return "already_open";
    case ZQ645_OPEN_NO_PERMISSION:
        return "no_permission";
    case ZQ645_OPEN_BUSY:
        return "busy";
    default:
        return "failed";
    }
}

std::string OpenFailureMessage(int32_t index, int32_t reason)
{
    char text[50];
    std::snprintf(text, sizeof text, "打开%d#设备失败!", index);
    return std::string(text) + " " + OpenReasonText(reason);
}

const char *SpeedKey(int32_t speed)
{
    switch (speed) {
    case ZQ645_SPEED_LOW:
        return "low";
    case ZQ645_SPEED_FULL:
        return "full";
    case ZQ645_SPEED_HIGH:
        return "high";
    case ZQ645_SPEED_SUPER:
        return "super";
    default:
        return "unknown";
    }
}

const char *TypeKey(uint8_t type)
{
    switch (type) {
    case ZQ645_TYPE_CONTROL:
        return "control";
    case ZQ645_TYPE_ISOCHRONOUS:
        return "isochronous";
    case ZQ645_TYPE_BULK:
        return "bulk";
    default:
        return "interrupt";
    }
}

std::string PortPathText(const ZQ645_DEVICE_INFO &info)
{
    std::string path;
    for (int i = 0; i < info.port_count && i < ZQ645_MAX_PORTS; ++i)
        path += (i ? "." : "") + std::to_string(info.port_path[i]);
    return path.empty() ? "-" : path;
}

std::string TransferFailureText(LinkOutcome outcome, int32_t systemError)
{
    std::string text = OutcomeName(outcome);
    if (systemError != 0)
        text += "（系统错误 " + std::to_string(systemError) + "：" + std::strerror(systemError) + "）";
    return text;
}

const char *OutcomeKey(LinkOutcome outcome)
{
    static const char *const keys[kLinkOutcomeCount] = {"complete",    "short",   "stalled",     "overflow",
                                                        "device_gone", "aborted", "no_endpoint", "other"};
    return keys[static_cast<size_t>(outcome)];
}

uint64_t FailureCount(const TransferFigures &figures)
{
    uint64_t failures = 0;
    for (size_t i = 0; i < kLinkOutcomeCount; ++i)
        if (IsFailure(static_cast<LinkOutcome>(i)))
            failures += figures.outcomes[i];
    return failures;
}
