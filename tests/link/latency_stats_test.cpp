// The latency figures against samples whose answers are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "LatencyStats.h"
#include "zq645.h"

namespace {

using namespace std::chrono_literals;

// The values equal their ranks, so in the cases below an expected percentile is also the rank that
// was picked.
std::vector<double> OneToHundred()
{
    std::vector<double> samples(100);
    std::iota(samples.begin(), samples.end(), 1.0);
    return samples;
}

TEST(LatencyStats, PercentilesTakeTheNearestRank)
{
    const std::vector<double> hundred = OneToHundred();
    // Percentile reads its input as already sorted, so this table has to stay in ascending order.
    const std::vector<double> ten = {1, 1, 2, 3, 3, 4, 5, 5, 6, 9};
    const std::vector<double> one = {42};
    // The rank is the percentage of the sample count, rounded up and at least 1. Of ten samples,
    // 11% gives 1.1 and so rank 2, which is still 1, while 21% gives 2.1 and so rank 3, which is
    // 2. Of a hundred, 1.01% is already rank 2, and 0% is lifted to rank 1.
    const struct {
        const std::vector<double> *sorted;
        double percent;
        double expected;
    } cases[] = {
        {&hundred, 50, 50}, {&hundred, 90, 90}, {&hundred, 99, 99}, {&hundred, 99.9, 100},
        {&hundred, 100, 100}, {&hundred, 0, 1}, {&hundred, 0.5, 1}, {&hundred, 1.01, 2},
        {&ten, 50, 3},      {&ten, 90, 6},      {&ten, 99, 9},      {&ten, 10, 1},
        {&ten, 11, 1},      {&ten, 21, 2},      {&one, 50, 42},     {&one, 99.9, 42},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sorted->size() << " samples, p" << c.percent);
        EXPECT_EQ(Percentile(*c.sorted, c.percent), c.expected);
    }
    EXPECT_EQ(Percentile({}, 50), 0);
}

TEST(LatencyStats, SummaryOfAKnownTable)
{
    // Unsorted on purpose: the summary sorts.
    const LatencySummary s = SummarizeLatency({3, 1, 4, 1, 5, 9, 2, 6, 5, 3});
    EXPECT_EQ(s.count, 10u);
    EXPECT_EQ(s.minUs, 1);
    EXPECT_EQ(s.maxUs, 9);
    // The ten samples add up to 39.
    EXPECT_DOUBLE_EQ(s.meanUs, 3.9);
    EXPECT_EQ(s.p50Us, 3);
    EXPECT_EQ(s.p90Us, 6);
    EXPECT_EQ(s.p99Us, 9);
    EXPECT_EQ(s.p999Us, 9);
    // The lower edge is inside a bucket and the upper one is not: 1 1 fall in the first, 2 3 3 4
    // in the second, 5 5 6 9 in the third.
    const struct {
        double from, to;
        uint64_t count;
    } expected[] = {{1, 2, 2}, {2, 5, 4}, {5, 10, 4}};
    ASSERT_EQ(s.histogram.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.histogram[i].fromUs, expected[i].from);
        EXPECT_EQ(s.histogram[i].toUs, expected[i].to);
        EXPECT_EQ(s.histogram[i].count, expected[i].count);
    }
}

TEST(LatencyStats, HistogramSpansTheFirstToTheLastFilledBucket)
{
    // An edge belongs to the bucket it starts; far beyond the last edge is the open bucket.
    const struct {
        std::vector<double> samples;
        double firstFrom;
        double lastFrom;
        // Empty buckets between the first and the last filled one count too: 5 and 2e7 fill two,
        // but the histogram has 20.
        size_t buckets;
    } cases[] = {
        {{0.5, 150, 150000}, 0, 100000, 17},  // 0 1 2 5 10 20 50 100 ... 100000
        {{10}, 10, 10, 1},
        {{19.99, 20}, 10, 20, 2},
        {{2e7, 5}, 5, 1e7, 20},
        {{-1}, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples.size() << " samples from " << c.samples.front());
        const LatencySummary s = SummarizeLatency(c.samples);
        // An assertion that stops the test, since front() and back() below need a histogram that
        // is not empty.
        ASSERT_EQ(s.histogram.size(), c.buckets);
        EXPECT_EQ(s.histogram.front().fromUs, c.firstFrom);
        EXPECT_EQ(s.histogram.back().fromUs, c.lastFrom);
        EXPECT_GT(s.histogram.front().count, 0u);
        EXPECT_GT(s.histogram.back().count, 0u);
        uint64_t total = 0;
        for (size_t i = 0; i < s.histogram.size(); ++i) {
            total += s.histogram[i].count;
            if (i > 0) {
                EXPECT_EQ(s.histogram[i].fromUs, s.histogram[i - 1].toUs) << "buckets follow each other";
            }
        }
        EXPECT_EQ(total, c.samples.size());
    }
    EXPECT_TRUE(std::isinf(SummarizeLatency({3e7}).histogram.back().toUs));
    const LatencySummary none = SummarizeLatency({});
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(none.histogram.empty());
}

TEST(LatencyStats, IntervalsBetweenCompletions)
{
    // Jitter is the standard deviation over the gaps, divided by their number. Times 0, 100, 300
    // give gaps 100 and 200, mean 150, each 50 away, so jitter 50. In the third case the gaps are
    // 2, 1 and 4 times 500, with variance 14/9 in those units. One completion has no gap, and
    // every figure is 0.
    const struct {
        std::vector<double> times;
        uint64_t gaps;
        double mean, jitter, min, max;
    } cases[] = {
        {{0, 125, 250, 375, 500}, 4, 125, 0, 125, 125},
        {{0, 100, 300}, 2, 150, 50, 100, 200},
        {{1000, 2000, 2500, 4500}, 3, 3500.0 / 3, std::sqrt(14.0 / 9) * 500, 500, 2000},
        {{7}, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.times.size() << " completions");
        const IntervalSummary s = SummarizeIntervals(c.times);
        EXPECT_EQ(s.count, c.gaps);
        EXPECT_NEAR(s.meanUs, c.mean, 1e-9);
        EXPECT_NEAR(s.jitterUs, c.jitter, 1e-9);
        EXPECT_EQ(s.minUs, c.min);
        EXPECT_EQ(s.maxUs, c.max);
    }
}

TEST(LatencyStats, DeclaredIntervalBySpeed)
{
    // At high and super speed the interval is 125 us doubled bInterval - 1 times, so 4 gives 1000;
    // values outside 1..16 give 0. At full and low speed bInterval counts milliseconds, up to 255.
    const struct {
        int32_t speed;
        uint8_t bInterval;
        double us;
    } cases[] = {
        {ZQ645_SPEED_HIGH, 1, 125},         {ZQ645_SPEED_HIGH, 4, 1000},  {ZQ645_SPEED_SUPER, 16, 125 * 32768.0},
        {ZQ645_SPEED_HIGH, 17, 0},          {ZQ645_SPEED_HIGH, 0, 0},     {ZQ645_SPEED_FULL, 10, 10000},
        {ZQ645_SPEED_LOW, 255, 255000},     {ZQ645_SPEED_FULL, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeclaredIntervalUs(c.speed, c.bInterval), c.us) << "speed " << c.speed << ", bInterval "
                                                                  << int(c.bInterval);
}

TEST(LatencyWindow, KeepsTheLastSecondOnly)
{
    // Times are passed in, so the test needs no waiting. At t0 + 1500ms the sample from t0 is too
    // old, and those from 600ms and 900ms remain.
    LatencyWindow window;
    const auto t0 = LatencyWindow::Clock::time_point{} + 100s;
    window.Add(10, t0);
    window.Add(20, t0 + 600ms);
    window.Add(30, t0 + 900ms);
    EXPECT_EQ(window.Summary(t0 + 950ms).count, 3u);
    const LatencySummary later = window.Summary(t0 + 1500ms);
    EXPECT_EQ(later.count, 2u);
    EXPECT_EQ(later.minUs, 20);
    EXPECT_EQ(window.Summary(t0 + 3s).count, 0u);
    // This sample is fresh at the time asked for, so the count of 0 below can come only from
    // Clear.
    window.Add(5, t0 + 3s);
    window.Clear();
    EXPECT_EQ(window.Summary(t0 + 3s).count, 0u);
}

TEST(LoopLatency, EachPacketFromItsWriteToItsLastByteBack)
{
    LatencyWindow window;
    LoopLatency loop(window);
    const auto t0 = LatencyWindow::Clock::time_point{} + 100s;
    loop.Received(7, t0);  // stale: nothing was on its way
    loop.Sent(10, t0);
    loop.Sent(10, t0 + 100us);
    loop.Received(15, t0 + 300us);  // the first packet whole, half the second
    loop.Received(5, t0 + 400us);
    loop.Sent(10, t0 + 500us);
    loop.Unsent(4);  // six bytes went out
    loop.Received(6, t0 + 650us);
    loop.Received(3, t0 + 700us);  // more than was sent: stale, nothing more
    // The latencies are 300 (0 to 300), 300 (100 to 400) and 150 (500 to 650). The third packet
    // completes after six bytes because Unsent shortened it.
    const LatencySummary s = window.Summary(t0 + 800us);
    ASSERT_EQ(s.count, 3u);
    EXPECT_NEAR(s.minUs, 150, 1e-6);
    EXPECT_NEAR(s.p50Us, 300, 1e-6);
    EXPECT_NEAR(s.maxUs, 300, 1e-6);

    loop.Clear();
    loop.Sent(4, t0 + 1ms);
    loop.Received(4, t0 + 1ms + 20us);
    // 20 is below the earlier latencies, so this minimum holds whether or not the window still has
    // them.
    EXPECT_NEAR(window.Summary(t0 + 2ms).minUs, 20, 1e-6);
}

}  // namespace
