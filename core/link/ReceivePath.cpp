/*
 * Reads one packet from a channel and passes it on. ReadPacket feeds the counters, the trace and
 * the loopback check; Receive calls it, gives a good packet to the run's sinks and then to the
 * taps' sinks, and reports how the step ended. Bytes that came with a failed read reach the check
 * but no sink.
 */
#include "ReceivePath.h"

TracedResult ReadPacket(LinkTaps &taps, ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length)
{
    const std::shared_ptr<PcapTrace> pcap = taps.Pcap();
    const TracedResult result = TracedRead(channel, endpoint, buffer, length, taps.up, pcap.get());
    if (result.moved > 0 && taps.checking.load(std::memory_order_relaxed)) {
        taps.check.Received(buffer, result.moved);
        taps.latency.Received(result.moved);
    }
    if (result.outcome == LinkOutcome::Stalled)
        taps.stalledIn = endpoint;
    return result;
}

Received ReceivePath::Receive(ZQ645_HANDLE channel, int32_t endpoint, uint8_t *buffer, uint32_t length)
{
    Received received;
    received.transfer = ReadPacket(m_taps, channel, endpoint, buffer, &length);
    received.length = received.transfer.moved;
    if (!received.transfer.ok || (received.length == 0 && m_policy.emptyReadFails)) {
        received.step = Received::ReadFailed;
        return received;
    }
    received.step = Received::Packet;
    for (PacketSink *sink : m_sinks) {
        // Take stands first in the condition, so a later sink still gets the packet after a
        // failure, while failedSink keeps the first that failed.
        if (sink->Take(buffer, received.length) || received.failedSink)
            continue;
        received.step = Received::SinkFailed;
        received.failedSink = sink;
        if (m_policy.sinkFailureStops)
            return received;
    }
    // What the taps' sinks make of it is theirs to tell.
    if (const auto sinks = m_taps.TapSinks())
        for (const auto &sink : *sinks)
            sink->Take(buffer, received.length);
    return received;
}
