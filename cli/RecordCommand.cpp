// record: runs a subcommand against a device with its pcap on, and writes
// beside the pcap what umockdev needs to stand the device up again, and what
// the run printed and how it ended, for replay to compare.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#include "ChildRun.h"
#include "CommandArguments.h"
#include "CtlCommand.h"
#include "DeviceSession.h"
#include "DeviceText.h"
#include "ExitCode.h"
#include "PcapTransfers.h"
#include "RecordFiles.h"
#include "RecordedCommand.h"
#include "TerminalText.h"
#include "UmockdevDescription.h"

// CheckRecord turns the command line into settings, and RunRecord acts on them in a fixed order:
// clear the folder's old files, describe the device, run this same program as a child, then write
// what the child left. The device is opened here for the description alone and closed again before
// the child starts. Errors go through Fail, which prints one line on stderr and hands back the
// exit code to return. Once the record is written, the child's own exit code becomes the result.
int RunRecord(const CtlOptions &options);

namespace {

constexpr CtlArgument kRecordArguments[] = {kIndexArgument};
constexpr CtlOption kRecordOptions[] = {
    {"out", "录制到目录 DIR（没有就新建）：run.pcap、device.umockdev、run.json、stdout、stderr", "DIR",
     CtlOption::Required},
};

// Returns the first error found, or an empty string when the command can run. The index is read
// first because the subcommand is checked as a full command line, with the index put in.
QString CheckRecord(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    options.recordFolder = OptionBytes(arguments, "out");
    if (options.recordFolder.empty())
        return QStringLiteral("--out 需要目录名");
    // Parsing the subcommand fills these settings, but only its timeout is taken over: the child
    // parses the same words again for itself.
    CtlOptions recorded;
    if (QString error = CheckRecordedCommand(arguments.command, options.index, recorded); !error.isEmpty())
        return error;
    options.command = CommandWords(arguments.command);
    // Its own --timeout, else one given before "--", bounds its transfers.
    if (recorded.timeoutMs)
        options.timeoutMs = recorded.timeoutMs;
    return {};
}

int Fail(int code, const QString &text)
{
    std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(text.toStdString()).c_str());
    return code;
}

// The device as the child will see it, described before it runs.
int DescribeDevice(const CtlOptions &options, const QString &folder)
{
    DeviceSession device;
    if (!device.Open(options.index))
        return Fail(kExitNoDevice, QString::fromStdString(OpenFailureMessage(options.index, device.OpenError())));
    UmockdevDevice described;
    const bool read = ReadUmockdevDevice(options.index, described);
    // Closed before the result is looked at, so the device is released whether or not the read
    // worked.
    device.Close();
    if (!read)
        return Fail(kExitNoDevice, QStringLiteral("读不到 %1# 设备的设备描述符").arg(options.index));
    const QString error =
        WriteRecordFile(folder, kRecordDevice, QByteArray::fromStdString(UmockdevDescription(described)));
    return error.isEmpty() ? kExitOk : Fail(kExitUsage, error);
}

}  // namespace

extern const CtlCommand kRecordCommand = {
    .name = "record",
    .summary = "录制：对设备运行 -- 之后的子命令（不带设备序号），把 pcap、umockdev 设备描述和输出写进目录，供 replay 重放",
    .arguments = kRecordArguments,
    .options = kRecordOptions,
    .check = CheckRecord,
    .run = RunRecord,
    .takesCommand = true,
};

int RunRecord(const CtlOptions &options)
{
    const QString folder = QFile::decodeName(QByteArray::fromStdString(options.recordFolder));
    if (!QDir().mkpath(folder))
        return Fail(kExitUsage, QStringLiteral("无法创建目录 %1").arg(folder));
    // A record left half by an earlier run must not pass for this one.
    for (const char *name : {kRecordRun, kRecordStdout, kRecordStderr, kRecordDevice, kRecordPcap})
        QFile::remove(RecordPath(folder, name));
    // A failure here ends the run before the child starts, and leaves no run.json in the folder.
    if (const int code = DescribeDevice(options, folder); code != kExitOk)
        return code;

    ChildRunSettings child;
    child.program = QCoreApplication::applicationFilePath();
    if (options.simulate)
        child.arguments << QStringLiteral("--simulate");
    if (options.simSource)
        child.arguments << QStringLiteral("--sim-source") << QString::number(options.simSource);
    // Each number becomes four hex digits padded with zeros: vendor 0x12 and product 0xab give
    // 0012:00ab.
    for (const auto &[vendor, product] : options.usbIds)
        child.arguments << QStringLiteral("--usb-id")
                        << QStringLiteral("%1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(product, 4, 16, QLatin1Char('0'));
    child.arguments << QStringLiteral("--pcap") << RecordPath(folder, kRecordPcap);
    const QStringList command = CommandList(options.command);
    // The index becomes the second word: recv 1 --count 5 on device 0 runs as recv 0 1 --count 5.
    child.arguments << WithIndex(command, options.index);
    if (options.timeoutMs)
        child.arguments << QStringLiteral("--timeout") << QString::number(options.timeoutMs);
    child.echo = true;
    const ChildRunEnd end = RunChild(child);
    if (!end.started)
        return Fail(kExitFailure, QStringLiteral("无法运行 %1").arg(child.program));
    // Without an exit code there is nothing for replay to compare, so neither the output nor
    // run.json is written.
    if (!end.exited)
        return Fail(kExitFailure, QStringLiteral("录制的运行被信号终止，录制不完整"));

    RecordedRun run;
    run.command = command;
    run.index = options.index;
    run.exitCode = end.exitCode;
    run.elapsedMs = end.elapsedMs;
    run.timeoutMs = options.timeoutMs;
    // Each write runs only while error is empty, so the first failure is the one reported and
    // run.json never follows a failed write.
    QString error = WriteRecordFile(folder, kRecordStdout, end.out);
    if (error.isEmpty())
        error = WriteRecordFile(folder, kRecordStderr, end.err);
    // Written last: a record without it is refused by replay.
    if (error.isEmpty())
        error = WriteRecordedRun(folder, run);
    if (!error.isEmpty())
        return Fail(kExitUsage, error);
    // Read back only for the count in the message below; the outcome does not change the exit
    // code.
    std::vector<PcapTransfer> transfers;
    std::string pcapError;
    ReadPcapTransfers(RecordPath(folder, kRecordPcap).toStdString(), transfers, pcapError);
    std::fprintf(stderr, "zq640ctl: 已录制到 %s：%zu 个传输，退出码 %d\n",
                 TerminalText(folder.toStdString()).c_str(), transfers.size(), end.exitCode);
    return end.exitCode;
}
