#include "SendPath.h"

TracedResult SendPacket(LinkTaps &taps, ZQ645_HANDLE channel, int32_t endpoint, const void *bytes,
                        uint32_t *length, bool random)
{
    const uint32_t asked = *length;
    // Handed before the write: its echo may be read before the write returns.
    const bool checking = taps.checking.load(std::memory_order_relaxed);
    const uint64_t ticket = checking ? taps.check.Sent(bytes, asked, random) : 0;
    if (checking)
        taps.latency.Sent(asked);
    const std::shared_ptr<PcapTrace> pcap = taps.Pcap();
    // The library's write takes a mutable buffer but never changes it.
    const TracedResult result = TracedWrite(channel, endpoint, const_cast<void *>(bytes), length, taps.down,
                                            pcap.get());
    if (checking && result.moved < asked) {
        taps.check.Unsent(ticket, asked - result.moved);
        taps.latency.Unsent(asked - result.moved);
    }
    if (result.outcome == LinkOutcome::Stalled)
        taps.stalledOut = endpoint;
    return result;
}
