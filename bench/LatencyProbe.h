// Lateness of a 10 ms timer on the window's thread: how long the window
// keeps a user waiting while it serves the workers.
#pragma once

#include <QObject>
#include <QTimer>

#include <vector>

#include "BenchWindow.h"

class LatencyProbe : public QObject {
public:
    static constexpr int kIntervalMs = 10;

    LatencyProbe();

    void start();
    void stop();
    // Lateness of the given share of the ticks, in ms (0.99: p99).
    double percentileMs(double share) const;
    size_t ticks() const { return m_lateness.size(); }

private:
    QTimer m_timer;
    BenchClock::time_point m_last;
    std::vector<double> m_lateness;
};
