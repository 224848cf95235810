// A small histogram of a loopback's round trips over the last second: a bar
// per 1-2-5 µs bucket that holds any, with its range below. Painted by hand,
// as the rate plot is.
#pragma once

#include <QWidget>

#include <vector>

#include "LatencyStats.h"

class LatencyPlot : public QWidget {
    Q_OBJECT

public:
    explicit LatencyPlot(QWidget *parent = nullptr);
    // Repaints only when the buckets changed.
    void setHistogram(const std::vector<LatencyBucket> &buckets);
    const std::vector<LatencyBucket> &histogram() const { return m_buckets; }

    QSize sizeHint() const override { return {300, 90}; }
    QSize minimumSizeHint() const override { return {200, 80}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<LatencyBucket> m_buckets;
};
