// The upload worker's own work a packet, outside the window: the dump line
// (the tool's against one table lookup a byte, with four- and three-byte
// entries) and the view store's append into a full store (time and page
// faults). Medians of a few repeats, printed.
// Usage: packet_work_bench [--quick]
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include "PayloadText.h"
#include "ReceiveViewStore.h"
#include "zq645.h"

namespace {

using Clock = std::chrono::steady_clock;

template <size_t Width>
constexpr std::array<std::array<char, Width>, 256> MakeTable()
{
    std::array<std::array<char, Width>, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i][0] = kHexDigits[i >> 4];
        table[i][1] = kHexDigits[i & 15];
        table[i][2] = ' ';
    }
    return table;
}
constexpr auto kTable4 = MakeTable<4>();
constexpr auto kTable3 = MakeTable<3>();

size_t TableLine4(const uint8_t *bytes, size_t length, char *out)
{
    char *start = out;
    for (size_t i = 0; i < length; ++i, out += 3)
        std::memcpy(out, kTable4[bytes[i]].data(), 4);
    std::memcpy(out, "\r\n", 3);
    return size_t(out + 2 - start);
}

size_t TableLine3(const uint8_t *bytes, size_t length, char *out)
{
    char *start = out;
    for (size_t i = 0; i < length; ++i, out += 3)
        std::memcpy(out, kTable3[bytes[i]].data(), 3);
    std::memcpy(out, "\r\n", 3);
    return size_t(out + 2 - start);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Nanoseconds a line, median of `repeats` runs of `lines` lines.
template <class Format>
double NsPerLine(Format format, const std::vector<uint8_t> &source, size_t length, size_t lines, int repeats)
{
    std::vector<char> line(DumpLineLength(length) + 1);
    std::vector<double> runs;
    size_t sink = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (size_t i = 0; i < lines; ++i)
            sink += format(source.data() + (i & 255), length, line.data()) + size_t(line[i % line.size()]);
        runs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(lines));
    }
    if (sink == 42)
        std::puts("");
    return Median(runs);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const size_t lines = quick ? 2000 : 400000;
    const int repeats = quick ? 1 : 5;
    std::vector<uint8_t> source(ZQ645_MAX_READ + 256);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 2654435761u >> 13);

    std::printf("%-34s %10s %10s\n", "dump line, ns a line", "64 B", "1026 B");
    const struct {
        const char *name;
        size_t (*format)(const uint8_t *, size_t, char *);
    } formats[] = {{"FormatDumpLine (the tool's)", FormatDumpLine},
                   {"table, 4-byte entries", TableLine4},
                   {"table, 3-byte entries", TableLine3}};
    for (const auto &f : formats)
        std::printf("%-34s %10.1f %10.1f\n", f.name, NsPerLine(f.format, source, 64, lines, repeats),
                    NsPerLine(f.format, source, 1026, lines / 8, repeats));

    // The store filling from empty (fresh memory), then at its limit, as a
    // long receive leaves it: each append drops old lines.
    std::printf("\n%-34s %10s %10s %10s %10s\n", "view store, a packet", "fill ns", "faults/MB", "full ns",
                "faults/MB");
    for (const size_t length : {size_t(64), size_t(1026)}) {
        ReceiveViewStore store;
        const size_t limit = quick ? size_t(1) << 20 : size_t(128) << 20;
        store.setRetainedBytesLimit(limit);
        double ns[2], faultsPerMb[2];
        for (int phase = 0; phase < 2; ++phase) {
            const size_t packets = (phase == 0 ? limit : 4 * limit) / length;
            const long faults = MinorFaults();
            const auto start = Clock::now();
            for (size_t i = 0; i < packets; ++i)
                store.appendPacket(source.data() + (i & 255), length);
            ns[phase] = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(packets);
            faultsPerMb[phase] = double(MinorFaults() - faults) / (double(packets * length) / 1e6);
        }
        std::printf("%-32zu B %10.1f %10.2f %10.1f %10.2f\n", length, ns[0], faultsPerMb[0], ns[1], faultsPerMb[1]);
    }
    return 0;
}
