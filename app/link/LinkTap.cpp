#include "LinkTap.h"

#include "TracedTransfer.h"

LinkTap g_link;

void LinkTap::SetChecking(bool on)
{
    checking = false;
    if (on) {
        check.Clear();
        checking = true;
    }
}

void LinkTap::ClearUp()
{
    m_unreadBefore = ZQ645GetUnreadAtClose();
    up.Clear();
}

uint64_t LinkTap::UnreadAtClose() const
{
    return ZQ645GetUnreadAtClose() - m_unreadBefore.load();
}

void LinkTap::SetPcap(std::shared_ptr<PcapTrace> trace)
{
    const std::lock_guard<std::mutex> guard(m_pcapLock);
    m_pcap = std::move(trace);
    m_tracing = m_pcap != nullptr;
}

std::shared_ptr<PcapTrace> LinkTap::Pcap()
{
    if (!m_tracing.load(std::memory_order_relaxed))
        return nullptr;
    const std::lock_guard<std::mutex> guard(m_pcapLock);
    return m_pcap;
}

int32_t LinkWriteEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length, bool random)
{
    const uint32_t asked = *length;
    // Handed before the write: its echo may be read before the write returns.
    const bool checking = g_link.checking.load(std::memory_order_relaxed);
    const uint64_t ticket = checking ? g_link.check.Sent(buffer, asked, random) : 0;
    const std::shared_ptr<PcapTrace> pcap = g_link.Pcap();
    const TracedResult result = TracedWrite(channel, endpoint, buffer, length, g_link.down, pcap.get());
    if (checking && result.moved < asked)
        g_link.check.Unsent(ticket, asked - result.moved);
    if (result.outcome == LinkOutcome::Stalled)
        g_link.stalledOut = endpoint;
    return result.ok;
}

int32_t LinkReadEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length)
{
    const std::shared_ptr<PcapTrace> pcap = g_link.Pcap();
    const TracedResult result = TracedRead(channel, endpoint, buffer, length, g_link.up, pcap.get());
    if (result.moved > 0 && g_link.checking.load(std::memory_order_relaxed))
        g_link.check.Received(buffer, result.moved);
    if (result.outcome == LinkOutcome::Stalled)
        g_link.stalledIn = endpoint;
    return result.ok;
}
