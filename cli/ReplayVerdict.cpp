/*
 * Turns the facts of a replay into a list of differences, empty when the replay matched the
 * record. Only a failure to start ends the comparison at once; after that the run's end,
 * transfers, exit code and output are checked in turn, so one bad run can give several entries.
 */
#include "ReplayVerdict.h"

#include <algorithm>

namespace {

// The line of `bytes` that holds offset `at`, for showing.
QString LineAt(const QByteArray &bytes, qsizetype at)
{
    // When one output is just the beginning of the other, the offset lies at the end of the
    // shorter one, which has no line to show.
    if (at >= bytes.size())
        return QStringLiteral("（已结束）");
    const qsizetype start = bytes.lastIndexOf('\n', at - 1) + 1;
    qsizetype end = bytes.indexOf('\n', at);
    if (end < 0)
        end = bytes.size();
    return QStringLiteral("“%1”").arg(QString::fromUtf8(bytes.mid(start, std::min<qsizetype>(end - start, 120))));
}

}  // namespace

QString OutputDifference(const QByteArray &recorded, const QByteArray &replayed)
{
    if (recorded == replayed)
        return {};
    const qsizetype common = std::min(recorded.size(), replayed.size());
    qsizetype at = 0;
    while (at < common && recorded[at] == replayed[at])
        ++at;
    const qsizetype line = recorded.left(at).count('\n') + 1;
    return QStringLiteral("标准输出从第 %1 行（字节 %2）起不同：录制 %3 字节，重放 %4 字节；录制的这一行 %5，重放的 %6")
        .arg(line)
        .arg(at)
        .arg(recorded.size())
        .arg(replayed.size())
        .arg(LineAt(recorded, at), LineAt(replayed, at));
}

QStringList ReplayDifferences(const ReplayFacts &facts)
{
    QStringList differences;
    const ChildRunEnd &end = facts.end;
    if (!end.started)
        return {QStringLiteral("umockdev-run 无法启动")};
    if (end.pastBound)
        differences << QStringLiteral("重放 %1 毫秒后仍未结束，已终止").arg(facts.boundMs);
    else if (end.interrupted)
        differences << QStringLiteral("重放被信号中断");
    // The order matters: an exit code means something only if umockdev-run exited, and commandExit
    // may be read only once it is known to be set.
    if (!end.exited)
        differences << QStringLiteral("umockdev-run 被信号终止");
    else if (!facts.commandExit)
        differences << QStringLiteral("重放的命令没有自行结束（被信号终止、崩溃或没有运行），umockdev-run 退出码 %1")
                           .arg(end.exitCode);
    else if (*facts.commandExit != end.exitCode)
        differences << QStringLiteral("umockdev-run 退出码 %1，与重放的命令的 %2 不同")
                           .arg(end.exitCode)
                           .arg(*facts.commandExit);
    if (!facts.replayedTransfers) {
        differences << QStringLiteral("重放没有写出 pcap 文件");
    } else {
        // Only the first differing transfer is reported.
        const TransferDifference transfer =
            FirstTransferDifference(facts.recordedTransfers, *facts.replayedTransfers);
        if (transfer.found)
            differences << QString::fromStdString(transfer.text);
    }
    // An unset commandExit needs no entry here, as one of the branches above has already added
    // one.
    if (facts.commandExit && *facts.commandExit != facts.recorded.exitCode)
        differences << QStringLiteral("退出码不同：录制 %1，重放 %2").arg(facts.recorded.exitCode).arg(*facts.commandExit);
    if (const QString output = OutputDifference(facts.recordedOut, end.out); !output.isEmpty())
        differences << output;
    return differences;
}
