/*
 * Turns a finished run into its exit code and its report: one JSON object or lines of text, and a
 * JUnit file when asked for. FinishRun closes the session's files and device, condenses the
 * counters through FiguresOf, has JudgeRun judge them and builds one summary object from it all.
 * The JUnit report is written before anything is printed, because a failed write changes the exit
 * code and the error that the output shows. FinishEarly is the short path for a run without
 * transfers. Both print JSON through PrintJson, which a CollectSummary on the same thread diverts
 * into an object.
 */
#include "Summary.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <vector>

#include "DeviceText.h"
#include "ExitCode.h"
#include "JunitReport.h"
#include "LinkText.h"
#include "RunVerdict.h"
#include "TerminalText.h"
#include "TransferCodes.h"

namespace {

// fromStdString reads the bytes as UTF-8, so text in another encoding would not survive.
QString Text(const std::string &text)
{
    return QString::fromStdString(text);
}

// Two lowercase digits a byte without separators: the bytes 0x0A 0xFF give "0aff".
QString Hex(const uint8_t *bytes, size_t count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(count)).toHex());
}

QJsonObject DirectionJson(const Direction &direction)
{
    // Read once, so that the totals, the outcomes and the last failure below come from the same
    // reading.
    const TransferFigures figures = direction.counters.Read();
    const Rates average = direction.meter.Average();
    QJsonObject outcomes;
    // Relies on the LinkOutcome values running from 0 without holes, since i is both the enum
    // value and the index. An outcome that never happened still gets its key, with 0.
    for (size_t i = 0; i < kLinkOutcomeCount; ++i)
        outcomes[QLatin1String(TransferCodeOf(static_cast<LinkOutcome>(i)).key)] =
            static_cast<qint64>(figures.outcomes[i]);
    // QJsonValue has no constructor for unsigned 64-bit numbers; the casts to qint64 here and
    // below pick one that keeps whole numbers.
    QJsonObject object{
        {"endpoint", direction.endpoint},
        {"packets", static_cast<qint64>(figures.packets)},
        {"bytes", static_cast<qint64>(figures.bytes)},
        {"bytes_per_second", average.bytesPerSecond},
        {"packets_per_second", average.packetsPerSecond},
        {"outcomes", outcomes},
    };
    // These keys appear only after a failure, and the system error only when there is a code other
    // than 0.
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
    // The rate is taken over the whole run: 1000 bytes in 2 seconds give 500. A run of no length
    // gives 0, since JSON has no infinity.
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
        // Each side has its own count, so the two hex texts may differ in length.
        object["first_mismatch"] = QJsonObject{
            {"sent_offset", static_cast<qint64>(m.sentOffset)},
            {"received_offset", static_cast<qint64>(m.receivedOffset)},
            {"expected", Hex(m.expected.data(), m.expectedCount)},
            {"received", Hex(m.received.data(), m.receivedCount)},
        };
    }
    return object;
}

QJsonObject StressStepJson(const StressStep &step)
{
    // A reader needs both "done" and "ok": a step that was not reached has "done" false and must
    // not be taken for a failure.
    QJsonObject object{
        {"step", Text(StressStepKey(step))},
        {"text", Text(StressStepText(step))},
        {"length", static_cast<qint64>(step.length)},
        {"repeat", static_cast<qint64>(step.repeat)},
        {"done", step.done},
        {"ok", step.ok},
        {"transfers", static_cast<qint64>(step.transfers)},
        {"bytes", static_cast<qint64>(step.bytes)},
        {"seconds", step.seconds},
    };
    // The zero-length packet and the gap are reported for length steps only; for other kinds the
    // keys are left out.
    if (step.kind == StressStep::Length) {
        object["zlp"] = step.zeroLength;
        object["gap_us"] = static_cast<qint64>(step.gapUs);
    }
    if (!step.failure.empty())
        object["failure"] = Text(step.failure);
    return object;
}

QJsonObject StressJson(const std::vector<StressStep> &steps, uint32_t packetSize)
{
    QJsonArray matrix;
    // Failed steps are those done but not passed, which holds as long as ok is set only on done
    // steps. With 10 planned, 7 done and 6 passed, 1 failed and 3 were not run.
    qint64 done = 0, passed = 0;
    for (const StressStep &step : steps) {
        matrix.append(StressStepJson(step));
        done += step.done ? 1 : 0;
        passed += step.ok ? 1 : 0;
    }
    QJsonObject object{
        {"packet_size", static_cast<qint64>(packetSize)},
        {"steps_planned", static_cast<qint64>(steps.size())},
        {"steps_done", done},
        {"steps_passed", passed},
        {"steps_failed", done - passed},
        {"steps", matrix},
    };
    // Repeats the whole step, so that a reader need not search the matrix; the key is missing when
    // nothing failed.
    if (const StressStep *failed = FirstStressFailure(steps))
        object["first_failure"] = StressStepJson(*failed);
    return object;
}

std::vector<JunitCase> StressCases(const CtlOptions &options, const std::vector<StressStep> &steps)
{
    std::vector<JunitCase> cases;
    for (const StressStep &step : steps) {
        JunitCase c;
        // The device index is part of the name, so the same step on two devices gives two
        // different cases.
        c.name = "stress " + std::to_string(options.index) + " " + StressStepKey(step);
        c.seconds = step.seconds;
        // A step that is done and ok takes neither branch: a case without failure or skipped text
        // stands for a pass.
        if (step.done && !step.ok) {
            c.failure = StressStepText(step) + "：" + step.failure;
            c.failureType = "failed";
            c.details = c.failure + "\n";
        } else if (!step.done) {
            c.skipped = "未运行到这一步";
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

void PrintStressText(const std::vector<StressStep> &steps)
{
    for (const StressStep &step : steps) {
        // done is tested first, otherwise a step that was not reached would be shown as failed.
        const char *mark = !step.done ? "未运行" : step.ok ? "通过" : "失败";
        // The casts match %llu on platforms where uint64_t is unsigned long. The colon is printed
        // only when a failure text follows it.
        std::fprintf(stderr, "  %s  %s：%llu 次，%llu 字节%s%s\n", mark, StressStepText(step).c_str(),
                     static_cast<unsigned long long>(step.transfers), static_cast<unsigned long long>(step.bytes),
                     step.failure.empty() ? "" : "：", step.failure.c_str());
    }
}

RunFigures FiguresOf(const Session &session, const RunResults &results, double seconds)
{
    RunFigures figures;
    // The direction a --count counts: what send and loop send, what recv receives.
    figures.done = (session.out.endpoint ? session.out : session.in).counters.Packets();
    figures.seconds = seconds;
    figures.interrupted = session.control.Interrupted();
    figures.failed = session.Failed();
    figures.loopbackOk = results.loopbackOk;
    // The pairs hold pointers, so writing through way fills figures.out and figures.in themselves,
    // not copies.
    for (auto [way, direction] : {std::pair{&figures.out, &session.out}, std::pair{&figures.in, &session.in}}) {
        // Endpoint 0 marks a direction the run does not use; FinishRun leaves such a direction out
        // of the report by the same test.
        way->used = direction->endpoint != 0;
        way->bytesPerSecond = direction->meter.Average().bytesPerSecond;
    }
    figures.errors = session.Errors();
    figures.lost = results.lost;
    if (results.stepsPlanned) {
        figures.stepped = true;
        figures.stepsPlanned = results.stepsPlanned;
        figures.stepsDone = results.stepsDone;
        figures.bytesVerified = results.bytesChecked;
    }
    // The sums below add to what the block above has set, so a command gives either stepsPlanned
    // with its counts or the stress steps, not both.
    if (results.stress) {
        figures.stepped = true;
        figures.stepsPlanned = results.stress->size();
        for (const StressStep &step : *results.stress) {
            figures.stepsDone += step.done ? 1 : 0;
            figures.bytesVerified += step.bytes;
        }
    }
    return figures;
}

QJsonArray ThresholdsJson(const RunVerdict &verdict)
{
    QJsonArray thresholds;
    for (const ThresholdResult &threshold : verdict.thresholds) {
        QJsonObject object{{"name", QLatin1String(threshold.key)},
                           {"limit", threshold.limit},
                           {"figure", threshold.figure},
                           {"ok", threshold.ok},
                           {"text", Text(threshold.text)}};
        // The direction is a pointer that may be null, for a threshold that belongs to neither
        // way.
        if (threshold.direction)
            object["direction"] = QLatin1String(threshold.direction);
        thresholds.append(object);
    }
    return thresholds;
}

// The lines a failed run's report gives beside its reason.
std::vector<std::string> FailureLines(const Session &session, const RunVerdict &verdict)
{
    // Keeps the order in which FinishRun picks its error, but collects all the reasons where
    // FinishRun stops at the first.
    std::vector<std::string> lines;
    if (!session.Error().empty())
        lines.push_back(session.Error());
    if (verdict.incomplete)
        lines.push_back(verdict.incompleteText);
    for (const ThresholdResult &threshold : verdict.thresholds)
        if (!threshold.ok)
            lines.push_back(threshold.text);
    return lines;
}

// Writes the JUnit report; when it cannot, the summary says so and false is returned.
bool WriteJunit(const CtlOptions &options, const char *command, double seconds, const std::string &failure,
                const std::string &type, const std::string &details, QJsonObject &summary,
                const std::vector<JunitCase> &steps = {})
{
    JunitCase testCase;
    testCase.name = std::string(command) + " " + std::to_string(options.index);
    testCase.seconds = seconds;
    testCase.failure = failure;
    // An empty failure means the case passed, so a type given along with it is dropped.
    testCase.failureType = failure.empty() ? std::string() : type;
    testCase.details = details;
    testCase.figures = summary;
    // The run itself is the first case; the steps, if there are any, follow it in their own order.
    JunitSuite suite{{testCase}, summary, testCase.seconds};
    suite.cases.insert(suite.cases.end(), steps.begin(), steps.end());
    std::string why;
    if (WriteJunitReport(options.junitPath, suite, why))
        return true;
    const std::string reason = "无法写 JUnit 报告 " + options.junitPath + "：" + why;
    const QString earlier = summary["error"].toString();
    // Added after an earlier error instead of replacing it, so the reason the run itself failed
    // stays readable. The caller reads the joined text back from the summary.
    summary["error"] = earlier.isEmpty() ? Text(reason) : earlier + QStringLiteral("；") + Text(reason);
    return false;
}

// Each gap: how long, and with --verify what it lost and what was verified after it.
QJsonArray GapsJson(const std::vector<Session::Gap> &gaps, const LoopbackReport *loopback)
{
    QJsonArray array;
    for (size_t i = 0; i < gaps.size(); ++i) {
        QJsonObject gap{{"ms", static_cast<qint64>(gaps[i].ms)}};
        if (loopback) {
            // verifiedBefore is a running total, so a gap's share ends where the next gap begins,
            // and the last one ends at the final total. With gaps at 100 and 250 and 400 bytes in
            // all, each gets 150.
            const uint64_t until = i + 1 < gaps.size() ? gaps[i + 1].verifiedBefore : loopback->bytesVerified;
            gap["bytes_lost"] = static_cast<qint64>(gaps[i].bytesLost);
            gap["bytes_verified_after"] = static_cast<qint64>(until - gaps[i].verifiedBefore);
        }
        array.append(gap);
    }
    return array;
}

std::string GapsText(const std::vector<Session::Gap> &gaps)
{
    // Gaps of 120 and 80 give "重新连接 2 次，断开 120、80 毫秒"; without gaps the text ends after the count,
    // with no unit.
    std::string text = "重新连接 " + std::to_string(gaps.size()) + " 次";
    for (size_t i = 0; i < gaps.size(); ++i)
        text += (i == 0 ? "，断开 " : "、") + std::to_string(gaps[i].ms);
    return gaps.empty() ? text : text + " 毫秒";
}

void PrintDirectionText(const char *name, const Direction &direction)
{
    std::fprintf(stderr, "%s 端点 %d：\n", name, direction.endpoint);
    for (const std::string &line :
         DirectionLines(direction.counters.Read(), direction.meter.Now(), direction.meter.Average()))
        std::fprintf(stderr, "  %s\n", line.c_str());
}

}  // namespace

namespace {
// One pointer per thread, so that runs on different threads do not write into each other's object.
// Null means print.
thread_local QJsonObject *t_collected = nullptr;
}  // namespace

// Only the address is kept: the object must outlive the collector.
CollectSummary::CollectSummary(QJsonObject &into) { t_collected = &into; }
// Sets null and does not restore an earlier target, so collectors must not be nested. It must also
// run on the thread that made the collector, as it clears that thread's pointer only.
CollectSummary::~CollectSummary() { t_collected = nullptr; }

void PrintJson(const QJsonObject &object)
{
    // Nothing reaches standard output in this case. A second call on the thread replaces the first
    // object.
    if (t_collected) {
        *t_collected = object;
        return;
    }
    // The compact form has no line breaks, which is what keeps one object on one line.
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    // On a pipe standard output is buffered in blocks; the flush lets a reader see the line at
    // once.
    std::fflush(stdout);
}

// Ends the session, so it is called once, after the transfers. The counters, the identity and the
// error text are still read from the session after the device is closed.
int FinishRun(Session &session, const char *command, const RunResults &results)
{
    session.ClosePcap();
    // The summary counts what the close left unread.
    session.CloseDevice();
    const uint64_t unread = session.UnreadAtClose();
    const CtlOptions &options = session.options;
    // Taken once, so the JSON, the text and the JUnit report all show the same time and use it for
    // the loopback rate.
    const double seconds = session.control.ElapsedSeconds();
    const RunFigures figures = FiguresOf(session, results, seconds);
    const RunVerdict verdict = JudgeRun(options, figures);
    // A device that did not come back outweighs whatever the figures say about the run.
    int exitCode = session.NotBack() ? kExitNoDevice : verdict.exitCode;
    const std::vector<Session::Gap> gaps = session.Gaps();
    // The first reason the run failed: a failure of its own, else how it fell short.
    std::string error = session.Error();
    // A run that is both incomplete and below a threshold gives the incomplete text as its error;
    // the threshold still appears in the lists.
    if (error.empty() && verdict.incomplete)
        error = verdict.incompleteText;
    if (const ThresholdResult *failed = verdict.FailedThreshold(); error.empty() && failed)
        error = failed->text;
    QJsonObject summary{
        {"command", QLatin1String(command)},
        {"index", options.index},
        {"serial", Text(session.Identity().serial)},
        {"port", Text(session.Identity().port)},
        {"seconds", seconds},
        {"interrupted", session.control.Interrupted()},
        {"incomplete", verdict.incomplete},
        {"exit_code", exitCode},
        {"errors", static_cast<qint64>(figures.errors)},
        {"unread_at_close_bytes", static_cast<qint64>(unread)},
    };
    // A run without --count has no target, so neither key is given.
    if (options.count > 0) {
        summary["count"] = static_cast<qint64>(options.count);
        summary["done"] = static_cast<qint64>(figures.done);
    }
    if (!verdict.thresholds.empty())
        summary["thresholds"] = ThresholdsJson(verdict);
    if (session.out.endpoint)
        summary["out"] = DirectionJson(session.out);
    if (session.in.endpoint)
        summary["in"] = DirectionJson(session.in);
    if (results.loopback)
        summary["loopback"] = LoopbackJson(*results.loopback, results.loopbackOk, results.loopbackVerdict, seconds);
    // Depends on the option, not on the gaps: a run without interruption still reports 0
    // reconnects and an empty list.
    if (options.reconnect) {
        summary["reconnects"] = static_cast<qint64>(gaps.size());
        summary["gaps"] = GapsJson(gaps, results.loopback);
    }
    if (results.stress)
        summary["stress"] = StressJson(*results.stress, results.stressPacketSize);
    if (!options.capturePath.empty())
        summary["capture"] = QJsonObject{{"file", Text(options.capturePath)},
                                         {"records", static_cast<qint64>(results.captureRecords)}};
    if (!options.pcapPath.empty())
        summary["pcap"] = Text(options.pcapPath);
    // Merged after the built-in keys, so a command's figure of the same name replaces one. Only
    // the error and a changed exit code are set later.
    if (results.figures)
        for (auto it = results.figures->begin(); it != results.figures->end(); ++it)
            summary[it.key()] = it.value();
    if (!error.empty())
        summary["error"] = Text(error);
    if (!options.junitPath.empty()) {
        std::string details;
        for (const std::string &line : FailureLines(session, verdict))
            details += line + "\n";
        // Follows the order in which the error was chosen, so that type and text describe the same
        // reason. A session that failed is split further by whether the loopback check held.
        const std::string type = session.Failed() ? (results.loopbackOk ? "failed" : "loopback")
                                 : verdict.incomplete ? "incomplete"
                                 : verdict.FailedThreshold() ? verdict.FailedThreshold()->key
                                                             : "";
        const std::vector<JunitCase> steps = results.stress ? StressCases(options, *results.stress)
                                                            : std::vector<JunitCase>();
        // With exit code 0 the failure text is passed empty, which makes the case a pass.
        if (!WriteJunit(options, command, seconds, exitCode ? error : std::string(), type, details, summary,
                        steps)) {
            // A report that could not be written fails the run even when its transfers passed. The
            // code, the error and the summary change together, so the output below agrees with the
            // value returned.
            exitCode = kExitFailure;
            error = summary["error"].toString().toStdString();
            summary["exit_code"] = exitCode;
        }
    }
    if (options.json) {
        // With --json the run ends here and none of the text below is printed.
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
    // Divides only when time has passed, as LoopbackJson does, so both forms show the same rate.
    if (results.loopback)
        std::fprintf(stderr, "%s\n回环核对：%s，%s\n", LoopbackText(*results.loopback).c_str(),
                     results.loopbackVerdict.c_str(),
                     SiText(seconds > 0 ? static_cast<double>(results.loopback->bytesVerified) / seconds : 0, "B/s")
                         .c_str());
    if (options.reconnect)
        std::fprintf(stderr, "%s\n", GapsText(gaps).c_str());
    if (results.stress) {
        std::fprintf(stderr, "压力测试，端点包长 %u 字节：\n", results.stressPacketSize);
        PrintStressText(*results.stress);
    }
    // A file name may hold control characters, so it is escaped before it reaches the terminal.
    if (!options.capturePath.empty())
        std::fprintf(stderr, "记录文件 %s：%llu 条\n", TerminalText(options.capturePath).c_str(),
                     static_cast<unsigned long long>(results.captureRecords));
    // Prints the thresholds that held as well, not just the failed ones.
    for (const ThresholdResult &threshold : verdict.thresholds)
        std::fprintf(stderr, "%s\n", threshold.text.c_str());
    if (!error.empty())
        std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(error).c_str());
    return exitCode;
}

// Takes no session, so the summary has no serial, port or figures and the JUnit case lasts 0
// seconds.
int FinishEarly(const CtlOptions &options, const char *command, int exitCode, const std::string &error)
{
    QJsonObject summary{
        {"command", QLatin1String(command)}, {"index", options.index}, {"exit_code", exitCode}, {"error", Text(error)}};
    // A rig reads the run that could not start as failed too.
    if (!options.junitPath.empty())
        WriteJunit(options, command, 0, error, "not_started", error + "\n", summary);
    if (options.json)
        PrintJson(summary);
    // Unlike in FinishRun, the error goes to standard error with --json too.
    if (!error.empty())
        std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(error).c_str());
    return exitCode;
}
