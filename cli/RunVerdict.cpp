/*
 * Turns the figures of a finished run into pass or fail, and reads the rates such limits are
 * written in. JudgeRun first asks whether the run's end condition was met, then compares each
 * limit that was set with its figure, and last folds both together with the failure flags into an
 * exit code. Nothing here keeps state, so the verdict depends on the options and figures alone.
 */
#include "RunVerdict.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ExitCode.h"
#include "RateMeter.h"

namespace {

std::string Count(uint64_t n)
{
    return std::to_string(n);
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Why a run with an end condition did not reach it; empty when it did or had none.
std::string Incomplete(const CtlOptions &options, const RunFigures &figures)
{
    // Completing its steps does not settle a stepped run: it must also have verified some bytes,
    // and then still passes through the count and time checks below.
    if (figures.stepped) {
        if (figures.stepsDone < figures.stepsPlanned)
            return "未完成：计划 " + Count(figures.stepsPlanned) + " 步，完成 " + Count(figures.stepsDone) + " 步（" +
                   (figures.interrupted ? "被信号中断" : "因失败结束") + "）";
        if (figures.bytesVerified == 0)
            return "未完成：没有核对到任何数据";
    }
    const bool counted = options.count > 0;
    const bool timed = options.seconds > 0;
    if (!counted && !timed)
        return {};
    // With both limits set, reaching either is enough: 100 packets done of 100 asked is complete
    // even at 2 of 10 seconds.
    if ((counted && figures.done >= options.count) || (timed && figures.seconds >= options.seconds))
        return {};
    const std::string how = figures.interrupted ? "被信号中断" : "因失败结束";
    if (counted)
        return "未完成：要求 " + Count(options.count) + " 包，完成 " + Count(figures.done) + " 包（" + how + "）";
    return "未完成：要求运行 " + Seconds(options.seconds) + " 秒，" + Seconds(figures.seconds) + " 秒时" + how;
}

// Exact as well: 29.96 MB/s and 30 MB/s look alike with three digits.
std::string Rate(double bytesPerSecond)
{
    char exact[48];
    std::snprintf(exact, sizeof exact, "（%.0f B/s）", bytesPerSecond);
    return SiText(bytesPerSecond, "B/s") + exact;
}

}  // namespace

// The pointer is into this verdict's own vector, so it holds only while the verdict lives and its
// thresholds stay unchanged.
const ThresholdResult *RunVerdict::FailedThreshold() const
{
    for (const ThresholdResult &threshold : thresholds)
        if (!threshold.ok)
            return &threshold;
    return nullptr;
}

RunVerdict JudgeRun(const CtlOptions &options, const RunFigures &figures)
{
    RunVerdict verdict;
    verdict.incompleteText = Incomplete(options, figures);
    verdict.incomplete = !verdict.incompleteText.empty();
    if (options.minRate)
        for (const RunFigures::Way *way : {&figures.out, &figures.in}) {
            // An unused direction has a rate of 0 and would fail any minimum.
            if (!way->used)
                continue;
            const bool ok = way->bytesPerSecond >= *options.minRate;
            verdict.thresholds.push_back(
                {"min_rate", way->key, *options.minRate, way->bytesPerSecond, ok,
                 std::string(ok ? "达到" : "低于") + " --min-rate：" + (way == &figures.out ? "下传" : "上传") +
                     "平均 " + Rate(way->bytesPerSecond) + "，要求至少 " + Rate(*options.minRate)});
        }
    if (options.maxErrors) {
        const bool ok = figures.errors <= *options.maxErrors;
        verdict.thresholds.push_back({"max_errors", nullptr, double(*options.maxErrors), double(figures.errors), ok,
                                      std::string(ok ? "未超过" : "超过") + " --max-errors：错误 " +
                                          Count(figures.errors) + " 次，至多 " + Count(*options.maxErrors) + " 次"});
    }
    if (options.maxLost) {
        const uint64_t lost = figures.lost.value_or(0);
        // A run with no loss count fails this limit whatever its value; the 0 above only fills the
        // figure.
        const bool ok = figures.lost && lost <= *options.maxLost;
        verdict.thresholds.push_back({"max_lost", nullptr, double(*options.maxLost), double(lost), ok,
                                      std::string(ok ? "未超过" : "超过") + " --max-lost：丢失 " + Count(lost) +
                                          " 包，至多 " + Count(*options.maxLost) + " 包"});
    }
    // A signal alone does not fail a run: one without a count or time limit can be interrupted and
    // still pass.
    const bool passed =
        !figures.failed && figures.loopbackOk && !verdict.incomplete && verdict.FailedThreshold() == nullptr;
    verdict.exitCode = passed ? kExitOk : kExitFailure;
    return verdict;
}

bool ReadRate(const std::string &text, double &bytesPerSecond)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // What strtod left over is the suffix: "1.5G" gives 1.5 and "G", so 1.5e9.
    const std::string suffix(end);
    if (suffix == "k" || suffix == "K")
        value *= 1e3;
    else if (suffix == "M")
        value *= 1e6;
    else if (suffix == "G")
        value *= 1e9;
    else if (!suffix.empty())
        return false;
    // Tested after scaling, so a product that overflows to infinity is refused too. Writing
    // !(value > 0) also catches NaN, and the caller's rate is untouched on failure.
    if (!std::isfinite(value) || !(value > 0) || end == text.c_str())
        return false;
    bytesPerSecond = value;
    return true;
}
