// The stress matrix against a loopback device, for both front ends: lengths
// around whole packets with and without a zero-length packet after a full
// one (and the echo read with room for one more packet, so that it must end
// by one too), gaps between transfers, reads cancelled in flight, halts set and
// cleared mid-stream. Every transfer comes back and is compared byte for byte
// before the next goes out, so a device that buffers one transfer serves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "LinkTaps.h"
#include "zq645.h"

// The longest transfer a step makes.
inline constexpr uint32_t kStressMaxLength = ZQ645_MAX_TRANSFER;
// The gaps swept between transfers, in microseconds.
inline constexpr uint32_t kStressGapsUs[] = {0, 10, 50, 100, 250, 500, 1000, 2000};

struct StressPlan {
    uint32_t maxPacket = 0;  // M of the endpoints
    uint32_t packets = 1;    // K: lengths k·M−1, k·M, k·M+1 for k = 1…K
    uint32_t repeat = 1;     // transfers per step
    std::vector<uint32_t> gapsUs{std::begin(kStressGapsUs), std::end(kStressGapsUs)};
};

// Halt cycles a step makes at most: more show nothing new.
inline constexpr uint32_t kMostHaltCycles = 8;

// The most K for which k·M+1 fits one transfer.
uint32_t MostStressPackets(uint32_t maxPacket);

struct StressStep {
    enum Kind { Length, Cancel, HaltOut, HaltIn };
    Kind kind = Length;
    uint32_t length = 0;  // bytes of each transfer
    bool zeroLength = false;  // a zero-length packet after each
    uint32_t gapUs = 0;
    uint32_t repeat = 1;  // transfers it makes (halts: cycles of set, clear, transfer)
    // What the run found.
    bool done = false;  // run to its end (passed or failed)
    bool ok = false;
    uint64_t transfers = 0;  // verified
    uint64_t bytes = 0;      // verified
    double seconds = 0;
    std::string failure;     // Chinese, when it failed
};

// The steps in the order they run: each length with each gap, then the
// cancels, then the halts (last: a halt that will not clear spoils what follows).
std::vector<StressStep> PlanStress(const StressPlan &plan);

// "length=512 zlp=yes gap=10us", "cancel", "halt=out": stable ASCII, for JSON and JUnit.
std::string StressStepKey(const StressStep &step);
// The combination in Chinese: "长度 512 字节，带零长包，间隔 10 微秒".
std::string StressStepText(const StressStep &step);

struct StressLink {
    LinkTaps &taps;
    ZQ645_HANDLE channel = INVALID_CHANNEL;
    int32_t index = 0;
    int32_t outEndpoint = 0;
    int32_t inEndpoint = 0;
    uint32_t maxPacket = 0;
    uint32_t timeoutMs = 0;  // the channel's transfer bound, set by the caller
};

// Runs the steps in order, filling in what each found; a step that fails is
// cleaned up after (halts cleared, what is left read away) and the run goes
// on. Stops before the next transfer once `stopping` holds.
void RunStress(const StressLink &link, std::vector<StressStep> &steps, const std::function<bool()> &stopping);

// The first step that failed; null when none did.
const StressStep *FirstStressFailure(const std::vector<StressStep> &steps);
