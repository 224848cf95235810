// What the transfers of one direction did: packets and bytes moved, outcomes
// by kind, the time and reason of the last failure. Record is called by the
// worker after each transfer and never waits on a reader (a success touches
// atomics only; a failure, rare, takes a lock no reader holds for long).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

enum class LinkOutcome : uint8_t {
    Complete,    // the whole length
    Short,       // ended on a short or zero-length packet
    Stalled,
    Overflow,    // babble: the device sent more than asked for
    DeviceGone,
    Aborted,
    NoEndpoint,
    TimedOut,    // not ended within the transfer's bound
    Other,       // with the system's code
};
constexpr size_t kLinkOutcomeCount = static_cast<size_t>(LinkOutcome::Other) + 1;

// Complete and Short moved data; the others are failures.
constexpr bool IsFailure(LinkOutcome outcome) { return outcome > LinkOutcome::Short; }

struct TransferFigures {
    uint64_t packets = 0;  // successful transfers, zero-length ones too
    uint64_t bytes = 0;
    std::array<uint64_t, kLinkOutcomeCount> outcomes{};
    bool hasFailure = false;
    LinkOutcome lastFailure = LinkOutcome::Other;
    int lastSystemCode = 0;
    std::chrono::system_clock::time_point lastFailureTime;
};

class TransferCounters {
public:
    void Record(LinkOutcome outcome, uint32_t bytes, int systemCode = 0);
    void Clear();
    TransferFigures Read() const;
    // The two totals a rate meter samples.
    uint64_t Packets() const { return m_packets.load(std::memory_order_relaxed); }
    uint64_t Bytes() const { return m_bytes.load(std::memory_order_relaxed); }
    // Steps on with each Clear: a reader's rate meter starts anew then.
    uint64_t Clears() const { return m_clears.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> m_packets{0};
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_clears{0};
    std::array<std::atomic<uint64_t>, kLinkOutcomeCount> m_outcomes{};
    mutable std::mutex m_failureLock;  // guards the last failure
    bool m_hasFailure = false;
    LinkOutcome m_lastFailure = LinkOutcome::Other;
    int m_lastSystemCode = 0;
    std::chrono::system_clock::time_point m_lastFailureTime;
};
