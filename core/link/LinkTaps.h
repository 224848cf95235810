// What transfers report to, in both directions: each one counted by outcome,
// traced into a pcap file while one is set, handed to the loopback check while
// it is on, and each packet read handed to the sinks set here. A front end
// holds one and makes its transfers through TapWrite and TapRead (LinkPaths.h);
// readers (the link window, a run's summary) only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LatencyStats.h"
#include "LoopbackCheck.h"
#include "PacketSink.h"
#include "PcapTrace.h"
#include "TransferCounters.h"

class LinkTaps {
public:
    TransferCounters down;  // what was written
    TransferCounters up;    // what was read
    LoopbackCheck check;
    std::atomic<bool> checking{false};
    // While checking: each packet's round trip, the last second of them.
    LatencyWindow roundTrips;
    LoopLatency latency{roundTrips};
    // The endpoint (1..8) whose transfer stalled last, per direction; 0: none.
    std::atomic<int32_t> stalledOut{0};
    std::atomic<int32_t> stalledIn{0};

    // Starts the check afresh, or stops it.
    void SetChecking(bool on);

    // Clears the upload counters, and with them the bytes left unread at a
    // close: the library's total never goes back, so they count from here.
    void ClearUp();
    // Bytes devices delivered that no read took before their close, since
    // the last ClearUp (or the start).
    uint64_t UnreadAtClose() const;

    // Every transfer goes into this trace too, from now on; null stops it.
    // A transfer still holding the old one writes nothing more once it is closed.
    void SetPcap(std::shared_ptr<PcapTrace> trace);
    // The trace in use, or null; costs an atomic load while there is none.
    std::shared_ptr<PcapTrace> Pcap();

    // Every packet read from now on is handed to `sink` too, after the
    // receive path's own sinks; RemoveSink stops it.
    void AddSink(std::shared_ptr<PacketSink> sink);
    void RemoveSink(const PacketSink *sink);
    using Sinks = std::vector<std::shared_ptr<PacketSink>>;
    // The sinks in use, or null; costs an atomic load while there are none.
    std::shared_ptr<const Sinks> TapSinks();

    // Back to the state of a new one, for a test's fixture.
    void Reset();

private:
    std::atomic<uint64_t> m_unreadBefore{0};  // the library's total at the last ClearUp
    std::atomic<bool> m_tracing{false};
    std::atomic<bool> m_hasSinks{false};
    std::mutex m_lock;  // guards m_pcap and m_sinks
    std::shared_ptr<PcapTrace> m_pcap;
    std::shared_ptr<const Sinks> m_sinks;
};
