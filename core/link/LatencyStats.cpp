/*
 * Reduces latency samples and completion times to summary figures, and times the packets of a
 * looped stream by counting bytes. LoopLatency notes the stream offset where a packet ends; once
 * the received total reaches that offset, the time since the write goes to LatencyWindow as a
 * sample. The window holds samples with their times and hands a copy to SummarizeLatency, which
 * sorts it once for both percentiles and histogram. The two classes have a lock each, and a sample
 * passes from one to the other after the first lock is released.
 */
#include "LatencyStats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zq645.h"

double Percentile(const std::vector<double> &sorted, double percent)
{
    if (sorted.empty())
        return 0;
    // The rank counts from 1. With 10 samples, 50 percent gives rank 5 and index 4, and 99 percent
    // gives ceil(9.9) = 10 and index 9, the largest. The clamp lets 0 percent mean the smallest
    // sample instead of index -1.
    const double rank = std::ceil(percent / 100.0 * static_cast<double>(sorted.size()));
    const size_t index = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(sorted.size()))) - 1;
    return sorted[index];
}

const std::vector<double> &LatencyBucketEdges()
{
    // Built on the first call and shared afterwards. The decades run from 1 to 1e6, so the loop
    // ends with 5e6 and the closing 1e7 is added by hand: 23 edges with the 0.
    static const std::vector<double> edges = [] {
        std::vector<double> e{0};
        for (double decade = 1; decade < 1e7; decade *= 10)
            for (double step : {1.0, 2.0, 5.0})
                e.push_back(step * decade);
        e.push_back(1e7);
        return e;
    }();
    return edges;
}

LatencySummary SummarizeLatency(std::vector<double> samplesUs)
{
    LatencySummary summary;
    // Without samples front() and the division for the mean would be invalid; the summary stays
    // all zero with no histogram.
    if (samplesUs.empty())
        return summary;
    std::sort(samplesUs.begin(), samplesUs.end());
    summary.count = samplesUs.size();
    summary.minUs = samplesUs.front();
    summary.maxUs = samplesUs.back();
    summary.meanUs = std::accumulate(samplesUs.begin(), samplesUs.end(), 0.0) / static_cast<double>(samplesUs.size());
    summary.p50Us = Percentile(samplesUs, 50);
    summary.p90Us = Percentile(samplesUs, 90);
    summary.p99Us = Percentile(samplesUs, 99);
    summary.p999Us = Percentile(samplesUs, 99.9);

    const std::vector<double> &edges = LatencyBucketEdges();
    std::vector<LatencyBucket> buckets(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        buckets[i].fromUs = edges[i];
        // The last bucket has no next edge and keeps its default end, infinity.
        if (i + 1 < edges.size())
            buckets[i].toUs = edges[i + 1];
    }
    for (double sample : samplesUs) {
        // The last edge not above the sample; a negative one counts in the first.
        const auto above = std::upper_bound(edges.begin(), edges.end(), sample);
        // A sample on an edge belongs to the bucket that starts there: for 5, upper_bound points
        // at the edge 10 (index 4), so index 3, from 5 to 10, is counted.
        const size_t index = above == edges.begin() ? 0 : static_cast<size_t>(above - edges.begin()) - 1;
        ++buckets[index].count;
    }
    const auto filled = [](const LatencyBucket &b) { return b.count > 0; };
    const auto first = std::find_if(buckets.begin(), buckets.end(), filled);
    // base() of the reverse iterator lies one past the last filled bucket, which is the end
    // assign() needs. There is at least one sample here, so both searches succeed.
    const auto last = std::find_if(buckets.rbegin(), buckets.rend(), filled).base();
    summary.histogram.assign(first, last);
    return summary;
}

IntervalSummary SummarizeIntervals(const std::vector<double> &timesUs)
{
    IntervalSummary summary;
    if (timesUs.size() < 2)
        return summary;
    std::vector<double> gaps(timesUs.size() - 1);
    for (size_t i = 1; i < timesUs.size(); ++i)
        gaps[i - 1] = timesUs[i] - timesUs[i - 1];
    summary.count = gaps.size();
    summary.meanUs = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
    double squares = 0;
    for (double gap : gaps)
        squares += (gap - summary.meanUs) * (gap - summary.meanUs);
    // Divides by the number of gaps, not by one less: gaps of 100 and 300 have mean 200 and jitter
    // 100.
    summary.jitterUs = std::sqrt(squares / static_cast<double>(gaps.size()));
    const auto [low, high] = std::minmax_element(gaps.begin(), gaps.end());
    summary.minUs = *low;
    summary.maxUs = *high;
    return summary;
}

double DeclaredIntervalUs(int32_t speed, uint8_t bInterval)
{
    if (bInterval == 0)
        return 0;
    // At high speed a bInterval of 4 gives 125 * 2^3 = 1000 µs. Below it the same value means 4
    // frames, 4000 µs.
    if (speed >= ZQ645_SPEED_HIGH)
        return bInterval <= 16 ? 125.0 * std::ldexp(1.0, bInterval - 1) : 0;
    return 1000.0 * bInterval;
}

void LatencyWindow::Add(double us, Clock::time_point at)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_samples.emplace_back(at, us);
    // The size grows by one per call, so removing one is enough to keep the limit.
    if (m_samples.size() > kMaxSamples)
        m_samples.pop_front();
    DropOld(at);
}

LatencySummary LatencyWindow::Summary(Clock::time_point now)
{
    std::vector<double> samples;
    {
        // The lock covers just the copying; the sort runs after it, so threads calling Add don't
        // wait for it.
        const std::lock_guard<std::mutex> guard(m_lock);
        DropOld(now);
        samples.reserve(m_samples.size());
        for (const auto &sample : m_samples)
            samples.push_back(sample.second);
    }
    return SummarizeLatency(std::move(samples));
}

void LatencyWindow::Clear()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_samples.clear();
}

void LatencyWindow::DropOld(Clock::time_point now)
{
    // The caller holds m_lock. The search stops at the first sample young enough, so it counts on
    // samples being added in about the order of their times. One exactly kSpan old stays.
    while (!m_samples.empty() && now - m_samples.front().first > kSpan)
        m_samples.pop_front();
}

void LoopLatency::Sent(uint64_t length, Clock::time_point at)
{
    if (length == 0)
        return;
    const std::lock_guard<std::mutex> guard(m_lock);
    // Packets of 100 and then 50 bytes get the ends 100 and 150; Receive compares these with the
    // running total of bytes read.
    m_sent += length;
    m_waiting.push_back({m_sent, at});
    m_onItsWay.store(true, std::memory_order_release);
}

void LoopLatency::Unsent(uint64_t length)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_waiting.empty())
        return;
    // Bytes whose echo has been counted can't be taken back, or m_sent would fall below
    // m_received.
    length = std::min(length, m_sent - m_received);
    m_sent -= length;
    Packet &last = m_waiting.back();
    last.end -= std::min(length, last.end);
    // A packet with nothing left ends where the one before it does, or at what has been received,
    // and would give a false sample. With ends 512 and 1024, Unsent(512) removes the second, while
    // Unsent(12) keeps it with end 1012.
    if (last.end <= m_received || (m_waiting.size() > 1 && last.end <= m_waiting[m_waiting.size() - 2].end))
        m_waiting.pop_back();
    m_onItsWay.store(m_sent > m_received, std::memory_order_release);
}

void LoopLatency::Received(uint64_t length)
{
    if (m_onItsWay.load(std::memory_order_acquire))
        Receive(length, nullptr);
}

void LoopLatency::Received(uint64_t length, Clock::time_point at)
{
    Receive(length, &at);
}

void LoopLatency::Receive(uint64_t length, const Clock::time_point *at)
{
    std::vector<double> samples;
    Clock::time_point now;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        // Stale bytes: nothing sent is on its way.
        length = std::min(length, m_sent - m_received);
        m_received += length;
        // One clock reading serves the packets that this read completes together.
        if (!m_waiting.empty() && m_waiting.front().end <= m_received)
            now = at ? *at : Clock::now();
        while (!m_waiting.empty() && m_waiting.front().end <= m_received) {
            samples.push_back(std::chrono::duration<double, std::micro>(now - m_waiting.front().sent).count());
            m_waiting.pop_front();
        }
        m_onItsWay.store(m_sent > m_received, std::memory_order_release);
    }
    // Done after the block has released m_lock, so the window's lock is not taken inside this one.
    for (double us : samples)
        m_window.Add(us, now);
}

void LoopLatency::Clear()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_waiting.clear();
    m_sent = m_received = 0;
    m_onItsWay.store(false, std::memory_order_release);
}
