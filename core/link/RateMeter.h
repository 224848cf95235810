// Transfer rates of one direction from its running totals: the rate over the
// last second, the average since the last clear, and a history for a plot.
// The owner samples the totals (a timer, a loop); nothing here runs on the
// workers. Not thread-safe: one thread samples and reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct Rates {
    double bytesPerSecond = 0;
    double packetsPerSecond = 0;
};

struct RatePoint {
    double secondsSinceClear = 0;  // when the point was taken
    Rates rates;                   // over the second before it
};

class RateMeter {
public:
    // Monotonic time; the tests pass a clock of their own.
    using Clock = std::function<std::chrono::nanoseconds()>;
    static constexpr std::chrono::seconds kWindow{1};
    static constexpr std::chrono::seconds kHistorySpan{60};
    static constexpr std::chrono::milliseconds kHistoryStep{250};

    explicit RateMeter(Clock clock = SteadyNow);

    // Starts anew from totals of zero now: call it when the totals are zeroed.
    void Clear();
    // Takes running totals. Totals that went down mean they were zeroed
    // without a Clear: the meter starts anew from them.
    void Sample(uint64_t packets, uint64_t bytes);

    Rates Now() const;      // over the last second (less just after a clear)
    Rates Average() const;  // since the clear
    // Oldest first, one point each kHistoryStep, kHistorySpan at most.
    const std::deque<RatePoint> &History() const { return m_history; }
    double SecondsSinceClear() const;

    static std::chrono::nanoseconds SteadyNow();

private:
    struct Totals {
        std::chrono::nanoseconds time{};
        uint64_t packets = 0;
        uint64_t bytes = 0;
    };
    static Rates Between(const Totals &from, const Totals &to);
    void Restart(const Totals &start);

    Clock m_clock;
    Totals m_start;
    std::deque<Totals> m_recent;  // the last second and one sample before it
    std::deque<RatePoint> m_history;
    std::chrono::nanoseconds m_nextPoint{};
};

// "12.3 k" style text with SI prefixes (k, M, G, T) and three significant figures.
std::string SiText(double value, const char *unit);
