// Both rates of one direction over the last minute: bytes per second on the
// left axis, packets per second on the right, seconds before now below.
// Painted by hand: a full minute repainted costs about a quarter of what the
// same two series and three axes cost in a chart view (link_plot_paint_ms in
// bench/LinkFigures.cpp, 0.25 ms against 1.0 ms measured on a scratch build),
// and needs no further library.
#pragma once

#include <QWidget>

#include <deque>

#include "RateMeter.h"

class LinkPlot : public QWidget {
    Q_OBJECT

public:
    explicit LinkPlot(QWidget *parent = nullptr);
    // Repaints only when a point came or went.
    void setHistory(const std::deque<RatePoint> &history);
    const std::deque<RatePoint> &history() const { return m_history; }

    QSize sizeHint() const override { return {360, 150}; }
    QSize minimumSizeHint() const override { return {240, 110}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::deque<RatePoint> m_history;
};

// The smallest of 1, 2, 5 times a power of ten at or above value (1 for 0).
double NiceCeiling(double value);
