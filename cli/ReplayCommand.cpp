// replay: runs a recorded subcommand again under umockdev-run, the recorded
// device stood up from its description and answering from the recorded pcap
// through the USB backend, and compares transfers, output and exit code.
#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

#include "ChildRun.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "PcapTransfers.h"
#include "RecordFiles.h"
#include "RecordedCommand.h"
#include "ReplayVerdict.h"
#include "TerminalText.h"
#include "UmockdevDescription.h"

// RunReplay reads the whole record before it starts anything, then runs umockdev-run with this
// same program inside it. The inner run leaves its pcap and its exit code in a scratch folder;
// these and the recorded data are gathered in one ReplayFacts, which ReplayDifferences judges. No
// difference means success; otherwise the differences go to standard output and the child's stderr
// to stderr. A command given after "--" replaces the recorded one, but is still compared with the
// recorded transfers, output and exit code.
int RunReplay(const CtlOptions &options);

namespace {

constexpr CtlArgument kReplayArguments[] = {{"DIR", "record 写的目录"}};
// Each replayed transfer waits at most this long without --timeout.
constexpr uint32_t kDefaultTimeoutMs = 5000;
// Beyond the recorded run's time: starting umockdev-run and the program.
constexpr int64_t kStartAllowanceMs = 10000;

// A command after "--" is checked here so that a mistake shows before the folder is read. Without
// one, options.command stays empty, which tells RunReplay to take the recorded command.
QString CheckReplay(const CtlArguments &arguments, CtlOptions &options)
{
    // Kept as encoded bytes; RunReplay turns them back with QFile::decodeName, so the two calls
    // must stay a pair.
    options.recordFolder = QFile::encodeName(arguments.positional[0]).toStdString();
    if (!arguments.command.isEmpty()) {
        CtlOptions replayed;
        if (QString error = CheckRecordedCommand(arguments.command, 0, replayed); !error.isEmpty())
            return error;
        options.command = CommandWords(arguments.command);
    }
    return {};
}

int Fail(int code, const QString &text)
{
    std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(text.toStdString()).c_str());
    return code;
}

}  // namespace

extern const CtlCommand kReplayCommand = {
    .name = "replay",
    .summary = "重放：在 umockdev-run 下经 USB 后端重放 record 录制的目录（或 -- 之后的子命令），比对传输、输出与退出码",
    .arguments = kReplayArguments,
    .check = CheckReplay,
    .run = RunReplay,
    .takesCommand = true,
    .usesDevice = false,
};

int RunReplay(const CtlOptions &options)
{
    const QString folder = QFile::decodeName(QByteArray::fromStdString(options.recordFolder));
    ReplayFacts facts;
    QByteArray description;
    // Each step below runs only while error is still empty, so the message names the first thing
    // that went wrong and later steps never work on data that was not read.
    QString error = ReadRecordedRun(folder, facts.recorded);
    if (error.isEmpty())
        error = ReadRecordFile(folder, kRecordStdout, facts.recordedOut);
    if (error.isEmpty())
        error = ReadRecordFile(folder, kRecordDevice, description);
    UmockdevDescribed device;
    if (error.isEmpty())
        if (const std::string wrong = ParseUmockdevDescription(description.toStdString(), device); !wrong.empty())
            error = QStringLiteral("%1：%2").arg(QLatin1String(kRecordDevice), QString::fromStdString(wrong));
    const QString pcap = RecordPath(folder, kRecordPcap);
    if (error.isEmpty()) {
        std::string wrong;
        if (!ReadPcapTransfers(QFile::encodeName(pcap).toStdString(), facts.recordedTransfers, wrong))
            error = QStringLiteral("%1 读不了：%2").arg(QLatin1String(kRecordPcap), QString::fromStdString(wrong));
    }
    QStringList command = options.command.empty() ? facts.recorded.command : CommandList(options.command);
    // The check runs on the recorded command too, since run.json is only known to hold strings. It
    // also fills `replayed`, whose timeout is used below.
    CtlOptions replayed;
    if (error.isEmpty())
        error = CheckRecordedCommand(command, 0, replayed);
    if (!error.isEmpty())
        return Fail(kExitUsage, QStringLiteral("无法重放 %1：%2").arg(folder, error));

    const QString umockdevRun = QStandardPaths::findExecutable(QStringLiteral("umockdev-run"));
    if (umockdevRun.isEmpty())
        return Fail(kExitUsage, QStringLiteral("找不到 umockdev-run（Debian 包 umockdev）"));
    // The folder and its files are deleted when this function returns, so the pcap and the exit
    // file have to be read before that.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return Fail(kExitUsage, QStringLiteral("无法创建临时目录：%1").arg(scratch.errorString()));
    const QString replayPcap = scratch.filePath(QStringLiteral("replay.pcap"));
    const QString exitFile = scratch.filePath(QStringLiteral("exit"));
    // replay's own --timeout, else the replayed command's, else the recorded one's.
    const uint32_t timeoutMs = options.timeoutMs          ? options.timeoutMs
                               : replayed.timeoutMs       ? replayed.timeoutMs
                               : facts.recorded.timeoutMs ? facts.recorded.timeoutMs
                                                          : kDefaultTimeoutMs;

    ChildRunSettings child;
    child.program = umockdevRun;
    // -d gives umockdev-run the description and -p ties the device's sysfs path to the recorded
    // pcap; what follows "--" is the program to run inside. The index is 0 whatever was recorded,
    // because the description stands the device up by itself.
    child.arguments << QStringLiteral("-d") << RecordPath(folder, kRecordDevice) << QStringLiteral("-p")
                    << QStringLiteral("%1=%2").arg(QString::fromStdString(device.sysfsPath), pcap) << QStringLiteral("--")
                    << QCoreApplication::applicationFilePath() << QStringLiteral("--usb-id")
                    << QStringLiteral("%1:%2")
                           .arg(device.vendor, 4, 16, QLatin1Char('0'))
                           .arg(device.product, 4, 16, QLatin1Char('0'))
                    << QStringLiteral("--pcap") << replayPcap << WithIndex(command, 0) << QStringLiteral("--timeout")
                    << QString::number(timeoutMs);
    // The path where the command's own exit code is expected, so that it can be told apart from
    // the one umockdev-run ends with.
    child.environment.insert(QStringLiteral("ZQ640CTL_EXIT_FILE"), exitFile);
    child.ownGroup = true;
    // A recorded run of 2000 ms with a timeout of 5000 ms may take 2000 + 10000 + 10000 = 22000
    // ms. The timeout is widened to 64 bits before doubling, so a large one cannot wrap. facts
    // keeps the bound for the message about a run that passed it.
    facts.boundMs = facts.recorded.elapsedMs + 2 * int64_t{timeoutMs} + kStartAllowanceMs;
    child.boundMs = facts.boundMs;
    facts.end = RunChild(child);

    // commandExit stays unset when the file is missing or holds no number, and ReplayDifferences
    // then reports that the command did not end by itself.
    QFile exit(exitFile);
    bool number = false;
    if (exit.open(QIODevice::ReadOnly))
        if (const int code = exit.readAll().trimmed().toInt(&number); number)
            facts.commandExit = code;
    // Left unset when the pcap cannot be read, which is a different finding from a pcap that holds
    // no transfers.
    std::vector<PcapTransfer> transfers;
    std::string unread;
    if (ReadPcapTransfers(QFile::encodeName(replayPcap).toStdString(), transfers, unread))
        facts.replayedTransfers = std::move(transfers);

    const QStringList differences = ReplayDifferences(facts);
    if (differences.isEmpty()) {
        std::printf("一致：%zu 个传输，标准输出 %lld 字节，退出码 %d\n", facts.recordedTransfers.size(),
                    static_cast<long long>(facts.recordedOut.size()), facts.recorded.exitCode);
        return kExitOk;
    }
    for (const QString &difference : differences)
        std::printf("不一致：%s\n", TerminalText(difference.toStdString()).c_str());
    // umockdev's own words on where it stuck.
    if (!facts.end.err.isEmpty())
        std::fputs("重放的标准错误：\n", stderr);
    for (const QByteArray &line : facts.end.err.split('\n'))
        if (!line.isEmpty())
            std::fprintf(stderr, "  %s\n", TerminalText(line.toStdString()).c_str());
    // Differences end in kExitFailure, while a record that cannot be replayed has already returned
    // kExitUsage, so a caller can tell the two apart.
    return kExitFailure;
}
