// Latency figures from samples in microseconds: percentiles, a histogram in
// 1-2-5 µs buckets, the spacing of completions; and the samples of the last
// second, for a view that follows a run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

// Samples from fromUs up to, not including, toUs; the last bucket has no end.
struct LatencyBucket {
    double fromUs = 0;
    double toUs = std::numeric_limits<double>::infinity();
    uint64_t count = 0;
};

struct LatencySummary {
    uint64_t count = 0;
    double minUs = 0;
    double meanUs = 0;
    double p50Us = 0;
    double p90Us = 0;
    double p99Us = 0;
    double p999Us = 0;
    double maxUs = 0;
    // From the first bucket holding a sample to the last, empty ones between
    // included; none without samples.
    std::vector<LatencyBucket> histogram;
};

// The smallest sample that at least `percent` of the samples are at or below
// (nearest rank: no value is made up between two samples). `sorted` ascends;
// 0 when it is empty.
double Percentile(const std::vector<double> &sorted, double percent);

// The bucket edges in µs: 0, 1, 2, 5, 10, 20, 50, ... up to 10 s.
const std::vector<double> &LatencyBucketEdges();

LatencySummary SummarizeLatency(std::vector<double> samplesUs);

// How evenly completions came: the gaps between consecutive times.
struct IntervalSummary {
    uint64_t count = 0;  // gaps
    double meanUs = 0;
    double jitterUs = 0;  // standard deviation of the gaps
    double minUs = 0;
    double maxUs = 0;
};
IntervalSummary SummarizeIntervals(const std::vector<double> &timesUs);

// The polling period an interrupt endpoint declares by bInterval at a speed
// (ZQ645_SPEED_*): 2^(bInterval-1) microframes of 125 µs at high speed and
// above, bInterval frames of 1 ms below. 0 for a value outside the range.
double DeclaredIntervalUs(int32_t speed, uint8_t bInterval);

// The samples of the last second, added on any thread and read on another.
class LatencyWindow {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kSpan{1};
    // Beyond this many in a second the oldest go first: a summary sorts them
    // on the window's thread.
    static constexpr size_t kMaxSamples = 20000;

    void Add(double us, Clock::time_point at = Clock::now());
    LatencySummary Summary(Clock::time_point now = Clock::now());
    void Clear();

private:
    void DropOld(Clock::time_point now);

    std::mutex m_lock;  // guards m_samples
    std::deque<std::pair<Clock::time_point, double>> m_samples;
};

// Round trips of a loopback stream by bytes: the time from a packet's write
// to the read that brings its last byte back, the echo taken to come back in
// order. Bytes read while nothing is on its way (stale ones) are passed over.
class LoopLatency {
public:
    using Clock = LatencyWindow::Clock;

    explicit LoopLatency(LatencyWindow &window) : m_window(window) {}
    // Before the write of `length` bytes.
    void Sent(uint64_t length, Clock::time_point at = Clock::now());
    // After the write, for what did not go out of the last packet sent.
    void Unsent(uint64_t length);
    // The clock is read only when a packet completes: with nothing on its
    // way (an upload alone) a receive costs one atomic load.
    void Received(uint64_t length);
    void Received(uint64_t length, Clock::time_point at);
    void Clear();

private:
    struct Packet {
        uint64_t end;  // stream offset just past its last byte
        Clock::time_point sent;
    };
    LatencyWindow &m_window;
    std::mutex m_lock;  // guards the rest
    std::deque<Packet> m_waiting;
    uint64_t m_sent = 0;
    uint64_t m_received = 0;
    std::atomic<bool> m_onItsWay{false};  // m_sent > m_received, set under the lock

    void Receive(uint64_t length, const Clock::time_point *at);
};
