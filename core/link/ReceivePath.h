// The one receive step of both front ends: a read through the taps (counted,
// traced, handed to the loopback check), then the packet handed to each sink
// in turn: the run's own in the order added (the capture file before what
// shows the packet, so that nothing is shown that was not handed over), then
// the taps' sinks. What differs between the window and the command line is
// the policy.
#pragma once

#include <cstdint>
#include <vector>

#include "LinkTaps.h"
#include "PacketSink.h"
#include "TracedTransfer.h"
#include "zq645.h"

// A read through the taps, no sinks: `length` holds the bytes received on return.
TracedResult ReadPacket(LinkTaps &taps, ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length);

struct ReceivePolicy {
    // A read of no bytes is a failed read (the window's upload ends on it);
    // otherwise it is a packet of no bytes, for the sinks to take or pass over.
    bool emptyReadFails = false;
    // The first sink that fails ends the step (the command line's run ends);
    // otherwise the packet still goes on to the sinks after it (the window
    // shows what it could not save).
    bool sinkFailureStops = false;
};

// The window's rules and the command line's.
inline constexpr ReceivePolicy kWindowReceivePolicy{true, false};
inline constexpr ReceivePolicy kCommandLineReceivePolicy{false, true};

struct Received {
    enum Step { Packet, ReadFailed, SinkFailed };
    Step step = ReadFailed;
    uint32_t length = 0;             // bytes of the packet
    TracedResult transfer;           // how the read ended
    PacketSink *failedSink = nullptr;  // with SinkFailed: the first that failed
};

class ReceivePath {
public:
    ReceivePath(LinkTaps &taps, ReceivePolicy policy) : m_taps(taps), m_policy(policy) {}

    // The run's own sinks, in the order they take each packet.
    void AddSink(PacketSink &sink) { m_sinks.push_back(&sink); }

    // One read of at most `length` bytes into `buffer`, and the packet handed on.
    Received Receive(ZQ645_HANDLE channel, int32_t endpoint, uint8_t *buffer, uint32_t length);

private:
    LinkTaps &m_taps;
    const ReceivePolicy m_policy;
    std::vector<PacketSink *> m_sinks;
};
