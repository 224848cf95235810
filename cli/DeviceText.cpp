#include "DeviceText.h"

#include <cstdio>

#include "OpenCodes.h"

std::string OpenFailureMessage(int32_t index, int32_t reason)
{
    char text[50];
    std::snprintf(text, sizeof text, "打开%d#设备失败!", index);
    return std::string(text) + " " + OpenCodeOf(reason).text;
}

uint64_t FailureCount(const TransferFigures &figures)
{
    uint64_t failures = 0;
    for (size_t i = 0; i < kLinkOutcomeCount; ++i)
        if (IsFailure(static_cast<LinkOutcome>(i)))
            failures += figures.outcomes[i];
    return failures;
}

std::string SecondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}
