#include "LatencyProbe.h"

#include <algorithm>
#include <cmath>

LatencyProbe::LatencyProbe()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        const auto now = BenchClock::now();
        const double elapsedMs = std::chrono::duration<double, std::milli>(now - m_last).count();
        m_lateness.push_back(std::max(0.0, elapsedMs - kIntervalMs));
        m_last = now;
    });
}

void LatencyProbe::start()
{
    m_last = BenchClock::now();
    m_timer.start();
}

void LatencyProbe::stop()
{
    m_timer.stop();
}

double LatencyProbe::percentileMs(double share) const
{
    if (m_lateness.empty())
        return NAN;
    std::vector<double> sorted = m_lateness;
    std::sort(sorted.begin(), sorted.end());
    const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(share * sorted.size())) - 1);
    return sorted[at];
}
