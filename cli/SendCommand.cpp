// send: fixed bytes, a file or the tool's random packets to one endpoint.
#include <ctime>
#include <thread>

#include <QRegularExpression>

#include "AllDevices.h"
#include "CommandArguments.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "PayloadText.h"
#include "RandomPacket.h"
#include "RegularFile.h"
#include "Session.h"
#include "Summary.h"

// Declared ahead because kSendCommand takes its address before the definition, which stands
// outside the unnamed namespace at the end.
int RunSend(const CtlOptions &options);

namespace {

// A file to send is one transfer.
constexpr int64_t kMaxFileBytes = ZQ645_MAX_TRANSFER;
// What HexToBytes converts at most.
constexpr int kMaxHexBytes = 4095;

// CheckSend reads these by position: the index is positional[0], the endpoint positional[1].
constexpr CtlArgument kSendArguments[] = {kIndexArgument, kEndpointArgument};
constexpr CtlOption kSendOptions[] = {
    {"hex", "要发的十六进制字节，如 0102AB", "HEX", CtlOption::OneOf},
    {"random", "发本工具的随机包（0 到 64 字节，首字节为序号）", nullptr, CtlOption::OneOf},
    {"file", "发这个文件的内容（一次传输，至多 1 MiB）", "FILE", CtlOption::OneOf},
    kCountOption,
    kSecondsOption,
    {"interval", "每次下传之间停 MS 毫秒", "MS"},
    kReconnectOption,
    kReconnectTimeoutOption,
    kAllOption,
};

// Hex pairs, spaces allowed between them; anything else is refused rather
// than read as zero the way the window's box is.
bool ReadHex(const QString &text, std::vector<uint8_t> &bytes)
{
    QString digits = text;
    // Whitespace goes before the pattern is tried, so "01 02" reads as "0102". The pattern then
    // requires whole pairs; empty text matches as well and gives no bytes.
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    if (!hex.match(digits).hasMatch() || digits.size() / 2 > kMaxHexBytes)
        return false;
    QByteArray buffer = digits.toLatin1();
    // The conversion works in place: the six digits of "0102AB" become three bytes at the front of
    // the buffer, and only that half is copied out.
    HexToBytes(buffer.data(), static_cast<int>(buffer.size()));
    bytes.assign(buffer.constData(), buffer.constData() + buffer.size() / 2);
    return true;
}

// Fills options as it goes and returns at the first problem, so they are complete only when the
// returned text is empty.
QString CheckSend(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    if (QString error = ReadEndpoint(arguments.positional[1], options.outEndpoint); !error.isEmpty())
        return error;
    options.random = arguments.IsSet("random");
    const int sources = int(arguments.IsSet("hex")) + int(arguments.IsSet("file")) + int(options.random);
    if (sources != 1)
        return QStringLiteral("send 需要 --hex、--random、--file 中的一个");
    if (arguments.IsSet("hex") && !ReadHex(arguments.Value("hex"), options.payload))
        return QStringLiteral("--hex 需要成对的十六进制数字（至多 %1 字节）").arg(kMaxHexBytes);
    if (arguments.IsSet("file")) {
        const QString file = arguments.Value("file");
        // The content is loaded here into the same payload that --hex fills, so SendLoop treats
        // both alike and reads no file. The path goes in as OptionBytes gives it; the QString
        // serves the messages.
        switch (ReadRegularFile(OptionBytes(arguments, "file"), kMaxFileBytes, options.payload)) {
        case FileRead::Ok:
            break;
        case FileRead::NotRegular:
            return QStringLiteral("要发的不是普通文件（管道、目录或设备）：%1").arg(file);
        case FileRead::TooLarge:
        case FileRead::Unreadable:
            return QStringLiteral("无法读取要发的文件，或它大于 1 MiB：%1").arg(file);
        }
    }
    if (QString error = ReadRunLimits(arguments, options); !error.isEmpty())
        return error;
    if (QString error = ReadReconnect(arguments, options); !error.isEmpty())
        return error;
    if (QString error = ReadAll(arguments, options); !error.isEmpty())
        return error;
    uint64_t n = 0;
    if (arguments.IsSet("interval")) {
        if (!ReadOptionNumber(arguments, "interval", 0, 3600000, n))
            return QStringLiteral("--interval 应为 0 到 3600000 毫秒");
        options.intervalMs = static_cast<uint32_t>(n);
    }
    // Asks whether the options were given, not what they hold: --seconds alone must not be cut to
    // one packet.
    if (!arguments.IsSet("count") && !arguments.IsSet("seconds"))
        options.count = 1;
    return {};
}

}  // namespace

// Without extern, a const object at namespace scope would be visible in this source file only.
extern const CtlCommand kSendCommand = {
    .name = "send",
    .summary = "向端点 EP 下传，不限包数与时间时只发一次",
    .arguments = kSendArguments,
    .options = kSendOptions,
    .check = CheckSend,
    .run = RunSend,
};

namespace {

void SendLoop(Session &session)
{
    const CtlOptions &options = session.options;
    SeedRandom(static_cast<uint32_t>(std::time(nullptr)));
    // A count of 0 sets no limit. A packet that Write has to repeat still counts once, as sent
    // advances only after it succeeds.
    for (uint64_t sent = 0; !session.control.Stopping() && (options.count == 0 || sent < options.count); ++sent) {
        // The pause comes before each packet but the first, so 3 packets have 2 pauses and none
        // trails the last. A stop cuts it short.
        if (sent > 0 && options.intervalMs > 0 &&
            session.control.WaitForStop(std::chrono::milliseconds(options.intervalMs)))
            break;
        uint8_t random[MAX_RANDOM_VALUES];
        const bool fixed = !options.random;
        const uint8_t *packet = fixed ? options.payload.data() : random;
        // Set afresh each round, because Write overwrites length with the bytes moved.
        uint32_t length = fixed ? static_cast<uint32_t>(options.payload.size()) : DrawRandomPacket(random);
        if (!session.Write(packet, length))
            break;
    }
    // Reaching the count ends the run like any other stop, waking whatever waits on control.
    session.control.Stop();
}

}  // namespace

int RunSend(const CtlOptions &options)
{
    if (options.all)
        return RunOnEveryDevice(options, "send", RunSend);
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "send", code, session.Error());
    // Capturing session by reference holds because RunLoops joins its threads before it returns.
    // Tick runs on this calling thread, beside the loop.
    session.control.RunLoops({[&session] { SendLoop(session); }}, [&session](bool last) { session.Tick(last); });
    return FinishRun(session, "send", {});
}
