#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "TransferCounters.h"

TEST(TransferCounters, SuccessesCountDataFailuresKeepTheLastReason)
{
    TransferCounters counters;
    counters.Record(LinkOutcome::Complete, 64);
    counters.Record(LinkOutcome::Short, 10);
    counters.Record(LinkOutcome::Short, 0);  // a zero-length packet is a packet
    const auto before = std::chrono::system_clock::now();
    counters.Record(LinkOutcome::Stalled, 0);
    counters.Record(LinkOutcome::Other, 0, 5);
    const auto after = std::chrono::system_clock::now();
    // A read later than the failure still tells the failure's time.
    for (int spins = 0; std::chrono::system_clock::now() == after && spins < 1000000; ++spins) {
    }
    const TransferFigures f = counters.Read();
    EXPECT_EQ(f.packets, 3u);
    EXPECT_EQ(f.bytes, 74u);
    EXPECT_EQ(f.outcomes[size_t(LinkOutcome::Complete)], 1u);
    EXPECT_EQ(f.outcomes[size_t(LinkOutcome::Short)], 2u);
    EXPECT_EQ(f.outcomes[size_t(LinkOutcome::Stalled)], 1u);
    EXPECT_EQ(f.outcomes[size_t(LinkOutcome::Other)], 1u);
    ASSERT_TRUE(f.hasFailure);
    EXPECT_EQ(f.lastFailure, LinkOutcome::Other);
    EXPECT_EQ(f.lastSystemCode, 5);
    EXPECT_GE(f.lastFailureTime, before);
    EXPECT_LE(f.lastFailureTime, after);

    counters.Clear();
    const TransferFigures cleared = counters.Read();
    EXPECT_EQ(cleared.packets, 0u);
    EXPECT_EQ(cleared.bytes, 0u);
    EXPECT_EQ(cleared.outcomes[size_t(LinkOutcome::Stalled)], 0u);
    EXPECT_FALSE(cleared.hasFailure);
}

TEST(TransferCounters, ConcurrentRecordsAreAllCounted)
{
    TransferCounters counters;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                counters.Record(i % 100 == 0 ? LinkOutcome::Aborted : LinkOutcome::Complete, 3);
        });
    for (int i = 0; i < 1000; ++i)
        (void)counters.Read();
    for (auto &thread : threads)
        thread.join();
    const TransferFigures f = counters.Read();
    EXPECT_EQ(f.packets, 4u * 9900);
    EXPECT_EQ(f.bytes, 3u * 4 * 9900);
    EXPECT_EQ(f.outcomes[size_t(LinkOutcome::Aborted)], 400u);
}
