/*
 * Runs the rule table against one device and turns the results into counts and text. The
 * descriptors are read and laid out first; without a device descriptor the report goes back with
 * no rules in it. Otherwise each rule adds its findings to a result of its own. Counts and texts
 * are worked out from those results on demand, so no stored total has to be kept in step.
 */
#include "DeviceCheck.h"

#include <algorithm>

#include "DeviceDescriptors.h"

bool CheckRuleResult::Failed() const
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const CheckFinding &f) { return f.severity == CheckSeverity::Error; });
}

size_t CheckReport::Errors() const
{
    size_t n = 0;
    for (const CheckRuleResult &r : rules)
        n += size_t(std::count_if(r.findings.begin(), r.findings.end(),
                                  [](const CheckFinding &f) { return f.severity == CheckSeverity::Error; }));
    return n;
}

size_t CheckReport::Warnings() const
{
    size_t n = 0;
    for (const CheckRuleResult &r : rules)
        n += r.findings.size();
    // Whatever is not an error counts as a warning: five findings with two errors give three.
    return n - Errors();
}

std::vector<CheckFinding> CheckReport::Findings() const
{
    std::vector<CheckFinding> all;
    for (const CheckRuleResult &r : rules)
        all.insert(all.end(), r.findings.begin(), r.findings.end());
    return all;
}

CheckReport RunDeviceCheck(int32_t index, ZQ645_HANDLE channel, const CheckSettings &settings)
{
    CheckReport report;
    CheckDevice device;
    device.index = index;
    ZQ645_DEVICE_INFO info{};
    // Without the info, the speed stays at the default CheckDevice gives it.
    if (ZQ645GetDeviceInfo(index, &info))
        device.speed = info.speed;
    report.speed = device.speed;
    BuildDeviceLayout(device.layout, ReadDeviceDescriptors(index, true));
    report.deviceRead = device.layout.device != nullptr;
    if (!report.deviceRead)
        return report;
    device.channel = channel;
    device.requestTimeoutMs = settings.requestTimeoutMs;
    device.transferTimeoutMs = settings.transferTimeoutMs;
    for (const CheckRule &rule : CheckRules()) {
        CheckRuleResult result;
        result.rule = &rule;
        // A request rule without a channel is still recorded, with no findings, so the summary can
        // count it as not run.
        result.ran = !rule.requests || channel != INVALID_CHANNEL;
        if (result.ran) {
            CheckFindings findings(rule, result.findings);
            rule.check(device, findings);
        }
        report.rules.push_back(std::move(result));
    }
    return report;
}

const char *CheckSeverityKey(CheckSeverity severity)
{
    return severity == CheckSeverity::Error ? "error" : "warning";
}

const char *CheckSeverityText(CheckSeverity severity)
{
    return severity == CheckSeverity::Error ? "错误" : "警告";
}

std::string CheckFindingText(const CheckFinding &f)
{
    std::string text = f.rule + " " + CheckSeverityText(f.severity) + "（" + f.clause + "）" + f.where;
    // A negative offset means the finding is not tied to one byte, so none is printed.
    if (f.offset >= 0)
        text += " 偏移 " + std::to_string(f.offset);
    return text + "：" + f.found + "，应为 " + f.expected;
}

std::string CheckSummaryText(const CheckReport &report)
{
    size_t ran = 0, failed = 0;
    for (const CheckRuleResult &r : report.rules) {
        ran += r.ran;
        failed += r.Failed();
    }
    // Rules that did not run have no findings, so failed cannot exceed ran and the subtraction
    // cannot wrap. A rule with only warnings counts as passed. With 20 rules, 12 run and 2 failed,
    // this gives 10 passed and 8 not run.
    return "自检 " + std::to_string(ran) + " 条规则：" + std::to_string(ran - failed) + " 条通过，" +
           std::to_string(failed) + " 条不通过；" + std::to_string(report.Errors()) + " 个错误，" +
           std::to_string(report.Warnings()) + " 个警告" +
           (ran < report.rules.size() ? "（" + std::to_string(report.rules.size() - ran) + " 条请求规则没有运行）" : "");
}

std::string CheckReportText(const CheckReport &report)
{
    std::string text;
    for (const CheckFinding &f : report.Findings())
        text += CheckFindingText(f) + "\n";
    return text + CheckSummaryText(report) + "\n";
}
