/*
 * Draws the bench results as one SVG picture of fixed size. WriteBenchPlot opens the file and
 * hands it to the Svg helper, whose constructor starts the root element; the panels, the legend
 * and the histogram then append their shapes, and End closes the root. Shapes written later are
 * painted over earlier ones, so backgrounds and grid lines come before the data. One throughput
 * maximum over all cells is passed to each panel, so that heights can be compared between them.
 */
#include "BenchPlot.h"

#include <QFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// Layout in SVG units. A panel starts every 290 + 40 = 330 units, so three stand at 70, 400 and
// 730, and the third ends at 1020, the full width. Widening a panel or the gap needs a larger
// kWidth too.
constexpr double kWidth = 1020;
constexpr double kHeight = 820;
constexpr double kPanelWidth = 290;
constexpr double kPanelHeight = 250;
constexpr double kPanelTop = 80;
constexpr double kPanelLeft = 70;
constexpr double kPanelGap = 40;
constexpr double kHistogramTop = 470;
constexpr double kHistogramHeight = 250;
const char *const kColors[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2",
                               "#7f7f7f", "#bcbd22", "#17becf"};

// Coordinates with one decimal. QString::number ignores the locale, so the decimal sign is a
// point, as SVG requires.
QString Number(double value)
{
    return QString::number(value, 'f', 1);
}

// A round step for an axis from 0 to `top` in about five steps.
double AxisStep(double top)
{
    // `top` must be above zero, as its logarithm is taken; the callers start their maximum at 1.
    // For 37, raw is 7.4 and power 1, so the steps 1, 2 and 5 are too small and 10 is returned.
    // For 420, raw is 84, power 10 and the step 100.
    const double raw = top / 5;
    const double power = std::pow(10, std::floor(std::log10(raw)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= raw)
            return step * power;
    // Reached only if rounding in the logarithm leaves even ten times the power below raw.
    return 10 * power;
}

// Three significant digits below 1000, six from there on: with three, the 'g' format would write
// 1234 as 1.23e+03.
QString FigureText(double value)
{
    return QString::number(value, 'g', value >= 1000 ? 6 : 3);
}

// A thin layer over the XML writer. Drawing calls are valid only between the constructor, which
// opens the root element, and End, which closes it.
class Svg {
public:
    // The writer keeps the pointer and does not own the device, which must be open already and
    // outlive this object.
    explicit Svg(QIODevice *device) : m_xml(device)
    {
        m_xml.setAutoFormatting(true);
        m_xml.writeStartDocument();
        m_xml.writeStartElement("svg");
        m_xml.writeDefaultNamespace("http://www.w3.org/2000/svg");
        m_xml.writeAttribute("width", Number(kWidth));
        m_xml.writeAttribute("height", Number(kHeight));
        // The same numbers as width and height, so one unit is one pixel at natural size and the
        // picture scales as a whole.
        m_xml.writeAttribute("viewBox", "0 0 " + Number(kWidth) + " " + Number(kHeight));
        m_xml.writeAttribute("font-family", "Noto Sans CJK SC, WenQuanYi Micro Hei, sans-serif");
        Rect(0, 0, kWidth, kHeight, "#ffffff", "none");
    }
    void End()
    {
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
    }
    bool Failed() const { return m_xml.hasError(); }

    // `y` is the baseline of the text, not its middle; callers add about 4 to centre a small label
    // on a line.
    void Text(double x, double y, const QString &text, double size = 12, const char *anchor = "start",
              const char *weight = "normal", double rotate = 0)
    {
        m_xml.writeStartElement("text");
        m_xml.writeAttribute("x", Number(x));
        m_xml.writeAttribute("y", Number(y));
        m_xml.writeAttribute("font-size", Number(size));
        m_xml.writeAttribute("text-anchor", anchor);
        m_xml.writeAttribute("font-weight", weight);
        // The rotation needs the text's own point as its centre; without it the text would swing
        // around the picture's corner.
        if (rotate != 0)
            m_xml.writeAttribute("transform", "rotate(" + Number(rotate) + " " + Number(x) + " " + Number(y) + ")");
        m_xml.writeCharacters(text);
        m_xml.writeEndElement();
    }
    void Line(double x1, double y1, double x2, double y2, const char *stroke, double width = 1)
    {
        // An empty element takes the attributes that follow and closes itself. A writeEndElement
        // here would close the root instead.
        m_xml.writeEmptyElement("line");
        m_xml.writeAttribute("x1", Number(x1));
        m_xml.writeAttribute("y1", Number(y1));
        m_xml.writeAttribute("x2", Number(x2));
        m_xml.writeAttribute("y2", Number(y2));
        m_xml.writeAttribute("stroke", stroke);
        m_xml.writeAttribute("stroke-width", Number(width));
    }
    void Rect(double x, double y, double w, double h, const char *fill, const char *stroke)
    {
        m_xml.writeEmptyElement("rect");
        m_xml.writeAttribute("x", Number(x));
        m_xml.writeAttribute("y", Number(y));
        m_xml.writeAttribute("width", Number(w));
        m_xml.writeAttribute("height", Number(h));
        m_xml.writeAttribute("fill", fill);
        m_xml.writeAttribute("stroke", stroke);
    }
    void Polyline(const QString &points, const char *stroke)
    {
        m_xml.writeEmptyElement("polyline");
        m_xml.writeAttribute("points", points);
        // SVG fills a polyline with black unless told otherwise.
        m_xml.writeAttribute("fill", "none");
        m_xml.writeAttribute("stroke", stroke);
        m_xml.writeAttribute("stroke-width", "2");
    }
    void Dot(double x, double y, const char *fill, const QString &title)
    {
        // A start element, unlike the other shapes without text, because the title is its child.
        m_xml.writeStartElement("circle");
        m_xml.writeAttribute("cx", Number(x));
        m_xml.writeAttribute("cy", Number(y));
        m_xml.writeAttribute("r", "3");
        m_xml.writeAttribute("fill", fill);
        // The figure itself, for a viewer that shows titles and for tools.
        m_xml.writeTextElement("title", title);
        m_xml.writeEndElement();
    }

private:
    QXmlStreamWriter m_xml;
};

void ThroughputPanel(Svg &svg, const BenchResults &results, BenchMode mode, double left, double top, double yTop)
{
    const double step = AxisStep(yTop);
    // Rounds the top up to a whole step so that the highest grid line is the frame's edge: 37 with
    // step 10 becomes 40.
    yTop = std::ceil(yTop / step) * step;
    svg.Rect(left, top, kPanelWidth, kPanelHeight, "#fafafa", "#999999");
    svg.Text(left + kPanelWidth / 2, top - 10, QString::fromUtf8(BenchModeName(mode)), 15, "middle", "bold");
    // SVG's y grows downwards, so zero lies on the bottom edge. With top 80 and yTop 40, the value
    // 10 lands at 80 + 250 - 62.5 = 267.5.
    auto y = [&](double value) { return top + kPanelHeight - value / yTop * kPanelHeight; };
    // Half a step of slack keeps the last tick when the repeated addition ends slightly above
    // yTop.
    for (double tick = 0; tick <= yTop + step / 2; tick += step) {
        svg.Line(left, y(tick), left + kPanelWidth, y(tick), "#e0e0e0");
        svg.Text(left - 6, y(tick) + 4, FigureText(tick), 11, "end");
    }
    const size_t n = results.sizes.size();
    // Sizes are spaced evenly by index, not by value, with 5% margins: three sizes stand 14.5, 145
    // and 275.5 units from the left. A single size is centred, which also avoids dividing by zero.
    auto x = [&](size_t i) { return left + (n > 1 ? kPanelWidth * (0.05 + 0.9 * double(i) / double(n - 1)) : kPanelWidth / 2); };
    for (size_t i = 0; i < n; ++i)
        svg.Text(x(i), top + kPanelHeight + 16, QString::fromStdString(BenchSizeText(results.sizes[i])), 10, "middle",
                 "normal");
    svg.Text(left + kPanelWidth / 2, top + kPanelHeight + 34, QString::fromUtf8("每次传输的大小"), 12, "middle");
    for (size_t d = 0; d < results.depths.size(); ++d) {
        // Chosen by the depth's index, and the legend in WriteBenchPlot must use the same formula.
        // Colours repeat after ten depths.
        const char *color = kColors[d % std::size(kColors)];
        QString points;
        for (size_t i = 0; i < n; ++i) {
            const BenchCell *cell = results.Find(mode, results.sizes[i], results.depths[d]);
            // A combination without a cell gets no dot, and the line joins its neighbours
            // directly.
            if (!cell)
                continue;
            const double value = cell->MegabytesPerSecond();
            points += Number(x(i)) + "," + Number(y(value)) + " ";
            svg.Dot(x(i), y(value), color,
                    QString::fromUtf8("%1，%2，在途 %3：%4 MB/s")
                        .arg(QString::fromUtf8(BenchModeName(mode)), QString::fromStdString(BenchSizeText(cell->size)))
                        .arg(cell->depth)
                        .arg(FigureText(value)));
        }
        svg.Polyline(points.trimmed(), color);
    }
}

void Histogram(Svg &svg, const BenchResults &results)
{
    const LatencySummary &l = results.latency;
    const double left = kPanelLeft;
    const double width = kWidth - kPanelLeft - 40;
    const double top = kHistogramTop;
    svg.Text(kWidth / 2, top - 30,
             QString::fromUtf8("一包往返时延（%1 字节，%2 次）：p50 %3 µs，p90 %4 µs，p99 %5 µs，p99.9 %6 µs，最大 %7 µs")
                 .arg(results.pingSize)
                 .arg(l.count)
                 .arg(FigureText(l.p50Us), FigureText(l.p90Us), FigureText(l.p99Us), FigureText(l.p999Us),
                      FigureText(l.maxUs)),
             15, "middle", "bold");
    svg.Rect(left, top, width, kHistogramHeight, "#fafafa", "#999999");
    svg.Text(left - 50, top + kHistogramHeight / 2, QString::fromUtf8("次数"), 12, "middle", "normal", -90);
    svg.Text(left + width / 2, top + kHistogramHeight + 44, QString::fromUtf8("往返时延（微秒）"), 12, "middle");
    // Without buckets there is no slot width to compute, so a note takes the place of the bars.
    if (l.histogram.empty()) {
        svg.Text(left + width / 2, top + kHistogramHeight / 2, QString::fromUtf8("没有测到往返"), 14, "middle");
        return;
    }
    // Starts at 1 so that buckets that are all empty still give a positive scale.
    uint64_t most = 1;
    for (const LatencyBucket &bucket : l.histogram)
        most = std::max(most, bucket.count);
    const double yTop = std::ceil(double(most) / AxisStep(double(most))) * AxisStep(double(most));
    for (double tick = 0; tick <= yTop + 0.5; tick += AxisStep(double(most))) {
        const double y = top + kHistogramHeight - tick / yTop * kHistogramHeight;
        svg.Line(left, y, left + width, y, "#e0e0e0");
        svg.Text(left - 6, y + 4, FigureText(tick), 11, "end");
    }
    // Buckets get equal widths whatever range they cover, so a bar's height carries the count and
    // its area means nothing. Ten buckets across 910 units give slots of 91 and bars of 72.8.
    const double slot = width / double(l.histogram.size());
    for (size_t i = 0; i < l.histogram.size(); ++i) {
        const LatencyBucket &bucket = l.histogram[i];
        const double h = double(bucket.count) / yTop * kHistogramHeight;
        const double x = left + slot * double(i);
        svg.Rect(x + slot * 0.1, top + kHistogramHeight - h, slot * 0.8, h, "#4c78a8", "none");
        if (bucket.count > 0)
            svg.Text(x + slot / 2, top + kHistogramHeight - h - 4, QString::number(bucket.count), 10, "middle");
        const QString range = std::isinf(bucket.toUs)
                                  ? QString::fromUtf8("≥%1").arg(FigureText(bucket.fromUs))
                                  : QString::fromUtf8("%1–%2").arg(FigureText(bucket.fromUs), FigureText(bucket.toUs));
        svg.Text(x + slot / 2, top + kHistogramHeight + 16, range, 10, "middle");
    }
}

}  // namespace

bool WriteBenchPlot(const BenchResults &results, const std::string &path, std::string &error)
{
    QFile file(QString::fromLocal8Bit(path.c_str()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString().toStdString();
        return false;
    }
    Svg svg(&file);
    svg.Text(kWidth / 2, 28,
             QString::fromUtf8("吞吐量（MB/s）：每条线一种在途传输数，最大包 %1 字节").arg(results.maxPacket), 17,
             "middle", "bold");
    // The floor of 1 keeps AxisStep's logarithm defined when no cell was measured or all are zero.
    double yTop = 1;
    for (const BenchCell &cell : results.cells)
        yTop = std::max(yTop, cell.MegabytesPerSecond());
    double left = kPanelLeft;
    for (BenchMode mode : kBenchModes) {
        ThroughputPanel(svg, results, mode, left, kPanelTop, yTop);
        left += kPanelWidth + kPanelGap;
    }
    svg.Text(kPanelLeft - 50, kPanelTop + kPanelHeight / 2, "MB/s", 12, "middle", "normal", -90);
    // The legend: one colour per depth.
    double x = kPanelLeft;
    // 80 + 250 + 60 = 390, between the panels' axis titles and the histogram's heading at 440.
    const double y = kPanelTop + kPanelHeight + 60;
    svg.Text(x, y + 4, QString::fromUtf8("在途传输数："), 12);
    x += 80;
    for (size_t d = 0; d < results.depths.size(); ++d) {
        const char *color = kColors[d % std::size(kColors)];
        svg.Line(x, y, x + 24, y, color, 3);
        svg.Text(x + 30, y + 4, QString::number(results.depths[d]), 12);
        x += 70;
    }
    Histogram(svg, results);
    svg.End();
    // The file buffers its writes, so a full disk may show only at the flush. Checking it here
    // keeps such a run from being reported as a success.
    if (svg.Failed() || !file.flush()) {
        error = file.errorString().toStdString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}
