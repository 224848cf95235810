#include <gtest/gtest.h>

#include "RateMeter.h"

using namespace std::chrono_literals;

namespace {

struct ControlledClock {
    std::chrono::nanoseconds now = 1000s;
    RateMeter::Clock clock() { return [this] { return now; }; }
};

// Feeds `bytesPerStep` and one packet every `step` for `span`, sampling each step.
struct Feed {
    ControlledClock &time;
    RateMeter &meter;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    void run(std::chrono::nanoseconds span, std::chrono::nanoseconds step, uint64_t bytesPerStep,
             uint64_t packetsPerStep = 1)
    {
        for (auto end = time.now + span; time.now < end;) {
            time.now += step;
            packets += packetsPerStep;
            bytes += bytesPerStep;
            meter.Sample(packets, bytes);
        }
    }
};

struct RateMeterTest : testing::Test {
    ControlledClock time;
    RateMeter meter{time.clock()};
    Feed feed{time, meter};
};

}  // namespace

TEST_F(RateMeterTest, SteadyRateIsTheRateNowAndTheAverage)
{
    feed.run(3s, 100ms, 1000);
    EXPECT_DOUBLE_EQ(meter.Now().bytesPerSecond, 10000);
    EXPECT_DOUBLE_EQ(meter.Now().packetsPerSecond, 10);
    EXPECT_DOUBLE_EQ(meter.Average().bytesPerSecond, 10000);
    EXPECT_DOUBLE_EQ(meter.SecondsSinceClear(), 3);
}

TEST_F(RateMeterTest, JustAfterAClearTheRateIsOverTheTimeSinceIt)
{
    feed.run(400ms, 100ms, 500);
    EXPECT_DOUBLE_EQ(meter.Now().bytesPerSecond, 5000);
    EXPECT_DOUBLE_EQ(meter.Average().bytesPerSecond, 5000);
}

TEST_F(RateMeterTest, RateNowFollowsTheLastSecondAverageTheWholeRun)
{
    feed.run(2s, 100ms, 1000, 2);  // 10 kB/s, 20 packets/s
    feed.run(2s, 100ms, 0, 0);     // idle
    EXPECT_DOUBLE_EQ(meter.Now().bytesPerSecond, 0);
    EXPECT_DOUBLE_EQ(meter.Average().bytesPerSecond, 5000);
    EXPECT_DOUBLE_EQ(meter.Average().packetsPerSecond, 10);
    feed.run(500ms, 100ms, 4000);  // half of the last second at 40 kB/s
    EXPECT_DOUBLE_EQ(meter.Now().bytesPerSecond, 20000);
}

TEST_F(RateMeterTest, ClearStartsFromZeroTotalsAndEmptiesTheHistory)
{
    feed.run(2s, 100ms, 1000);
    ASSERT_FALSE(meter.History().empty());
    meter.Clear();
    feed.bytes = feed.packets = 0;
    EXPECT_TRUE(meter.History().empty());
    EXPECT_DOUBLE_EQ(meter.Average().bytesPerSecond, 0);
    feed.run(1s, 100ms, 300);
    EXPECT_DOUBLE_EQ(meter.Average().bytesPerSecond, 3000);
}

TEST_F(RateMeterTest, TotalsThatWentDownStartTheMeterAnew)
{
    feed.run(2s, 100ms, 1000);
    feed.bytes = feed.packets = 0;  // zeroed elsewhere, no Clear
    feed.run(1s, 100ms, 200);
    // Counted from the first sample after the drop.
    EXPECT_DOUBLE_EQ(meter.Now().bytesPerSecond, 2000);
    EXPECT_DOUBLE_EQ(meter.SecondsSinceClear(), 0.9);
}

TEST_F(RateMeterTest, HistoryHasAPointEachStepForTheLastMinute)
{
    feed.run(70s, 50ms, 100);
    const auto &history = meter.History();
    ASSERT_FALSE(history.empty());
    EXPECT_DOUBLE_EQ(history.back().secondsSinceClear, 70);
    EXPECT_GE(history.front().secondsSinceClear, 10);
    EXPECT_EQ(history.size(), 60 * 4 + 1);
    EXPECT_DOUBLE_EQ(history.back().rates.bytesPerSecond, 2000);
    for (size_t i = 1; i < history.size(); ++i)
        EXPECT_DOUBLE_EQ(history[i].secondsSinceClear - history[i - 1].secondsSinceClear, 0.25);
}

TEST_F(RateMeterTest, APauseInSamplingLeavesOnePointForIt)
{
    feed.run(1s, 250ms, 100);
    const size_t before = meter.History().size();
    feed.run(5s, 5s, 100);
    EXPECT_EQ(meter.History().size(), before + 1);
    feed.run(500ms, 250ms, 100);
    EXPECT_EQ(meter.History().size(), before + 3);
}

TEST(SiText, PrefixesAndSignificantFigures)
{
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0, "0 B/s"},          {999, "999 B/s"},        {12.5, "12.5 B/s"},      {0.25, "0.25 B/s"},
        {1000, "1.00 kB/s"},   {12345, "12.3 kB/s"},    {999499, "999 kB/s"},    {999500, "1.00 MB/s"},
        {1.5e6, "1.50 MB/s"},  {42.0e9, "42.0 GB/s"},   {3e15, "3000 TB/s"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SiText(c.value, "B/s"), c.text) << c.value;
}
