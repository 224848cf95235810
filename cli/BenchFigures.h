// What zq640ctl bench measured: throughput by transfer size and transfers in
// flight, the round trip of one packet, and an interrupt IN endpoint's pace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LatencyStats.h"

enum class BenchMode { Out, In, Loop };
inline constexpr BenchMode kBenchModes[] = {BenchMode::Out, BenchMode::In, BenchMode::Loop};

// "out", "in", "loop" for JSON; the Chinese name for people.
const char *BenchModeKey(BenchMode mode);
const char *BenchModeName(BenchMode mode);
// "512 B", "64 KiB", "1 MiB".
std::string BenchSizeText(uint32_t bytes);

struct BenchCell {
    BenchMode mode = BenchMode::Out;
    uint32_t size = 0;  // bytes per transfer
    int depth = 1;      // transfers in flight
    uint64_t bytes = 0;  // moved while the cell was timed
    double seconds = 0;
    double MegabytesPerSecond() const { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0; }
};

struct BenchInterrupt {
    double declaredUs = 0;  // what bInterval asks for at the device's speed
    uint8_t bInterval = 0;
    IntervalSummary completions;
};

struct BenchResults {
    uint16_t maxPacket = 0;
    double cellSeconds = 0;
    std::vector<uint32_t> sizes;
    std::vector<int> depths;
    std::vector<BenchCell> cells;  // mode by mode, size by size, depth by depth
    uint32_t pingSize = 0;
    LatencySummary latency;
    std::optional<BenchInterrupt> interrupt;  // only for an interrupt IN endpoint

    const BenchCell *Find(BenchMode mode, uint32_t size, int depth) const;
};
