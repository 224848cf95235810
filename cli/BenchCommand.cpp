// bench: throughput of a loopback device by transfer size and transfers in
// flight, the round trip of one packet, and an interrupt IN endpoint's pace.
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

#include "BenchFigures.h"
#include "BenchMeasure.h"
#include "BenchPlot.h"
#include "BenchReport.h"
#include "CommandArguments.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "Session.h"
#include "Summary.h"

int RunBench(const CtlOptions &options);

namespace {

constexpr int kDefaultDepths[] = {1, 2, 4, 8, 16, 32, 64};
constexpr double kMaxCellSeconds = 60;
constexpr uint32_t kMaxPings = 1000000;
// The round trips stop after this long, however many were asked for.
constexpr double kPingSeconds = 10;
// Completions of an interrupt IN endpoint: a second of them, at most this many.
constexpr double kPaceSeconds = 1;
constexpr int kPaceDepth = 8;
// Without --timeout a transfer that never ends must not hold the run.
constexpr uint32_t kBenchTimeoutMs = 5000;

constexpr CtlArgument kBenchArguments[] = {kIndexArgument};
constexpr CtlOption kBenchOptions[] = {
    {"out", "下传端点（回环设备把它收到的从 --in 送回）", "EP", CtlOption::Required},
    {"in", "上传端点", "EP", CtlOption::Required},
    {"seconds", "每格测 S 秒（默认 0.1，至多 60）", "S"},
    {"sizes", "每次传输的字节数，逗号分隔（1 到 1048576；默认从最大包起每次乘 4，直到 1 MiB）", "N,..."},
    {"depths", "在途传输数，逗号分隔（1 到 64；默认 1,2,4,8,16,32,64）", "N,..."},
    {"pings", "一包往返测多少次（默认 2000，至多 10 秒）", "N"},
    {"plot", "把吞吐量和往返时延画成 SVG 图，写到这个文件", "FILE"},
};

// A comma-separated list of numbers in [low, high], each once.
bool ReadList(const QString &text, uint64_t low, uint64_t high, std::vector<uint64_t> &values)
{
    for (const QString &item : text.split(QLatin1Char(','))) {
        uint64_t value = 0;
        if (!ReadNumber(item.trimmed(), low, high, value) ||
            std::find(values.begin(), values.end(), value) != values.end())
            return false;
        values.push_back(value);
    }
    return !values.empty();
}

QString CheckBench(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    if (!ReadEndpoint(arguments.Value("out"), options.outEndpoint).isEmpty() ||
        !ReadEndpoint(arguments.Value("in"), options.inEndpoint).isEmpty())
        return QStringLiteral("bench 需要 --out EP 和 --in EP，") + EndpointRange();
    CtlOptions::Bench &bench = options.bench;
    if (arguments.IsSet("seconds")) {
        bool ok = false;
        bench.cellSeconds = arguments.Value("seconds").toDouble(&ok);
        if (!ok || !(bench.cellSeconds >= 0.001 && bench.cellSeconds <= kMaxCellSeconds))
            return QStringLiteral("--seconds 应为 0.001 到 %1 秒").arg(kMaxCellSeconds);
    }
    std::vector<uint64_t> values;
    if (arguments.IsSet("sizes")) {
        if (!ReadList(arguments.Value("sizes"), 1, ZQ645_MAX_TRANSFER, values))
            return QStringLiteral("--sizes 应为逗号分隔、互不相同的 1 到 %1 的字节数").arg(ZQ645_MAX_TRANSFER);
        bench.sizes.assign(values.begin(), values.end());
        std::sort(bench.sizes.begin(), bench.sizes.end());
    }
    values.clear();
    if (arguments.IsSet("depths")) {
        if (!ReadList(arguments.Value("depths"), 1, ZQ645_MAX_IN_FLIGHT, values))
            return QStringLiteral("--depths 应为逗号分隔、互不相同的 1 到 %1 的数").arg(ZQ645_MAX_IN_FLIGHT);
        bench.depths.assign(values.begin(), values.end());
        std::sort(bench.depths.begin(), bench.depths.end());
    }
    uint64_t n = 0;
    if (arguments.IsSet("pings")) {
        if (!ReadOptionNumber(arguments, "pings", 1, kMaxPings, n))
            return QStringLiteral("--pings 应为 1 到 %1").arg(kMaxPings);
        bench.pings = static_cast<uint32_t>(n);
    }
    bench.plotPath = OptionBytes(arguments, "plot");
    if (arguments.IsSet("plot") && bench.plotPath.empty())
        return QStringLiteral("--plot 需要文件名");
    options.ownTimeLimit = true;
    return {};
}

}  // namespace

extern const CtlCommand kBenchCommand = {
    .name = "bench",
    .summary = "测回环设备的吞吐量（按传输大小与在途数）和一包往返时延",
    .arguments = kBenchArguments,
    .options = kBenchOptions,
    .check = CheckBench,
    .run = RunBench,
};

namespace {

// From the max packet size, four times larger each step, and 1 MiB last.
std::vector<uint32_t> DefaultSizes(uint32_t maxPacket)
{
    std::vector<uint32_t> sizes;
    for (uint64_t size = std::max<uint32_t>(maxPacket, 1); size < ZQ645_MAX_TRANSFER; size *= 4)
        sizes.push_back(static_cast<uint32_t>(size));
    sizes.push_back(ZQ645_MAX_TRANSFER);
    return sizes;
}

const ZQ645_ENDPOINT_INFO *FindEndpoint(const std::vector<ZQ645_ENDPOINT_INFO> &endpoints, int address)
{
    for (const ZQ645_ENDPOINT_INFO &endpoint : endpoints)
        if (endpoint.address == address)
            return &endpoint;
    return nullptr;
}

void Measure(Session &session, const ZQ645_ENDPOINT_INFO &in, int32_t speed, BenchResults &results, bool &pinged)
{
    const CtlOptions::Bench &bench = session.options.bench;
    for (BenchMode mode : kBenchModes)
        for (uint32_t size : results.sizes)
            for (int depth : results.depths) {
                BenchCell cell{mode, size, depth};
                if (!MeasureCell(session, cell, bench.cellSeconds))
                    return;
                results.cells.push_back(cell);
            }
    std::vector<double> samples;
    pinged = MeasurePings(session, results.pingSize, bench.pings, kPingSeconds, samples);
    results.latency = SummarizeLatency(std::move(samples));
    if (!pinged || in.type != ZQ645_TYPE_INTERRUPT)
        return;
    BenchCell cell{BenchMode::Loop, results.pingSize, kPaceDepth};
    std::vector<double> completions;
    if (!MeasureCell(session, cell, kPaceSeconds, &completions))
        return;
    results.interrupt = BenchInterrupt{DeclaredIntervalUs(speed, in.interval), in.interval,
                                       SummarizeIntervals(completions)};
}

}  // namespace

int RunBench(const CtlOptions &options)
{
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "bench", code, session.Error());
    std::vector<ZQ645_ENDPOINT_INFO> endpoints(ZQ645_MAX_INTERFACE_ENDPOINTS);
    const int32_t count = ZQ645GetEndpoints(options.index, endpoints.data(), static_cast<int32_t>(endpoints.size()));
    endpoints.resize(static_cast<size_t>(std::clamp<int32_t>(count, 0, ZQ645_MAX_INTERFACE_ENDPOINTS)));
    const ZQ645_ENDPOINT_INFO *in = FindEndpoint(endpoints, options.inEndpoint | ZQ645_ENDPOINT_IN);
    if (!FindEndpoint(endpoints, options.outEndpoint) || !in || in->max_packet_size == 0)
        return FinishEarly(options, "bench", kExitUsage,
                           "设备没有下传端点 " + std::to_string(options.outEndpoint) + " 或上传端点 " +
                               std::to_string(options.inEndpoint));
    ZQ645_DEVICE_INFO info{};
    ZQ645GetDeviceInfo(options.index, &info);
    if (options.timeoutMs == 0)
        ZQ645SetTransferTimeout(session.Channel(), kBenchTimeoutMs);

    BenchResults results;
    results.maxPacket = in->max_packet_size;
    results.pingSize = in->max_packet_size;
    results.cellSeconds = options.bench.cellSeconds;
    results.sizes = options.bench.sizes.empty() ? DefaultSizes(in->max_packet_size) : options.bench.sizes;
    results.depths = options.bench.depths.empty() ? std::vector<int>(std::begin(kDefaultDepths), std::end(kDefaultDepths))
                                                  : options.bench.depths;
    const ZQ645_ENDPOINT_INFO inEndpoint = *in;
    bool pinged = false;
    session.control.RunLoops({[&] { Measure(session, inEndpoint, info.speed, results, pinged); }},
                             [&session](bool last) { session.Tick(last); });

    std::string error;
    if (!options.bench.plotPath.empty() && !WriteBenchPlot(results, options.bench.plotPath, error))
        session.Fail("无法写图 " + options.bench.plotPath + "：" + error);
    if (!options.json) {
        PrintBenchText(results, stdout);
        std::fflush(stdout);
    }
    const QJsonObject figures = BenchJson(results);
    RunResults run;
    run.figures = &figures;
    // A table cut short by a signal or a failure is no benchmark.
    run.stepsPlanned = std::size(kBenchModes) * results.sizes.size() * results.depths.size() + 1 +
                       (inEndpoint.type == ZQ645_TYPE_INTERRUPT ? 1 : 0);
    run.stepsDone = results.cells.size() + (pinged ? 1 : 0) + (results.interrupt ? 1 : 0);
    for (const BenchCell &cell : results.cells)
        run.bytesChecked += cell.bytes;
    return FinishRun(session, "bench", run);
}
