// What several subcommands read alike: the device index and endpoints, the
// number options, and the run's limits (--count, --seconds).
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "CtlCommand.h"
#include "zq645.h"

#define ZQ_TEXT_OF(n) #n
#define ZQ_NUMBER_TEXT(n) ZQ_TEXT_OF(n)
inline constexpr CtlArgument kIndexArgument{"INDEX", "设备序号，即 list 每行的第一个数"};
inline constexpr CtlArgument kEndpointArgument{"EP", "端点号（1 到 " ZQ_NUMBER_TEXT(ZQ645_MAX_ENDPOINT) "，不含方向位）"};

inline constexpr CtlOption kCountOption{"count", "传输 N 包后结束", "N"};
inline constexpr CtlOption kSecondsOption{"seconds", "S 秒后结束", "S"};
inline constexpr CtlOption kReconnectOption{
    "reconnect", "设备断开（复位、重新枚举、拔出）后等同一个设备回来，重新打开后接着运行"};
inline constexpr CtlOption kReconnectTimeoutOption{
    "reconnect-timeout", "与 --reconnect 同用：至多等 S 秒（默认 30），不回来则退出码 3", "S"};

// A decimal number in [low, high].
bool ReadNumber(const QString &text, uint64_t low, uint64_t high, uint64_t &value);
// The value of option `name` as such a number.
bool ReadOptionNumber(const CtlArguments &arguments, const char *name, uint64_t low, uint64_t high,
                      uint64_t &value);

// Keeps the command line as the bytes it came as; call first in main.
void KeepCommandLineBytes(int argc, char **argv);
// The value of option `name` as the bytes the user gave, for a file name: Qt
// reads the command line as text, and a name that is not UTF-8 would come
// out as another name.
std::string OptionBytes(const CtlArguments &arguments, const char *name);

// Each returns what is wrong, empty when nothing is.
QString ReadIndex(const QString &text, int32_t &index);
QString ReadEndpoint(const QString &text, int &endpoint);
QString ReadRunLimits(const CtlArguments &arguments, CtlOptions &options);  // --count, --seconds
QString ReadReconnect(const CtlArguments &arguments, CtlOptions &options);  // --reconnect, --reconnect-timeout
QString ReadAll(const CtlArguments &arguments, CtlOptions &options);  // --all
// Positive seconds, at most a day.
bool ReadSeconds(const QString &text, double &seconds);
// The endpoint error's words, for loop's own message.
QString EndpointRange();
