#include "Summary.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

#include "DeviceText.h"
#include "ExitCode.h"
#include "LinkText.h"
#include "TerminalText.h"
#include "TransferCodes.h"

namespace {

QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

QString Hex(const uint8_t *bytes, size_t count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(count)).toHex());
}

QJsonObject DirectionJson(const Direction &direction)
{
    const TransferFigures figures = direction.counters.Read();
    const Rates average = direction.meter.Average();
    QJsonObject outcomes;
    for (size_t i = 0; i < kLinkOutcomeCount; ++i)
        outcomes[QLatin1String(TransferCodeOf(static_cast<LinkOutcome>(i)).key)] =
            static_cast<qint64>(figures.outcomes[i]);
    QJsonObject object{
        {"endpoint", direction.endpoint},
        {"packets", static_cast<qint64>(figures.packets)},
        {"bytes", static_cast<qint64>(figures.bytes)},
        {"bytes_per_second", average.bytesPerSecond},
        {"packets_per_second", average.packetsPerSecond},
        {"outcomes", outcomes},
    };
    if (figures.hasFailure) {
        object["last_failure"] = QLatin1String(TransferCodeOf(figures.lastFailure).key);
        object["last_failure_text"] = Text(TransferFailureText(figures.lastFailure, figures.lastSystemCode));
        if (figures.lastSystemCode != 0)
            object["last_system_error"] = figures.lastSystemCode;
    }
    return object;
}

QJsonObject LoopbackJson(const LoopbackReport &report, bool ok, const std::string &verdict, double seconds)
{
    QJsonObject object{
        {"ok", ok},
        {"verdict", Text(verdict)},
        {"bytes_verified", static_cast<qint64>(report.bytesVerified)},
        {"verified_bytes_per_second", seconds > 0 ? static_cast<double>(report.bytesVerified) / seconds : 0.0},
        {"bytes_mismatched", static_cast<qint64>(report.bytesMismatched)},
        {"packets_verified", static_cast<qint64>(report.packetsVerified)},
        {"packets_lost", static_cast<qint64>(report.packetsLost)},
        {"packets_duplicated", static_cast<qint64>(report.packetsDuplicated)},
        {"packets_out_of_order", static_cast<qint64>(report.packetsOutOfOrder)},
        {"bytes_pending", static_cast<qint64>(report.pendingSent)},
        {"bytes_received_unmatched", static_cast<qint64>(report.pendingReceived)},
        {"bytes_in_flight_peak", static_cast<qint64>(report.inFlightPeak)},
        {"bytes_skipped", static_cast<qint64>(report.bytesSkipped)},
        {"bytes_foreign", static_cast<qint64>(report.bytesForeign)},
        {"foreign_stretches", static_cast<qint64>(report.foreignStretches)},
        {"bytes_lost", static_cast<qint64>(report.bytesLost)},
        {"lined_up", report.linedOnce},
        {"overflows", static_cast<qint64>(report.overflows)},
    };
    if (report.hasMismatch) {
        const LoopbackMismatch &m = report.firstMismatch;
        object["first_mismatch"] = QJsonObject{
            {"sent_offset", static_cast<qint64>(m.sentOffset)},
            {"received_offset", static_cast<qint64>(m.receivedOffset)},
            {"expected", Hex(m.expected.data(), m.expectedCount)},
            {"received", Hex(m.received.data(), m.receivedCount)},
        };
    }
    return object;
}

void PrintDirectionText(const char *name, const Direction &direction)
{
    std::fprintf(stderr, "%s 端点 %d：\n", name, direction.endpoint);
    for (const std::string &line :
         DirectionLines(direction.counters.Read(), direction.meter.Now(), direction.meter.Average()))
        std::fprintf(stderr, "  %s\n", line.c_str());
}

}  // namespace

void PrintJson(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int FinishRun(Session &session, const char *command, const RunResults &results)
{
    session.ClosePcap();
    // The summary counts what the close left unread.
    session.CloseDevice();
    const uint64_t unread = session.UnreadAtClose();
    const CtlOptions &options = session.options;
    const int exitCode = session.Failed() || !results.loopbackOk ? kExitFailure : kExitOk;
    const double seconds = session.control.ElapsedSeconds();
    if (options.json) {
        QJsonObject summary{
            {"command", QLatin1String(command)},
            {"index", options.index},
            {"seconds", seconds},
            {"interrupted", session.control.Interrupted()},
            {"exit_code", exitCode},
            {"unread_at_close_bytes", static_cast<qint64>(unread)},
        };
        if (session.out.endpoint)
            summary["out"] = DirectionJson(session.out);
        if (session.in.endpoint)
            summary["in"] = DirectionJson(session.in);
        if (results.loopback)
            summary["loopback"] = LoopbackJson(*results.loopback, results.loopbackOk, results.loopbackVerdict, seconds);
        if (!options.capturePath.empty())
            summary["capture"] = QJsonObject{{"file", Text(options.capturePath)},
                                             {"records", static_cast<qint64>(results.captureRecords)}};
        if (!options.pcapPath.empty())
            summary["pcap"] = Text(options.pcapPath);
        if (!session.Error().empty())
            summary["error"] = Text(session.Error());
        PrintJson(summary);
        return exitCode;
    }
    if (session.control.Interrupted())
        std::fputs("已中断。\n", stderr);
    std::fprintf(stderr, "用时 %.3f 秒\n", seconds);
    if (session.out.endpoint)
        PrintDirectionText("下传", session.out);
    if (session.in.endpoint)
        PrintDirectionText("上传", session.in);
    if (unread != 0)
        std::fprintf(stderr, "%s\n", UnreadAtCloseText(unread).c_str());
    if (results.loopback)
        std::fprintf(stderr, "%s\n回环核对：%s，%s\n", LoopbackText(*results.loopback).c_str(),
                     results.loopbackVerdict.c_str(),
                     SiText(seconds > 0 ? static_cast<double>(results.loopback->bytesVerified) / seconds : 0, "B/s")
                         .c_str());
    if (!options.capturePath.empty())
        std::fprintf(stderr, "记录文件 %s：%llu 条\n", TerminalText(options.capturePath).c_str(),
                     static_cast<unsigned long long>(results.captureRecords));
    if (!session.Error().empty())
        std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(session.Error()).c_str());
    return exitCode;
}

int FinishEarly(const CtlOptions &options, const char *command, int exitCode, const std::string &error)
{
    if (options.json)
        PrintJson(QJsonObject{{"command", QLatin1String(command)},
                              {"index", options.index},
                              {"exit_code", exitCode},
                              {"error", Text(error)}});
    if (!error.empty())
        std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(error).c_str());
    return exitCode;
}
