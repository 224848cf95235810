#include "LatencyPlot.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBarColor(0x4c, 0x78, 0xa8);

QString EdgeText(double us)
{
    if (std::isinf(us))
        return QStringLiteral("∞");
    if (us >= 1e6)
        return QStringLiteral("%1s").arg(us / 1e6);
    if (us >= 1e3)
        return QStringLiteral("%1ms").arg(us / 1e3);
    return QString::number(us);
}

bool SameBuckets(const std::vector<LatencyBucket> &a, const std::vector<LatencyBucket> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LatencyBucket &x, const LatencyBucket &y) {
        return x.fromUs == y.fromUs && x.count == y.count;
    });
}

}  // namespace

LatencyPlot::LatencyPlot(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("往返时延分布（最近一秒，微秒）"));
}

void LatencyPlot::setHistogram(const std::vector<LatencyBucket> &buckets)
{
    if (SameBuckets(buckets, m_buckets))
        return;
    m_buckets = buckets;
    update();
}

void LatencyPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const QRect area(4, 2, width() - 8, height() - lineHeight - 6);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area);
    if (m_buckets.empty() || area.height() < 10) {
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("（无）"));
        return;
    }
    uint64_t most = 1;
    for (const LatencyBucket &bucket : m_buckets)
        most = std::max(most, bucket.count);
    const double slot = double(area.width()) / double(m_buckets.size());
    double labelledTo = area.left() - 1.0;  // where the last label drawn ends: labels never overlap
    for (size_t i = 0; i < m_buckets.size(); ++i) {
        const LatencyBucket &bucket = m_buckets[i];
        const double h = double(bucket.count) / double(most) * (area.height() - 2);
        const QRectF bar(area.left() + slot * double(i) + slot * 0.15, area.bottom() - h, slot * 0.7, h);
        painter.fillRect(bar, kBarColor);
        const QString edge = EdgeText(bucket.fromUs);
        const double width = metrics.horizontalAdvance(edge);
        const double left = area.left() + slot * double(i) + (slot - width) / 2;
        if (left < labelledTo + 4)
            continue;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRectF(left, area.bottom() + 2, width, lineHeight), Qt::AlignCenter, edge);
        labelledTo = left + width;
    }
}
