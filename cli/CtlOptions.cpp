/*
 * Turns a zq640ctl command line into CtlOptions, or into a text to show instead of running.
 * ParseCtlOptions lets QCommandLineParser split the line, looks the subcommand up in kCommands,
 * and refuses options whose OptionRule mask lacks that subcommand's bit. Only then does it read
 * the values, through ReadNumber, ReadHex and ReadUsbId, storing them as it goes; the first bad
 * value ends the parse through Usage. The order matters: the argument count is checked before
 * arguments are indexed, and the subcommand is stored before the checks that depend on it.
 */
#include "CtlOptions.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include "PayloadText.h"
#include "UsbIdText.h"
#include "zq645.h"

namespace {

// Subcommands as bits, for the options each one takes.
enum : unsigned { kList = 1, kInfo = 2, kSend = 4, kRecv = 8, kLoop = 16, kAll = 31 };

// Ties a name as typed to the value stored in CtlOptions and to the bit tested against OptionRule
// masks. The argument count is exact: send takes INDEX and EP, so it has 2, while list has 0.
struct CommandName {
    const char *name;
    CtlCommand command;
    unsigned bit;
    int arguments;  // positional arguments after the name
};
constexpr CommandName kCommands[] = {
    {"list", CtlCommand::List, kList, 0}, {"info", CtlCommand::Info, kInfo, 1},
    {"send", CtlCommand::Send, kSend, 2}, {"recv", CtlCommand::Recv, kRecv, 2},
    {"loop", CtlCommand::Loop, kLoop, 1},
};

// A file to send is one transfer; the simulated device holds 1 MiB per endpoint.
constexpr qint64 kMaxFileBytes = 1 << 20;
// What HexToBytes converts at most.
constexpr int kMaxHexBytes = 4095;

constexpr char kDescription[] =
    "不开窗口的 ZQ640/ZQ645 设备测试工具，用于自动化测试。\n"
    "\n"
    "子命令：\n"
    "  list              列出每个设备序号：厂商与设备 ID、字符串、总线与端口、速度、能否打开\n"
    "  info INDEX        设备信息与端点表\n"
    "  send INDEX EP     向端点 EP 下传：--hex HEX、--random 或 --file FILE，\n"
    "                    [--count N] [--seconds S] [--interval MS]（都不给时发一次）\n"
    "  recv INDEX EP     从端点 EP 上传，每包一行十六进制写到标准输出：\n"
    "                    [--length N] [--count N] [--seconds S] [--quiet] [--capture FILE]\n"
    "                    [--in-flight N]\n"
    "  loop INDEX        同时下传与上传：--out EP --in EP，--length N 或 --random，\n"
    "                    [--seconds S] [--count N] [--verify]\n"
    "\n"
    "不限包数与时间时一直运行到 Ctrl+C。Ctrl+C 或 SIGTERM 时中止传输，写完记录文件结尾\n"
    "与 pcap 文件，打印汇总后结束。汇总写到标准错误；有 --json 时写到标准输出。\n"
    "标准错误是终端时，显示一行实时进度（字节、速率、错误）。";

// Appended to helpText(), so it prints below the option list, while kDescription stands above it.
constexpr char kExitCodes[] =
    "\n退出码：\n"
    "  0  成功\n"
    "  1  回环数据不符，或传输失败\n"
    "  2  命令行用法错误，或它给的文件无法读取或创建\n"
    "  3  没有该设备，或无权访问、设备被占用\n";

// An option with the mask of subcommands that take it. kSend | kLoop is 4 | 16 = 20, which loop
// (16) passes and recv (8) does not.
struct OptionRule {
    QCommandLineOption option;
    unsigned commands;
};

// Decimal only, both bounds included: "0x10" is refused and "010" is ten. Empty text does not
// convert, so the value of an option that was not given is refused too. value is overwritten even
// when the result is false, so test the result before using it.
bool ReadNumber(const QString &text, uint64_t low, uint64_t high, uint64_t &value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    return ok && value >= low && value <= high;
}

// Hex pairs, spaces allowed between them; anything else is refused rather
// than read as zero the way the window's box is.
bool ReadHex(const QString &text, std::vector<uint8_t> &bytes)
{
    // Whitespace goes first, wherever it stands: "01 02 AB" and "0102AB" both become six digits,
    // three bytes.
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("\\s")));
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
    // The pattern wants whole pairs, so an odd digit fails, while an empty string passes and gives
    // no bytes. The size is compared in bytes, two digits each.
    if (!hex.match(digits).hasMatch() || digits.size() / 2 > kMaxHexBytes)
        return false;
    QByteArray buffer = digits.toLatin1();
    // The conversion happens inside buffer: the digits go in and the bytes are read back from its
    // front half, so six digits leave three bytes to copy.
    HexToBytes(buffer.data(), static_cast<int>(buffer.size()));
    bytes.assign(buffer.constData(), buffer.constData() + buffer.size() / 2);
    return true;
}

// The temporary UTF-8 buffer lives until the call returns, so the pointer into it stays valid for
// the whole read.
bool ReadUsbId(const QString &value, std::pair<uint16_t, uint16_t> &id)
{
    return ReadUsbIdText(value.toUtf8().constData(), id.first, id.second);
}

CtlParse Usage(const QString &text)
{
    return {CtlParse::UsageError, text};
}

}  // namespace

// The result is Run with no text, ShowText for help and version, or UsageError with the message.
// Several settings are written only when their option is given, and usbIds is appended to, so pass
// in a fresh CtlOptions. After a UsageError it may be partly filled and must not be used.
CtlParse ParseCtlOptions(const QStringList &arguments, CtlOptions &options)
{
    using O = QCommandLineOption;
    const O simulate(QStringLiteral("simulate"), QStringLiteral("使用模拟总线：序号 0 上有一个回环设备"));
    const O simSource(QStringLiteral("sim-source"),
                      QStringLiteral("与 --simulate 同用：模拟设备的每个输入端点不停地产生 BYTES 字节的包"),
                      QStringLiteral("BYTES"));
    const O usbId(QStringLiteral("usb-id"), QStringLiteral("只列出这些 ID 的 USB 设备（十六进制，可重复）"),
                  QStringLiteral("VVVV:PPPP"));
    const O json(QStringLiteral("json"), QStringLiteral("结束时在标准输出写一个 JSON 对象的汇总"));
    const O pcap(QStringLiteral("pcap"), QStringLiteral("把两个方向的每次传输写成 pcap 文件（usbmon 格式，Wireshark 可打开）"),
                 QStringLiteral("FILE"));
    const O hex(QStringLiteral("hex"), QStringLiteral("send：要发的十六进制字节，如 0102AB"), QStringLiteral("HEX"));
    const O random(QStringLiteral("random"), QStringLiteral("send、loop：发本工具的随机包（0 到 64 字节，首字节为序号）"));
    const O file(QStringLiteral("file"), QStringLiteral("send：发这个文件的内容（一次传输，至多 1 MiB）"),
                 QStringLiteral("FILE"));
    const O count(QStringLiteral("count"), QStringLiteral("send、recv、loop：传输 N 包后结束"), QStringLiteral("N"));
    const O seconds(QStringLiteral("seconds"), QStringLiteral("send、recv、loop：S 秒后结束"), QStringLiteral("S"));
    const O interval(QStringLiteral("interval"), QStringLiteral("send：每次下传之间停 MS 毫秒"), QStringLiteral("MS"));
    const O length(QStringLiteral("length"),
                   QStringLiteral("recv：每次读的字节数（默认 1026）；loop：每包字节数（1 到 1026）"),
                   QStringLiteral("N"));
    const O inFlight(QStringLiteral("in-flight"),
                     QStringLiteral("recv：在 USB 设备上保持 N 个接收传输在途（1 到 64，默认 1：一次读一个）；"
                                    "高速设备用 8 或更多，主机的往返就不会让总线空闲。结束时在途传输收到的字节"
                                    "计入汇总的“关闭时未读出”"),
                     QStringLiteral("N"));
    const O quiet(QStringLiteral("quiet"), QStringLiteral("recv：不在标准输出写数据行"));
    const O capture(QStringLiteral("capture"), QStringLiteral("recv：把每包追加到记录文件，格式与窗口的相同"),
                    QStringLiteral("FILE"));
    const O out(QStringLiteral("out"), QStringLiteral("loop：下传端点"), QStringLiteral("EP"));
    const O in(QStringLiteral("in"), QStringLiteral("loop：上传端点"), QStringLiteral("EP"));
    const O verify(QStringLiteral("verify"), QStringLiteral("loop：把收到的数据流与发出的逐字节核对"));
    // The one list that both registers the options and limits them to subcommands. An option
    // declared above but left out here would be rejected by the parser as unknown. Help and
    // version are added separately and belong to no subcommand.
    const OptionRule rules[] = {
        {simulate, kAll}, {simSource, kAll}, {usbId, kAll},          {json, kAll},
        {pcap, kAll},     {hex, kSend},      {random, kSend | kLoop}, {file, kSend},
        {count, kSend | kRecv | kLoop},      {seconds, kSend | kRecv | kLoop},
        {interval, kSend}, {length, kRecv | kLoop}, {quiet, kRecv},   {capture, kRecv},
        {inFlight, kRecv},
        {out, kLoop},     {in, kLoop},       {verify, kLoop},
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const O help = parser.addHelpOption();
    const O version = parser.addVersionOption();
    for (const OptionRule &rule : rules)
        parser.addOption(rule.option);
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("list、info、send、recv 或 loop"),
                                 QStringLiteral("command [arguments]"));

    // parse() only reports, where process() would print and exit by itself. That is why errors,
    // help and version are each handled here and returned to the caller.
    if (!parser.parse(arguments))
        return Usage(parser.errorText());
    // Tested before the subcommand is looked at, so --help and --version work without one.
    if (parser.isSet(help))
        return {CtlParse::ShowText, parser.helpText() + QString::fromUtf8(kExitCodes)};
    if (parser.isSet(version))
        return {CtlParse::ShowText, QStringLiteral("zq640ctl %1\n").arg(QStringLiteral(ZQ_VERSION))};

    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Usage(QStringLiteral("缺少子命令（list、info、send、recv、loop），见 --help"));
    // Taking the name off leaves INDEX at position 0 and EP at position 1.
    const QString name = positional.takeFirst();
    const CommandName *command = nullptr;
    for (const CommandName &c : kCommands)
        if (name == QLatin1String(c.name))
            command = &c;
    if (!command)
        return Usage(QStringLiteral("未知的子命令：%1").arg(name));
    // The code below indexes positional on the strength of this exact count.
    if (positional.size() != command->arguments)
        return Usage(QStringLiteral("%1 需要 %2 个参数，见 --help").arg(name).arg(command->arguments));
    // The parser knows the options of all subcommands, so a misplaced one is caught here: for
    // "list --hex 01", kSend & kList is 4 & 1 = 0, and the option is refused by name.
    for (const OptionRule &rule : rules)
        if (!(rule.commands & command->bit) && parser.isSet(rule.option))
            return Usage(QStringLiteral("%1 不接受 --%2").arg(name, rule.option.names().first()));
    options.command = command->command;

    uint64_t n = 0;
    options.simulate = parser.isSet(simulate);
    // Without the option simSource is not touched; its default of 0 means no endless source. A
    // size without --simulate is an error rather than ignored.
    if (parser.isSet(simSource)) {
        if (!options.simulate || !ReadNumber(parser.value(simSource), 1, ZQ645_MAX_READ, n))
            return Usage(QStringLiteral("--sim-source 需要 --simulate 和 1 到 %1 的字节数").arg(ZQ645_MAX_READ));
        options.simSource = static_cast<uint32_t>(n);
    }
    for (const QString &value : parser.values(usbId)) {
        std::pair<uint16_t, uint16_t> id;
        if (!ReadUsbId(value, id))
            return Usage(QStringLiteral("--usb-id 需要十六进制的 VVVV:PPPP，而不是 %1").arg(value));
        options.usbIds.push_back(id);
    }
    options.json = parser.isSet(json);
    options.pcapPath = parser.value(pcap).toStdString();
    // value() is also empty when the option is absent, so an empty path stands for no file. An
    // explicit empty name has to be refused, or it would be silently dropped.
    if (parser.isSet(pcap) && options.pcapPath.empty())
        return Usage(QStringLiteral("--pcap 需要文件名"));

    if (!positional.isEmpty()) {
        // Indexes start at 0, so the highest is one below the device count. list has no index and
        // skips this.
        if (!ReadNumber(positional[0], 0, ZQ645_MAX_DEVICES - 1, n))
            return Usage(QStringLiteral("设备序号应为 0 到 %1：%2").arg(ZQ645_MAX_DEVICES - 1).arg(positional[0]));
        options.index = static_cast<int32_t>(n);
    }
    // Endpoint 0 is refused, which lets 0 in the settings mean not given. n is scratch space
    // shared with the other number checks.
    auto endpoint = [&](const QString &text, int &value) {
        if (!ReadNumber(text, 1, ZQ645_MAX_ENDPOINT, n))
            return false;
        value = static_cast<int>(n);
        return true;
    };
    const QString endpointError = QStringLiteral("端点应为 1 到 %1").arg(ZQ645_MAX_ENDPOINT);
    if (positional.size() == 2) {
        // Only send and recv take two arguments, so whatever is not send here is recv.
        int &value = options.command == CtlCommand::Send ? options.outEndpoint : options.inEndpoint;
        if (!endpoint(positional[1], value))
            return Usage(endpointError + QStringLiteral("：") + positional[1]);
    }
    if (options.command == CtlCommand::Loop) {
        // No isSet test is needed: a missing --out or --in yields empty text, which ReadNumber
        // refuses.
        if (!endpoint(parser.value(out), options.outEndpoint) || !endpoint(parser.value(in), options.inEndpoint))
            return Usage(QStringLiteral("loop 需要 --out EP 和 --in EP，") + endpointError);
    }

    // Stored before the send and loop checks, since both count it as one of their data sources.
    options.random = parser.isSet(random);
    if (options.command == CtlCommand::Send) {
        // Exactly one source may be set: none adds up to 0, and --hex with --random to 2, both
        // refused.
        const int sources = int(parser.isSet(hex)) + int(parser.isSet(file)) + int(options.random);
        if (sources != 1)
            return Usage(QStringLiteral("send 需要 --hex、--random、--file 中的一个"));
        if (parser.isSet(hex) && !ReadHex(parser.value(hex), options.payload))
            return Usage(QStringLiteral("--hex 需要成对的十六进制数字（至多 %1 字节）").arg(kMaxHexBytes));
        if (parser.isSet(file)) {
            QFile input(parser.value(file));
            // The size is compared before readAll(), so an oversized file is not loaded. A file of
            // exactly 1048576 bytes is still accepted.
            if (!input.open(QIODevice::ReadOnly) || input.size() > kMaxFileBytes)
                return Usage(QStringLiteral("无法读取要发的文件，或它大于 1 MiB：%1").arg(parser.value(file)));
            const QByteArray bytes = input.readAll();
            options.payload.assign(bytes.constData(), bytes.constData() + bytes.size());
        }
    }
    if (parser.isSet(length)) {
        if (!ReadNumber(parser.value(length), 1, ZQ645_MAX_READ, n))
            return Usage(QStringLiteral("--length 应为 1 到 %1").arg(ZQ645_MAX_READ));
        // recv falls back to the largest read. loop without --length keeps 0, which passes only
        // together with --random.
        options.length = static_cast<uint32_t>(n);
    } else if (options.command == CtlCommand::Recv) {
        options.length = ZQ645_MAX_READ;
    }
    if (parser.isSet(inFlight)) {
        if (!ReadNumber(parser.value(inFlight), 1, ZQ645_MAX_IN_FLIGHT, n))
            return Usage(QStringLiteral("--in-flight 应为 1 到 %1").arg(ZQ645_MAX_IN_FLIGHT));
        options.inFlight = static_cast<int32_t>(n);
    }
    // Equal flags mean both or neither were given: false == false refuses a loop with no packet
    // source, true == true one with two.
    if (options.command == CtlCommand::Loop && parser.isSet(length) == options.random)
        return Usage(QStringLiteral("loop 需要 --length N 或 --random 中的一个"));

    // Zero is refused because a stored count of 0 means no limit.
    if (parser.isSet(count) && !ReadNumber(parser.value(count), 1, UINT64_MAX, options.count))
        return Usage(QStringLiteral("--count 应为正整数"));
    if (parser.isSet(seconds)) {
        bool ok = false;
        options.seconds = parser.value(seconds).toDouble(&ok);
        if (!ok || !(options.seconds > 0))
            return Usage(QStringLiteral("--seconds 应为正数"));
    }
    if (parser.isSet(interval)) {
        // 0 is allowed and means no pause; the upper end is one hour.
        if (!ReadNumber(parser.value(interval), 0, 3600000, n))
            return Usage(QStringLiteral("--interval 应为 0 到 3600000 毫秒"));
        options.intervalMs = static_cast<uint32_t>(n);
    }
    // A plain send goes out once. With --seconds alone count stays 0, so time is the only limit;
    // recv and loop without limits run until stopped.
    if (options.command == CtlCommand::Send && !parser.isSet(count) && !parser.isSet(seconds))
        options.count = 1;
    options.quiet = parser.isSet(quiet);
    options.capturePath = parser.value(capture).toStdString();
    if (parser.isSet(capture) && options.capturePath.empty())
        return Usage(QStringLiteral("--capture 需要文件名"));
    options.verify = parser.isSet(verify);
    return {CtlParse::Run, {}};
}
