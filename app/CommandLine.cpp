#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "UsbIdText.h"
#include "zq645.h"

const char kNoDisplayText[] =
    "ZQ640DebugTool: 找不到图形显示（未设置 DISPLAY 或 WAYLAND_DISPLAY），"
    "请在桌面会话中运行，或用 xvfb-run 运行。";

namespace {
const char kToolName[] = "ZQ640DebugTool";
const char kDescription[] = "USB设备ZQ640或ZQ645调试工具";

// "-simulate" would be read as the short options s, i, m, ...: name the
// spelling meant instead.
QString SingleDashLongOption(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (argument.size() < 3 || argument[0] != u'-' || argument[1] == u'-')
            continue;
        const QString word = argument.mid(1).section(u'=', 0, 0);
        for (const QCommandLineOption &option : options)
            if (option.names().contains(word) && word.size() > 1)
                return QStringLiteral("未知选项 %1，应写作 --%2").arg(argument, word);
    }
    return QString();
}
}  // namespace

CommandLine ReadCommandLine(const QStringList &arguments)
{
    CommandLine result;
    QCommandLineParser parser;
    // -bogus is one unknown option, not the letters b, o, g, u, s.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    // Not Qt's own help option: it adds --help-all for Qt's window-system
    // options, which are read by no one here.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
                                  QStringLiteral("列出全部选项。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("显示版本。"));
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("使用模拟总线：0 号设备是一个回环设备。"));
    const QCommandLineOption usbId(QStringLiteral("usb-id"),
                                   QStringLiteral("只列出这些厂商ID:设备ID（十六进制）的 USB 设备，可重复。"),
                                   QStringLiteral("VVVV:PPPP"));
    const QCommandLineOption simDevices(QStringLiteral("sim-devices"),
                                        QStringLiteral("与 --simulate 同用：模拟总线上放 N 个回环设备（1 到 16），各有自己的序列号和端口。"),
                                        QStringLiteral("N"));
    parser.addOptions({help, version, simulate, simDevices, usbId});

    const QString misspelt = SingleDashLongOption(arguments, {simulate, simDevices, usbId, help, version});
    if (!misspelt.isEmpty()) {
        result.outcome = CommandLine::Wrong;
        result.text = misspelt;
        return result;
    }
    if (!parser.parse(arguments)) {
        result.outcome = CommandLine::Wrong;
        result.text = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.outcome = CommandLine::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = CommandLine::Version;
        result.text = QStringLiteral("%1 %2\n").arg(QLatin1String(kToolName), QLatin1String(ZQ_VERSION));
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.outcome = CommandLine::Wrong;
        result.text = QStringLiteral("多余的参数：") + parser.positionalArguments().first();
        return result;
    }
    result.options.simulate = parser.isSet(simulate);
    if (parser.isSet(simDevices)) {
        bool ok = false;
        const int count = parser.value(simDevices).toInt(&ok);
        if (!ok || !result.options.simulate || count < 1 || count > ZQ645_MAX_DEVICES) {
            result.outcome = CommandLine::Wrong;
            result.text = QStringLiteral("--sim-devices 需要 --simulate 和 1 到 %1 的设备数").arg(ZQ645_MAX_DEVICES);
            return result;
        }
        result.options.simDevices = count;
    }
    for (const QString &value : parser.values(usbId)) {
        uint16_t vendor = 0, product = 0;
        if (!ReadUsbIdText(value.toUtf8().constData(), vendor, product)) {
            result.outcome = CommandLine::Wrong;
            result.text = QStringLiteral("--usb-id 需要十六进制的 VVVV:PPPP，而不是 ") + value;
            return result;
        }
        result.options.usbIds.emplace_back(vendor, product);
    }
    return result;
}

bool ParseAppOptions(const QStringList &arguments, AppOptions &options, QString &error)
{
    const CommandLine commandLine = ReadCommandLine(arguments);
    options = commandLine.options;
    error = commandLine.outcome == CommandLine::Run ? QString() : commandLine.text;
    return commandLine.outcome == CommandLine::Run;
}

int AnswerCommandLine(const CommandLine &commandLine)
{
    if (commandLine.outcome == CommandLine::Wrong) {
        std::fprintf(stderr, "%s: %s\n%s: --help 列出全部选项。\n", kToolName,
                     commandLine.text.toUtf8().constData(), kToolName);
        return 2;
    }
    std::fputs(commandLine.text.toUtf8().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

bool DisplayInEnvironment()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}
