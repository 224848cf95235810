/*
 * Turns finished bench results into a JSON object for programs and into aligned tables for people,
 * reading the results without changing them. Both outputs walk the same cells, latency summary and
 * optional interrupt figures. The mode names, size labels and cell lookup defined here also serve
 * the plot, so a changed label shows in the tables and in the picture.
 */
#include "BenchReport.h"

#include <QJsonArray>

#include <cmath>
#include <string>

// Keys for the JSON output. Programs match on them, so they stay apart from the labels of
// BenchModeName, which may be reworded.
const char *BenchModeKey(BenchMode mode)
{
    switch (mode) {
    case BenchMode::Out:
        return "out";
    case BenchMode::In:
        return "in";
    case BenchMode::Loop:
        return "loop";
    }
    // Reached only by a value outside the three modes.
    return "";
}

// The label is UTF-8, and the plot decodes it as such.
const char *BenchModeName(BenchMode mode)
{
    switch (mode) {
    case BenchMode::Out:
        return "下传";
    case BenchMode::In:
        return "上传";
    case BenchMode::Loop:
        return "回环";
    }
    return "";
}

std::string BenchSizeText(uint32_t bytes)
{
    // A larger unit is used only when it divides evenly, so no label is rounded: 1572864 becomes
    // "1536 KiB" and 1536 becomes "1536 B". Zero falls through to "0 B".
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

// Scans for the first match and gives null for a combination that has no cell, which callers must
// test. The pointer refers into `cells` and holds only while that container is unchanged.
const BenchCell *BenchResults::Find(BenchMode mode, uint32_t size, int depth) const
{
    for (const BenchCell &cell : cells)
        if (cell.mode == mode && cell.size == size && cell.depth == depth)
            return &cell;
    return nullptr;
}

namespace {

QJsonObject LatencyJson(const LatencySummary &latency, uint32_t pingSize)
{
    QJsonArray histogram;
    // JSON cannot express infinity, so an open end is written as null.
    for (const LatencyBucket &bucket : latency.histogram)
        histogram.append(QJsonObject{
            {"from_us", bucket.fromUs},
            // The last bucket has no end.
            {"to_us", std::isinf(bucket.toUs) ? QJsonValue() : QJsonValue(bucket.toUs)},
            {"count", static_cast<qint64>(bucket.count)},
        });
    return QJsonObject{
        {"packet_size", static_cast<qint64>(pingSize)},
        {"count", static_cast<qint64>(latency.count)},
        {"min_us", latency.minUs},
        {"mean_us", latency.meanUs},
        {"p50_us", latency.p50Us},
        {"p90_us", latency.p90Us},
        {"p99_us", latency.p99Us},
        {"p999_us", latency.p999Us},
        {"max_us", latency.maxUs},
        {"histogram", histogram},
    };
}

std::string Figure(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
    return text;
}

}  // namespace

QJsonObject BenchJson(const BenchResults &results)
{
    QJsonArray sizes, depths, cells;
    // QJsonValue has no unsigned constructor, hence the casts to qint64 here and below.
    for (uint32_t size : results.sizes)
        sizes.append(static_cast<qint64>(size));
    for (int depth : results.depths)
        depths.append(depth);
    for (const BenchCell &cell : results.cells)
        cells.append(QJsonObject{
            {"mode", QLatin1String(BenchModeKey(cell.mode))},
            {"size", static_cast<qint64>(cell.size)},
            {"depth", cell.depth},
            {"bytes", static_cast<qint64>(cell.bytes)},
            {"seconds", cell.seconds},
            {"megabytes_per_second", cell.MegabytesPerSecond()},
        });
    QJsonObject object{
        {"max_packet_size", results.maxPacket},
        {"seconds_per_cell", results.cellSeconds},
        {"sizes", sizes},
        {"depths", depths},
        {"throughput", cells},
        {"latency", LatencyJson(results.latency, results.pingSize)},
    };
    // Without interrupt figures the member is left out altogether, so a reader tests for its
    // presence, not for null.
    if (results.interrupt) {
        const BenchInterrupt &pace = *results.interrupt;
        object["interrupt"] = QJsonObject{
            {"b_interval", pace.bInterval},
            {"declared_us", pace.declaredUs},
            {"intervals", static_cast<qint64>(pace.completions.count)},
            {"mean_us", pace.completions.meanUs},
            {"jitter_us", pace.completions.jitterUs},
            {"min_us", pace.completions.minUs},
            {"max_us", pace.completions.maxUs},
        };
    }
    return object;
}

void PrintBenchText(const BenchResults &results, FILE *out)
{
    std::fprintf(out, "吞吐量（MB/s），每行一种传输大小，每列一种在途传输数（最大包 %u 字节，每格 %.2f 秒）\n",
                 unsigned{results.maxPacket}, results.cellSeconds);
    for (BenchMode mode : kBenchModes) {
        std::fprintf(out, "\n%s\n%10s", BenchModeName(mode), "大小\\在途");
        for (int depth : results.depths)
            std::fprintf(out, " %8d", depth);
        std::fputc('\n', out);
        for (uint32_t size : results.sizes) {
            std::fprintf(out, "%10s", BenchSizeText(size).c_str());
            for (int depth : results.depths) {
                // A missing cell prints "-" and so keeps the columns in place. The string made by
                // Figure lives until the whole fprintf call has ended, which keeps its c_str()
                // valid.
                const BenchCell *cell = results.Find(mode, size, depth);
                std::fprintf(out, " %8s", cell ? Figure(cell->MegabytesPerSecond()).c_str() : "-");
            }
            std::fputc('\n', out);
        }
    }
    const LatencySummary &l = results.latency;
    std::fprintf(out, "\n往返时延（一包 %u 字节，%llu 次，微秒）：p50 %s  p90 %s  p99 %s  p99.9 %s  最大 %s  平均 %s\n",
                 results.pingSize, static_cast<unsigned long long>(l.count), Figure(l.p50Us).c_str(),
                 Figure(l.p90Us).c_str(), Figure(l.p99Us).c_str(), Figure(l.p999Us).c_str(), Figure(l.maxUs).c_str(),
                 Figure(l.meanUs).c_str());
    // Starts at 1 because the bars below divide by it.
    uint64_t most = 1;
    for (const LatencyBucket &bucket : l.histogram)
        most = std::max(most, bucket.count);
    for (const LatencyBucket &bucket : l.histogram) {
        const std::string range = std::isinf(bucket.toUs) ? "≥ " + Figure(bucket.fromUs)
                                                          : Figure(bucket.fromUs) + " – " + Figure(bucket.toUs);
        // The fullest bucket gets 40 marks and the others their share, rounded down: with a
        // maximum of 100, a count of 25 draws 10 marks and a count of 2 draws none. The exact
        // count stands beside the bar.
        std::fprintf(out, "  %16s µs %8llu %s\n", range.c_str(), static_cast<unsigned long long>(bucket.count),
                     std::string(static_cast<size_t>(40 * bucket.count / most), '#').c_str());
    }
    if (results.interrupt) {
        const BenchInterrupt &pace = *results.interrupt;
        std::fprintf(out, "\n中断端点完成间隔（bInterval %u，应为 %s 微秒）：平均 %s  抖动 %s  最短 %s  最长 %s（%llu 个间隔）\n",
                     unsigned{pace.bInterval}, Figure(pace.declaredUs).c_str(), Figure(pace.completions.meanUs).c_str(),
                     Figure(pace.completions.jitterUs).c_str(), Figure(pace.completions.minUs).c_str(),
                     Figure(pace.completions.maxUs).c_str(), static_cast<unsigned long long>(pace.completions.count));
    }
}
