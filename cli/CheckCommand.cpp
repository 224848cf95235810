// check: the conformance check of a device's descriptors and of its answers
// to the standard requests, a finding per broken rule, as text or data.
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <cstdio>

#include "CommandArguments.h"
#include "CtlCommand.h"
#include "DescriptorCodes.h"
#include "DeviceCheck.h"
#include "ExitCode.h"
#include "JunitReport.h"
#include "Session.h"
#include "Summary.h"
#include "TerminalText.h"

// Declared ahead because the command's table entry below takes its address before the definition.
int RunCheck(const CtlOptions &options);

namespace {

constexpr CtlArgument kCheckArguments[] = {kIndexArgument};

// Takes the first positional argument, the only one declared above, and stores it in
// `options.index`, which RunCheck uses.
QString CheckCheck(const CtlArguments &arguments, CtlOptions &options)
{
    return ReadIndex(arguments.positional[0], options.index);
}

}  // namespace

// A const object at namespace scope is local to its file by default; `extern` lets other files
// link to it.
extern const CtlCommand kCheckCommand = {
    .name = "check",
    .summary = "自检：核对描述符与标准请求的回答，每条不通过的规则给出条款、位置与字节（--timeout 限定每个请求）",
    .arguments = kCheckArguments,
    .check = CheckCheck,
    .run = RunCheck,
    .runsLoops = false,
};

namespace {

QString Text(const std::string &text) { return QString::fromStdString(text); }

// Two lower-case hex digits per byte without separators: 0x12 0x01 becomes "1201". No bytes give
// an empty string.
QString Hex(const std::vector<uint8_t> &bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

// The order of the tests matters. A rule that did not run has no findings either, and would count
// as passed if it were not caught first. Findings that do not make the rule fail leave it at
// "warning".
const char *RuleResultKey(const CheckRuleResult &r)
{
    if (!r.ran)
        return "skipped";
    if (r.Failed())
        return "fail";
    return r.findings.empty() ? "pass" : "warning";
}

QJsonObject FindingJson(const CheckFinding &f)
{
    QJsonObject object{{"rule", Text(f.rule)},         {"severity", CheckSeverityKey(f.severity)},
                       {"clause", Text(f.clause)},     {"where", Text(f.where)},
                       {"found", Text(f.found)},       {"expected", Text(f.expected)},
                       {"bytes", Hex(f.bytes)}};
    // A negative offset means that the finding has no position, so the member is left out. Zero is
    // a real position, the first byte.
    if (f.offset >= 0)
        object["offset"] = static_cast<qint64>(f.offset);
    return object;
}

QJsonObject ReportJson(const CtlOptions &options, const CheckReport &report, double seconds, int exitCode)
{
    // Findings go into one flat list in rule order; each carries its rule's id, which links it
    // back to the entry in `rules`.
    QJsonArray rules, findings;
    for (const CheckRuleResult &r : report.rules) {
        rules.append(QJsonObject{{"id", r.rule->id},
                                 {"severity", CheckSeverityKey(r.rule->severity)},
                                 {"clause", r.rule->clause},
                                 {"requests", r.rule->requests},
                                 {"text", QString::fromUtf8(r.rule->text)},
                                 {"result", RuleResultKey(r)}});
        for (const CheckFinding &f : r.findings)
            findings.append(FindingJson(f));
    }
    return {{"command", "check"},
            {"index", options.index},
            {"speed", SpeedCodeOf(report.speed).key},
            {"seconds", seconds},
            {"rules", rules},
            {"findings", findings},
            {"errors", static_cast<qint64>(report.Errors())},
            {"warnings", static_cast<qint64>(report.Warnings())},
            {"exit_code", exitCode}};
}

// One case per rule, its findings as the failure's text.
bool WriteCheckJunit(const CtlOptions &options, const CheckReport &report, double seconds, QJsonObject &summary)
{
    // The figures are copied out of `summary`, so ReportJson must have filled it before this call.
    JunitSuite suite;
    suite.seconds = seconds;
    suite.figures = QJsonObject{{"command", "check"},
                                {"index", options.index},
                                {"errors", summary["errors"]},
                                {"warnings", summary["warnings"]},
                                {"exit_code", summary["exit_code"]}};
    for (const CheckRuleResult &r : report.rules) {
        JunitCase c;
        c.name = r.rule->id;
        if (!r.ran)
            c.skipped = "没有打开的设备，请求规则没有运行";
        // Only a failed rule becomes a failed case; one with mere warnings counts as passed here.
        // front() relies on Failed() being true only when there are findings.
        if (r.Failed()) {
            c.failure = r.findings.front().found;
            c.failureType = r.rule->clause;
            for (const CheckFinding &f : r.findings)
                c.details += CheckFindingText(f) + "\n";
        }
        suite.cases.push_back(std::move(c));
    }
    std::string why;
    if (WriteJunitReport(options.junitPath, suite, why))
        return true;
    // The reason goes into the summary, where RunCheck finds it for both the JSON and the error
    // stream.
    summary["error"] = Text("无法写 JUnit 报告 " + options.junitPath + "：" + why);
    return false;
}

}  // namespace

int RunCheck(const CtlOptions &options)
{
    Session session(options);
    // Any code but zero ends the command here, with the session's own error text.
    if (const int code = session.Open())
        return FinishEarly(options, "check", code, session.Error());
    CheckSettings settings;
    // A timeout of zero means none was given and keeps the default of CheckSettings.
    if (options.timeoutMs)
        settings.requestTimeoutMs = options.timeoutMs;
    // A steady clock, so setting the system time cannot distort the figure. Opening and closing
    // the device are not counted.
    const auto started = std::chrono::steady_clock::now();
    const CheckReport report = RunDeviceCheck(options.index, session.Channel(), settings);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    session.CloseDevice();
    // Without the device descriptor there is nothing to judge, so this ends as a missing device
    // and not as a failed check.
    if (!report.deviceRead)
        return FinishEarly(options, "check", kExitNoDevice,
                           "序号 " + std::to_string(options.index) + " 上的设备读不到设备描述符");
    // Warnings alone leave the exit code at success.
    int exitCode = report.Errors() ? kExitFailure : kExitOk;
    QJsonObject summary = ReportJson(options, report, seconds, exitCode);
    // The report file is written before anything is printed, because its failure changes the
    // result. The exit code in the summary is then replaced, so that the JSON agrees with what the
    // process returns.
    if (!options.junitPath.empty() && !WriteCheckJunit(options, report, seconds, summary)) {
        exitCode = kExitFailure;
        summary["exit_code"] = exitCode;
    }
    if (options.json) {
        PrintJson(summary);
    } else {
        for (const CheckFinding &f : report.Findings())
            std::printf("%s\n", TerminalText(CheckFindingText(f)).c_str());
        char time[32];
        std::snprintf(time, sizeof time, "，用时 %.2f 秒", seconds);
        std::printf("%s%s\n", CheckSummaryText(report).c_str(), time);
    }
    // Goes to the error stream in both output forms, so standard output still holds a single JSON
    // document with --json.
    if (summary.contains("error"))
        std::fprintf(stderr, "zq640ctl: %s\n", TerminalText(summary["error"].toString().toStdString()).c_str());
    return exitCode;
}
