#include "LinkPlot.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBytesColor(0x1f, 0x77, 0xb4);
const QColor kPacketsColor(0xd6, 0x5f, 0x00);
constexpr double kSpan = std::chrono::duration<double>(RateMeter::kHistorySpan).count();

}  // namespace

double NiceCeiling(double value)
{
    if (!(value > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value * (1 - 1e-9))
            return step * power;
    return 10 * power;
}

LinkPlot::LinkPlot(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("速率曲线（最近 60 秒）"));
}

void LinkPlot::setHistory(const std::deque<RatePoint> &history)
{
    const bool same = history.size() == m_history.size() &&
                      (history.empty() || history.back().secondsSinceClear == m_history.back().secondsSinceClear);
    if (same)
        return;
    m_history = history;
    update();
}

void LinkPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const int axisWidth = metrics.horizontalAdvance(QStringLiteral("999 k包/s")) + 6;
    const QRect area(axisWidth, lineHeight + 4, width() - 2 * axisWidth, height() - 2 * lineHeight - 10);
    if (area.width() < 20 || area.height() < 20)
        return;

    double bytesMax = 0;
    double packetsMax = 0;
    for (const RatePoint &point : m_history) {
        bytesMax = std::max(bytesMax, point.rates.bytesPerSecond);
        packetsMax = std::max(packetsMax, point.rates.packetsPerSecond);
    }
    bytesMax = NiceCeiling(bytesMax);
    packetsMax = NiceCeiling(packetsMax);

    // Grid, axes and their labels.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area);
    const QColor text = palette().color(QPalette::Text);
    for (int i = 0; i <= 4; ++i) {
        const int y = area.bottom() - i * area.height() / 4;
        if (i > 0 && i < 4) {
            painter.setPen(QPen(palette().color(QPalette::Midlight), 1, Qt::DotLine));
            painter.drawLine(area.left(), y, area.right(), y);
        }
        const QRect left(0, y - lineHeight / 2, axisWidth - 4, lineHeight);
        const QRect right(area.right() + 4, y - lineHeight / 2, axisWidth - 4, lineHeight);
        painter.setPen(kBytesColor);
        painter.drawText(left, Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(SiText(bytesMax * i / 4, "B/s")));
        painter.setPen(kPacketsColor);
        painter.drawText(right, Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(SiText(packetsMax * i / 4, "包/s")));
    }
    painter.setPen(text);
    for (int seconds = 0; seconds <= 60; seconds += 15) {
        const int x = area.right() - static_cast<int>(seconds / kSpan * area.width());
        painter.drawLine(x, area.bottom(), x, area.bottom() + 3);
        const QString label = seconds == 0 ? QStringLiteral("现在") : QStringLiteral("-%1 秒").arg(seconds);
        painter.drawText(QRect(x - 40, area.bottom() + 4, 80, lineHeight), Qt::AlignCenter, label);
    }
    painter.setPen(kBytesColor);
    painter.drawText(QRect(area.left(), 0, area.width() / 2, lineHeight), Qt::AlignLeft, QStringLiteral("— 字节/秒"));
    painter.setPen(kPacketsColor);
    painter.drawText(QRect(area.center().x(), 0, area.width() / 2, lineHeight), Qt::AlignRight,
                     QStringLiteral("— 包/秒"));

    if (m_history.empty())
        return;
    const double now = m_history.back().secondsSinceClear;
    // Polylines of hairlines: wider antialiased lines cost four times more.
    auto curve = [&](auto value, double max) {
        QPolygonF line;
        line.reserve(static_cast<qsizetype>(m_history.size()));
        for (const RatePoint &point : m_history)
            line << QPointF(area.right() - (now - point.secondsSinceClear) / kSpan * area.width(),
                            area.bottom() - value(point.rates) / max * area.height());
        return line;
    };
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(area.adjusted(0, -1, 1, 1));
    painter.setPen(QPen(kPacketsColor, 1));
    painter.drawPolyline(curve([](const Rates &r) { return r.packetsPerSecond; }, packetsMax));
    painter.setPen(QPen(kBytesColor, 1));
    painter.drawPolyline(curve([](const Rates &r) { return r.bytesPerSecond; }, bytesMax));
}
