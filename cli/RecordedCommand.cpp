#include "RecordedCommand.h"

#include "CommandLine.h"

namespace {

// The ones umockdev-run replays as recorded. The USB backend reads the
// device's strings through endpoint 0 when it lists it, which no recording
// holds: list, info and descriptors would show none. loop's packets, like
// send's --random ones, hold random bytes seeded by the clock: no two runs
// send the same.
const char *const kRecordable[] = {"send", "recv", "ctrl"};

}  // namespace

QStringList WithIndex(const QStringList &command, int32_t index)
{
    QStringList words = command;
    if (!words.isEmpty())
        words.insert(1, QString::number(index));
    return words;
}

QString CheckRecordedCommand(const QStringList &command, int32_t index, CtlOptions &settings)
{
    if (command.isEmpty())
        return QStringLiteral("缺少要录制的子命令：在 -- 之后给出，如 -- recv 1 --count 5（不带设备序号）");
    bool recordable = false;
    for (const char *name : kRecordable)
        recordable = recordable || command.first() == QLatin1String(name);
    if (!recordable)
        return QStringLiteral("只能录制 send、recv 和 ctrl，不能录制 %1").arg(command.first());
    const CtlParse parse = ParseCtlCommandLine(QStringList{QStringLiteral("zq640ctl")} + WithIndex(command, index),
                                               settings);
    if (parse.what != CtlParse::Run)
        return QStringLiteral("-- 之后的子命令有误：%1").arg(parse.what == CtlParse::UsageError
                                                                 ? parse.text
                                                                 : QStringLiteral("不能是帮助或版本"));
    if (settings.simulate || settings.simSource || !settings.usbIds.empty())
        return QStringLiteral("--simulate、--sim-source、--usb-id 放在 -- 之前");
    if (!settings.pcapPath.empty())
        return QStringLiteral("录制与重放自己写 pcap 文件，-- 之后不能有 --pcap");
    if (settings.random)
        return QStringLiteral("--random 的包每次运行都不同，无法重放：录制时用 --hex 或 --file");
    if (settings.json)
        return QStringLiteral("--json 的输出含用时和速率，每次不同，无法逐字节比对：录制时不用它");
    return {};
}

std::vector<std::string> CommandWords(const QStringList &command)
{
    std::vector<std::string> words;
    for (const QString &word : command)
        words.push_back(word.toStdString());
    return words;
}

QStringList CommandList(const std::vector<std::string> &words)
{
    QStringList command;
    for (const std::string &word : words)
        command << QString::fromStdString(word);
    return command;
}
