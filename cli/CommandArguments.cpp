#include "CommandArguments.h"

#include "zq645.h"

bool ReadNumber(const QString &text, uint64_t low, uint64_t high, uint64_t &value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok && value >= low && value <= high;
}

bool ReadOptionNumber(const CtlArguments &arguments, const char *name, uint64_t low, uint64_t high,
                      uint64_t &value)
{
    return ReadNumber(arguments.Value(name), low, high, value);
}

QString ReadIndex(const QString &text, int32_t &index)
{
    uint64_t n = 0;
    if (!ReadNumber(text, 0, ZQ645_MAX_DEVICES - 1, n))
        return QStringLiteral("设备序号应为 0 到 %1：%2").arg(ZQ645_MAX_DEVICES - 1).arg(text);
    index = static_cast<int32_t>(n);
    return {};
}

QString EndpointRange()
{
    return QStringLiteral("端点应为 1 到 %1").arg(ZQ645_MAX_ENDPOINT);
}

QString ReadEndpoint(const QString &text, int &endpoint)
{
    uint64_t n = 0;
    if (!ReadNumber(text, 1, ZQ645_MAX_ENDPOINT, n))
        return EndpointRange() + QStringLiteral("：") + text;
    endpoint = static_cast<int>(n);
    return {};
}

QString ReadRunLimits(const CtlArguments &arguments, CtlOptions &options)
{
    if (arguments.IsSet("count") && !ReadOptionNumber(arguments, "count", 1, UINT64_MAX, options.count))
        return QStringLiteral("--count 应为正整数");
    if (arguments.IsSet("seconds")) {
        bool ok = false;
        options.seconds = arguments.Value("seconds").toDouble(&ok);
        if (!ok || !(options.seconds > 0))
            return QStringLiteral("--seconds 应为正数");
    }
    return {};
}
