#include "CommandArguments.h"

#include <QFile>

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

bool ReadSeconds(const QString &text, double &seconds)
{
    bool ok = false;
    seconds = text.toDouble(&ok);
    return ok && seconds > 0 && seconds <= 86400;
}

QString ReadReconnect(const CtlArguments &arguments, CtlOptions &options)
{
    options.reconnect = arguments.IsSet("reconnect");
    if (!arguments.IsSet("reconnect-timeout"))
        return {};
    if (!options.reconnect || !ReadSeconds(arguments.Value("reconnect-timeout"), options.reconnectSeconds))
        return QStringLiteral("--reconnect-timeout 需要 --reconnect 和不超过 86400 的正秒数");
    return {};
}

QString ReadAll(const CtlArguments &arguments, CtlOptions &options)
{
    options.all = arguments.IsSet("all");
    // One file each would need a name each.
    if (options.all && (!options.capturePath.empty() || !options.rawPath.empty() || !options.pcapPath.empty() ||
                        !options.junitPath.empty()))
        return QStringLiteral("--all 不能与 --capture、--raw、--pcap、--junit 同用");
    return {};
}

namespace {
std::vector<std::string> g_commandLineBytes;
}  // namespace

void KeepCommandLineBytes(int argc, char **argv)
{
    g_commandLineBytes.assign(argv, argv + argc);
}

std::string OptionBytes(const CtlArguments &arguments, const char *name)
{
    const QString value = arguments.Value(name);
    const std::string option = std::string("--") + name;
    std::string bytes = QFile::encodeName(value).toStdString();
    // The last time it was given is the value: "--name VALUE" or "--name=VALUE".
    for (size_t i = 1; i < g_commandLineBytes.size(); ++i) {
        const std::string &argument = g_commandLineBytes[i];
        std::string given;
        if (argument == option && i + 1 < g_commandLineBytes.size())
            given = g_commandLineBytes[i + 1];
        else if (argument.rfind(option + "=", 0) == 0)
            given = argument.substr(option.size() + 1);
        else
            continue;
        if (QString::fromLocal8Bit(given.data(), qsizetype(given.size())) == value)
            bytes = given;
    }
    return bytes;
}
