// ctrl: one control request on endpoint 0, standard, class or vendor, sent
// once or repeated, its reply shown and optionally checked.
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "CommandArguments.h"
#include "ControlText.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "PayloadText.h"
#include "RegularFile.h"
#include "Session.h"
#include "Summary.h"
#include "TracedTransfer.h"
#include "TransferCodes.h"

int RunControl(const CtlOptions &options);

namespace {

// Without --timeout: long enough for any device that answers at all.
constexpr uint32_t kControlTimeoutMs = 5000;
constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kGetDescriptor = 0x06;

constexpr CtlArgument kControlArguments[] = {kIndexArgument};
constexpr CtlOption kControlOptions[] = {
    {"type", "请求类型：standard、class 或 vendor", "TYPE"},
    {"recipient", "接收者：device、interface、endpoint 或 other（默认 device）", "TO"},
    {"request", "bRequest（十进制或 0x 十六进制）", "N"},
    {"value", "wValue（默认 0）", "N"},
    {"index", "wIndex（默认 0）", "N"},
    {"in", "设备到主机，读回至多 LENGTH 字节（0 到 " ZQ_NUMBER_TEXT(ZQ645_MAX_CONTROL) "）", "LENGTH"},
    {"out", "主机到设备，数据取自 --hex 或 --file（都不给时没有数据阶段）"},
    {"hex", "--out 的数据，十六进制字节，如 0102AB", "HEX"},
    {"file", "--out 的数据取自这个文件（至多 " ZQ_NUMBER_TEXT(ZQ645_MAX_CONTROL) " 字节）", "FILE"},
    kCountOption,
    {"interval", "每次请求之间停 MS 毫秒", "MS"},
    {"expect", "回复应为这些十六进制字节，不同时以 1 退出并指出第一个不同的字节", "HEX"},
    {"expect-stall", "设备应以 STALL 拒绝此请求"},
    {"get-status", "GET_STATUS：读 2 字节状态（接收者与 --index 照常可给）"},
    {"clear-halt", "CLEAR_FEATURE(ENDPOINT_HALT)：清除端点地址 EP 的停止状态，如 0x81", "EP"},
    {"get-descriptor", "GET_DESCRIPTOR：类型、序号与语言，如 1 或 3,2,0x0409（长度默认 255，可用 --in 改）",
     "TYPE[,INDEX[,LANG]]"},
};

// Decimal, or hex after 0x.
bool ReadControlNumber(const QString &text, uint64_t high, uint64_t &value)
{
    return ParseNumberText(text.toStdString(), high, value);
}

bool ReadHexBytes(const QString &text, std::vector<uint8_t> &bytes)
{
    return ParseHexBytes(text.toStdString(), ZQ645_MAX_CONTROL, bytes);
}

int IndexOf(const QString &name, std::initializer_list<const char *> names)
{
    int i = 0;
    for (const char *n : names) {
        if (name == QLatin1String(n))
            return i;
        ++i;
    }
    return -1;
}

QString ReadField(const CtlArguments &arguments, const char *name, uint64_t high, uint16_t &field)
{
    uint64_t n = 0;
    if (!arguments.IsSet(name))
        return {};
    if (!ReadControlNumber(arguments.Value(name), high, n))
        return QStringLiteral("--%1 应为 0 到 %2 的数（十进制或 0x 十六进制）").arg(QLatin1String(name)).arg(high);
    field = static_cast<uint16_t>(n);
    return {};
}

// The named standard requests fill the setup fields themselves.
QString ReadNamedRequest(const CtlArguments &arguments, CtlOptions::ControlRequest &c, bool &inDirection)
{
    uint64_t n = 0;
    if (arguments.IsSet("get-status")) {
        c.request = kGetStatus;
        c.inLength = 2;
        inDirection = true;
    } else if (arguments.IsSet("clear-halt")) {
        if (!ReadControlNumber(arguments.Value("clear-halt"), 0xFF, n) || (n & 0x70) != 0 || (n & 0x0F) == 0)
            return QStringLiteral("--clear-halt 需要端点地址，如 0x01 或 0x81");
        c.request = kClearFeature;
        c.requestType = ZQ645_RECIPIENT_ENDPOINT;
        c.index = static_cast<uint16_t>(n);
        inDirection = false;
    } else {
        const QStringList parts = arguments.Value("get-descriptor").split(QLatin1Char(','));
        uint64_t fields[3] = {0, 0, 0};
        const uint64_t highs[3] = {0xFF, 0xFF, 0xFFFF};
        if (parts.size() > 3)
            return QStringLiteral("--get-descriptor 应为 TYPE[,INDEX[,LANG]]");
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (!ReadControlNumber(parts[i], highs[i], fields[i]))
                return QStringLiteral("--get-descriptor 应为 TYPE[,INDEX[,LANG]]，各为十进制或 0x 十六进制");
        c.request = kGetDescriptor;
        c.value = static_cast<uint16_t>(fields[0] << 8 | fields[1]);
        c.index = static_cast<uint16_t>(fields[2]);
        c.inLength = 255;
        inDirection = true;
    }
    if (inDirection)
        c.requestType |= ZQ645_REQUEST_IN;
    return {};
}

QString CheckControl(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    CtlOptions::ControlRequest &c = options.control;
    const int named = int(arguments.IsSet("get-status")) + int(arguments.IsSet("clear-halt")) +
                      int(arguments.IsSet("get-descriptor"));
    if (named > 1)
        return QStringLiteral("--get-status、--clear-halt、--get-descriptor 只能给一个");
    int recipient = 0;
    if (arguments.IsSet("recipient")) {
        recipient = IndexOf(arguments.Value("recipient"), {"device", "interface", "endpoint", "other"});
        if (recipient < 0)
            return QStringLiteral("--recipient 应为 device、interface、endpoint 或 other");
    }
    bool in = arguments.IsSet("in");
    uint64_t n = 0;
    if (in && !ReadControlNumber(arguments.Value("in"), ZQ645_MAX_CONTROL, n))
        return QStringLiteral("--in 应为 0 到 %1 的字节数").arg(ZQ645_MAX_CONTROL);
    c.inLength = static_cast<uint32_t>(n);
    if (named) {
        if (arguments.IsSet("type") || arguments.IsSet("request") || arguments.IsSet("value") || arguments.IsSet("out"))
            return QStringLiteral("--get-status、--clear-halt、--get-descriptor 自带请求，不与 --type、--request、"
                                  "--value、--out 同用");
        const bool lengthGiven = in;
        const uint32_t length = c.inLength;
        c.requestType = static_cast<uint8_t>(arguments.IsSet("clear-halt") ? 0 : recipient);
        if (QString error = ReadNamedRequest(arguments, c, in); !error.isEmpty())
            return error;
        if (lengthGiven && !in)
            return QStringLiteral("--clear-halt 没有数据，不用 --in");
        if (lengthGiven)
            c.inLength = length;
        if (!arguments.IsSet("clear-halt"))
            if (QString error = ReadField(arguments, "index", 0xFFFF, c.index); !error.isEmpty())
                return error;
    } else {
        const int type = IndexOf(arguments.Value("type"), {"standard", "class", "vendor"});
        if (type < 0)
            return QStringLiteral("ctrl 需要 --type standard、class 或 vendor");
        if (in == arguments.IsSet("out"))
            return QStringLiteral("ctrl 需要 --in LENGTH 或 --out 中的一个");
        if (!arguments.IsSet("request") || !ReadControlNumber(arguments.Value("request"), 0xFF, n))
            return QStringLiteral("ctrl 需要 --request N（0 到 255，十进制或 0x 十六进制）");
        c.request = static_cast<uint8_t>(n);
        c.requestType = static_cast<uint8_t>((in ? ZQ645_REQUEST_IN : 0) | type << 5 | recipient);
        for (const char *field : {"value", "index"})
            if (QString error = ReadField(arguments, field, 0xFFFF, field[0] == 'v' ? c.value : c.index);
                !error.isEmpty())
                return error;
    }
    if ((arguments.IsSet("hex") || arguments.IsSet("file")) && in)
        return QStringLiteral("--hex 与 --file 是 --out 的数据");
    if (arguments.IsSet("hex") && arguments.IsSet("file"))
        return QStringLiteral("--hex 与 --file 只能给一个");
    if (arguments.IsSet("hex") && !ReadHexBytes(arguments.Value("hex"), options.payload))
        return QStringLiteral("--hex 需要成对的十六进制数字（至多 %1 字节）").arg(ZQ645_MAX_CONTROL);
    if (arguments.IsSet("file")) {
        const QString file = arguments.Value("file");
        if (ReadRegularFile(OptionBytes(arguments, "file"), ZQ645_MAX_CONTROL, options.payload) != FileRead::Ok)
            return QStringLiteral("无法读取要发的文件，或它不是不大于 %1 字节的普通文件：%2")
                .arg(ZQ645_MAX_CONTROL)
                .arg(file);
    }
    if (arguments.IsSet("expect")) {
        std::vector<uint8_t> expect;
        if (!ReadHexBytes(arguments.Value("expect"), expect))
            return QStringLiteral("--expect 需要成对的十六进制数字");
        if (!in)
            return QStringLiteral("--expect 比较的是 --in 的回复");
        c.expect = std::move(expect);
    }
    c.expectStall = arguments.IsSet("expect-stall");
    if (c.expect && c.expectStall)
        return QStringLiteral("--expect 与 --expect-stall 只能给一个");
    options.count = 1;
    if (QString error = ReadRunLimits(arguments, options); !error.isEmpty())
        return error;
    if (arguments.IsSet("interval")) {
        if (!ReadOptionNumber(arguments, "interval", 0, 3600000, n))
            return QStringLiteral("--interval 应为 0 到 3600000 毫秒");
        options.intervalMs = static_cast<uint32_t>(n);
    }
    return {};
}

}  // namespace

extern const CtlCommand kControlCommand = {
    .name = "ctrl",
    .summary = "在端点 0 上发一个控制请求（标准、类或厂商），显示并可核对回复",
    .arguments = kControlArguments,
    .options = kControlOptions,
    .check = CheckControl,
    .run = RunControl,
};

namespace {

QString HexText(const std::vector<uint8_t> &bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

std::string SetupText(const CtlOptions::ControlRequest &c, uint32_t length)
{
    char text[96];
    std::snprintf(text, sizeof text, "bRequest 0x%02X wValue 0x%04X wIndex 0x%04X wLength %u", c.request, c.value,
                  c.index, length);
    return text;
}

struct ControlRun {
    uint64_t sent = 0;
    std::map<LinkOutcome, uint64_t> outcomes;
    TracedResult last;
    std::vector<uint8_t> reply;
    std::string error;  // why the run failed; empty when it did not
};

// One request: its result against what was expected; false ends the run.
bool SendOnce(Session &session, ControlRun &run)
{
    const CtlOptions &options = session.options;
    const CtlOptions::ControlRequest &c = options.control;
    const bool in = c.requestType & ZQ645_REQUEST_IN;
    std::vector<uint8_t> data = in ? std::vector<uint8_t>(c.inLength) : options.payload;
    uint32_t length = static_cast<uint32_t>(data.size());
    const std::shared_ptr<PcapTrace> pcap = session.taps.Pcap();
    run.last = TracedControl(session.Channel(), {c.requestType, c.request, c.value, c.index},
                             data.empty() ? nullptr : data.data(), &length,
                             options.timeoutMs ? options.timeoutMs : kControlTimeoutMs, pcap.get());
    ++run.sent;
    ++run.outcomes[run.last.outcome];
    data.resize(run.last.moved);
    run.reply = in ? data : std::vector<uint8_t>{};
    const bool stalled = run.last.outcome == LinkOutcome::Stalled;
    if (!options.json) {
        // The reply as the window's dump lines, sixteen bytes a line.
        for (size_t at = 0; in && run.last.ok && at < data.size(); at += 16) {
            const size_t n = std::min<size_t>(16, data.size() - at);
            std::vector<char> line(DumpLineLength(n) + 1);
            const size_t written = FormatDumpLine(data.data() + at, n, line.data());
            std::printf("%.*s\n", static_cast<int>(written - 3), line.data());
        }
        std::fflush(stdout);
        std::fprintf(stderr, "%s；%s，%u 字节\n", RequestTypeText(c.requestType).c_str(),
                     TransferCodeOf(run.last.outcome).text, run.last.moved);
    }
    if (c.expectStall) {
        if (!stalled)
            run.error = "设备没有以 STALL 拒绝请求，而是：" + std::string(TransferCodeOf(run.last.outcome).text);
    } else if (!run.last.ok) {
        run.error = std::string("控制请求失败：") + TransferCodeOf(run.last.outcome).text;
    } else if (c.expect) {
        if (const auto mismatch = FirstMismatch(run.reply, *c.expect))
            run.error = MismatchText(*mismatch);
    }
    return run.error.empty();
}

}  // namespace

int RunControl(const CtlOptions &options)
{
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "ctrl", code, session.Error());
    ControlRun run;
    auto loop = [&] {
        for (uint64_t i = 0; !session.control.Stopping() && (options.count == 0 || i < options.count); ++i) {
            if (i > 0 && options.intervalMs > 0 &&
                session.control.WaitForStop(std::chrono::milliseconds(options.intervalMs)))
                break;
            if (!SendOnce(session, run))
                break;
        }
        session.control.Stop();
    };
    session.control.RunLoops({loop}, [](bool) {});
    if (!session.ClosePcap() && run.error.empty())
        run.error = session.Error();
    session.CloseDevice();
    const int exitCode = run.error.empty() ? kExitOk : kExitFailure;
    if (options.json) {
        const CtlOptions::ControlRequest &c = options.control;
        QJsonObject outcomes;
        for (const auto &[outcome, n] : run.outcomes)
            outcomes[QLatin1String(TransferCodeOf(outcome).key)] = static_cast<qint64>(n);
        QJsonObject object{
            {"command", "ctrl"},
            {"index", options.index},
            {"request_type", c.requestType},
            {"request", c.request},
            {"value", c.value},
            {"w_index", c.index},
            {"requests", static_cast<qint64>(run.sent)},
            {"outcomes", outcomes},
            {"last_result", QLatin1String(TransferCodeOf(run.last.outcome).key)},
            {"last_length", static_cast<qint64>(run.last.moved)},
            {"exit_code", exitCode},
        };
        if (c.requestType & ZQ645_REQUEST_IN)
            object["last_reply"] = HexText(run.reply);
        if (c.expect) {
            const auto mismatch = FirstMismatch(run.reply, *c.expect);
            object["expect_ok"] = !mismatch && run.last.ok;
            if (mismatch && run.last.ok)
                object["first_mismatch"] = static_cast<qint64>(mismatch->offset);
        }
        if (!run.error.empty())
            object["error"] = QString::fromStdString(run.error);
        PrintJson(object);
    }
    if (!run.error.empty())
        std::fprintf(stderr, "zq640ctl: %s（%s）\n", run.error.c_str(), SetupText(options.control, options.control.requestType & ZQ645_REQUEST_IN
                                                        ? options.control.inLength
                                                        : static_cast<uint32_t>(options.payload.size())).c_str());
    return exitCode;
}
