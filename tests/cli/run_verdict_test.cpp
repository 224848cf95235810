// The run's verdict from its figures: cut short of its end condition, and
// each threshold on either side of its figure.
#include <gtest/gtest.h>

#include <string>

#include "RunVerdict.h"

namespace {

RunFigures Figures()
{
    RunFigures figures;
    figures.seconds = 2;
    figures.out.used = figures.in.used = true;
    figures.out.bytesPerSecond = 30e6;
    figures.in.bytesPerSecond = 40e6;
    return figures;
}

TEST(RunVerdict, ARunOfStepsPassesOnlyWhenEveryStepRanAndVerifiedSomething)
{
    const struct Case {
        const char *what;
        uint64_t planned, done, bytes;
        bool interrupted;
        const char *text;
    } cases[] = {
        {"every step, bytes verified", 67, 67, 103434, false, ""},
        {"a signal after every step", 67, 67, 103434, true, ""},
        {"a signal midway", 67, 12, 6000, true, "未完成：计划 67 步，完成 12 步（被信号中断）"},
        {"a signal before the first step", 67, 0, 0, true, "未完成：计划 67 步，完成 0 步（被信号中断）"},
        {"a failure midway", 67, 40, 6000, false, "未完成：计划 67 步，完成 40 步（因失败结束）"},
        {"every step, nothing verified", 67, 67, 0, false, "未完成：没有核对到任何数据"},
        {"no step planned", 0, 0, 0, false, "未完成：没有核对到任何数据"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunFigures figures = Figures();
        figures.stepped = true;
        figures.stepsPlanned = c.planned;
        figures.stepsDone = c.done;
        figures.bytesVerified = c.bytes;
        figures.interrupted = c.interrupted;
        const RunVerdict verdict = JudgeRun(CtlOptions{}, figures);
        EXPECT_EQ(verdict.incompleteText, c.text);
        EXPECT_EQ(verdict.incomplete, *c.text != 0);
        EXPECT_EQ(verdict.exitCode, *c.text ? 1 : 0);
    }
}

TEST(RunVerdict, ARunCutShortOfItsEndConditionIsIncomplete)
{
    struct Case {
        const char *what;
        uint64_t count;
        double seconds;
        uint64_t done;
        double ran;
        bool interrupted;
        bool incomplete;
        const char *text;
    };
    const Case cases[] = {
        {"count reached", 5, 0, 5, 1, false, false, ""},
        {"count reached, then a signal", 5, 0, 5, 1, true, false, ""},
        {"a signal before the count", 5, 0, 0, 3, true, true, "未完成：要求 5 包，完成 0 包（被信号中断）"},
        {"a failure before the count", 5, 0, 4, 1, false, true, "未完成：要求 5 包，完成 4 包（因失败结束）"},
        {"time reached", 0, 2, 0, 2.001, false, false, ""},
        {"a signal before the time", 0, 2, 10, 1.5, true, true, "未完成：要求运行 2.000 秒，1.500 秒时被信号中断"},
        {"either end reached: the count", 5, 60, 5, 1, false, false, ""},
        {"either end reached: the time", 500, 2, 7, 2, true, false, ""},
        {"no end condition, a signal", 0, 0, 0, 3, true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CtlOptions options;
        options.count = c.count;
        options.seconds = c.seconds;
        RunFigures figures = Figures();
        figures.done = c.done;
        figures.seconds = c.ran;
        figures.interrupted = c.interrupted;
        figures.failed = !c.interrupted && c.incomplete;
        const RunVerdict verdict = JudgeRun(options, figures);
        EXPECT_EQ(verdict.incomplete, c.incomplete);
        EXPECT_EQ(verdict.incompleteText, c.text);
        EXPECT_EQ(verdict.exitCode, c.incomplete ? 1 : 0);
    }
}

TEST(RunVerdict, EachThresholdFailsOnlyPastItsFigure)
{
    struct Case {
        const char *what;
        void (*set)(CtlOptions &);
        bool ok;
        const char *key;
        const char *direction;
        const char *text;
    };
    const Case cases[] = {
        {"rate at the slower direction's figure", [](CtlOptions &o) { o.minRate = 30e6; }, true, "min_rate", "out",
         "达到 --min-rate：下传平均 30.0 MB/s（30000000 B/s），要求至少 30.0 MB/s（30000000 B/s）"},
        {"rate a byte above it", [](CtlOptions &o) { o.minRate = 30e6 + 1; }, false, "min_rate", "out",
         "低于 --min-rate：下传平均 30.0 MB/s（30000000 B/s），要求至少 30.0 MB/s（30000001 B/s）"},
        {"errors at the figure", [](CtlOptions &o) { o.maxErrors = 3; }, true, "max_errors", nullptr,
         "未超过 --max-errors：错误 3 次，至多 3 次"},
        {"errors one below it", [](CtlOptions &o) { o.maxErrors = 2; }, false, "max_errors", nullptr,
         "超过 --max-errors：错误 3 次，至多 2 次"},
        {"none allowed", [](CtlOptions &o) { o.maxErrors = 0; }, false, "max_errors", nullptr,
         "超过 --max-errors：错误 3 次，至多 0 次"},
        {"lost at the figure", [](CtlOptions &o) { o.maxLost = 2; }, true, "max_lost", nullptr,
         "未超过 --max-lost：丢失 2 包，至多 2 包"},
        {"lost one below it", [](CtlOptions &o) { o.maxLost = 1; }, false, "max_lost", nullptr,
         "超过 --max-lost：丢失 2 包，至多 1 包"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CtlOptions options;
        c.set(options);
        RunFigures figures = Figures();
        figures.errors = 3;
        figures.lost = 2;
        const RunVerdict verdict = JudgeRun(options, figures);
        ASSERT_FALSE(verdict.thresholds.empty());
        const ThresholdResult &first = verdict.thresholds.front();
        EXPECT_STREQ(first.key, c.key);
        EXPECT_EQ(first.ok, c.ok);
        EXPECT_EQ(first.text, c.text);
        if (c.direction) {
            EXPECT_STREQ(first.direction, c.direction);
        } else {
            EXPECT_EQ(first.direction, nullptr);
        }
        EXPECT_EQ(verdict.FailedThreshold() == nullptr, c.ok);
        EXPECT_EQ(verdict.exitCode, c.ok ? 0 : 1);
    }
}

TEST(RunVerdict, TheRateIsJudgedForEachDirectionInUse)
{
    CtlOptions options;
    options.minRate = 35e6;
    RunFigures figures = Figures();
    RunVerdict verdict = JudgeRun(options, figures);
    ASSERT_EQ(verdict.thresholds.size(), 2u);
    EXPECT_FALSE(verdict.thresholds[0].ok) << "out runs at 30 MB/s";
    EXPECT_TRUE(verdict.thresholds[1].ok) << "in runs at 40 MB/s";
    EXPECT_STREQ(verdict.FailedThreshold()->direction, "out");

    figures.out.used = false;
    verdict = JudgeRun(options, figures);
    ASSERT_EQ(verdict.thresholds.size(), 1u);
    EXPECT_STREQ(verdict.thresholds[0].direction, "in");
    EXPECT_EQ(verdict.exitCode, 0);
}

TEST(RunVerdict, WithoutALossFigureMaxLostFails)
{
    CtlOptions options;
    options.maxLost = 10;
    const RunVerdict verdict = JudgeRun(options, Figures());
    EXPECT_EQ(verdict.exitCode, 1);
}

TEST(RunVerdict, RatesAreReadWithSiPrefixes)
{
    struct Case {
        const char *text;
        bool ok;
        double rate;
    };
    const Case cases[] = {
        {"30M", true, 30e6}, {"500k", true, 500e3}, {"500K", true, 500e3}, {"1.5G", true, 1.5e9},
        {"1000", true, 1000}, {"0", false, 0},     {"-5M", false, 0},    {"M", false, 0},
        {"30MB", false, 0},   {"", false, 0},      {"inf", false, 0},    {"nan", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        double rate = 0;
        EXPECT_EQ(ReadRate(c.text, rate), c.ok);
        if (c.ok) {
            EXPECT_DOUBLE_EQ(rate, c.rate);
        }
    }
}

}  // namespace
