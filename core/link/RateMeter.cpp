/*
 * Turns running totals into rates by subtracting one timed sample from another. Sample stamps the
 * totals and appends them to m_recent, whose oldest and newest entries give Now, while m_start and
 * the newest give Average. When a history point is due, Sample stores Now as that point. m_recent
 * holds at least one entry from the constructor on, so the readers take its ends unchecked.
 */
#include "RateMeter.h"

#include <cmath>
#include <cstdio>
#include <string>

using std::chrono::nanoseconds;

RateMeter::RateMeter(Clock clock) : m_clock(std::move(clock)) { Clear(); }

nanoseconds RateMeter::SteadyNow()
{
    return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void RateMeter::Clear() { Restart(Totals{m_clock(), 0, 0}); }

void RateMeter::Restart(const Totals &start)
{
    m_start = start;
    m_recent.assign(1, start);
    m_history.clear();
    m_nextPoint = start.time + kHistoryStep;
}

void RateMeter::Sample(uint64_t packets, uint64_t bytes)
{
    const Totals now{m_clock(), packets, bytes};
    const Totals &last = m_recent.back();
    if (packets < last.packets || bytes < last.bytes) {
        Restart(now);
        return;
    }
    // No time has passed, so there is no rate to take. The totals are running ones, so the next
    // sample still counts these bytes.
    if (now.time <= last.time)
        return;
    // Samples at 0, 0.4, 0.8, 1.2 and 1.5 s leave the one at 0.4 s in front, so the rate then
    // spans 1.1 s.
    m_recent.push_back(now);
    // Keep one sample at or before the start of the window.
    while (m_recent.size() > 2 && m_recent[1].time <= now.time - kWindow)
        m_recent.pop_front();

    // A pause longer than a step leaves no points for it: the rate of that
    // time is only known as a whole.
    if (now.time >= m_nextPoint) {
        m_history.push_back({std::chrono::duration<double>(now.time - m_start.time).count(), Now()});
        // With the next point due at 250 ms and the time at 900 ms, 650 / 250 + 1 gives 3 steps,
        // and the next is due at 1000 ms.
        const auto steps = (now.time - m_nextPoint) / kHistoryStep + 1;
        m_nextPoint += steps * kHistoryStep;
        const double oldest = m_history.back().secondsSinceClear - std::chrono::duration<double>(kHistorySpan).count();
        while (m_history.front().secondsSinceClear < oldest)
            m_history.pop_front();
    }
}

Rates RateMeter::Between(const Totals &from, const Totals &to)
{
    const double seconds = std::chrono::duration<double>(to.time - from.time).count();
    if (seconds <= 0)
        return {};
    return {static_cast<double>(to.bytes - from.bytes) / seconds,
            static_cast<double>(to.packets - from.packets) / seconds};
}

Rates RateMeter::Now() const { return Between(m_recent.front(), m_recent.back()); }

Rates RateMeter::Average() const { return Between(m_start, m_recent.back()); }

double RateMeter::SecondsSinceClear() const
{
    return std::chrono::duration<double>(m_recent.back().time - m_start.time).count();
}

std::string SiText(double value, const char *unit)
{
    static const char *const kPrefixes[] = {"", "k", "M", "G", "T"};
    size_t prefix = 0;
    // 999.5 would print as 1000, four figures, so it becomes 1.00 k. The limits for the decimals
    // below sit just under 100 and 10 for the same reason.
    while (std::fabs(value) >= 999.5 && prefix + 1 < std::size(kPrefixes)) {
        value /= 1000;
        ++prefix;
    }
    char text[64];
    const int decimals = prefix == 0 && value == std::floor(value) ? 0
                         : std::fabs(value) >= 99.95                ? 0
                         : std::fabs(value) >= 9.995                ? 1
                                                                    : 2;
    std::snprintf(text, sizeof text, "%.*f %s%s", decimals, value, kPrefixes[prefix], unit);
    return text;
}
