/*
 * Holds the switches and shared objects that transfers look up as they report. Pcap and TapSinks
 * test an atomic flag first and take m_lock only when it is set. They return a shared pointer, so
 * a trace or list already taken stays alive when another thread replaces it.
 */
#include "LinkTaps.h"

#include <algorithm>

#include "zq645.h"

void LinkTaps::SetChecking(bool on)
{
    // Off before the clearing and on again after it, so a transfer that reads the flag meanwhile
    // leaves the check alone.
    checking = false;
    if (on) {
        check.Clear();
        latency.Clear();
        roundTrips.Clear();
        checking = true;
    }
}

void LinkTaps::ClearUp()
{
    m_unreadBefore = ZQ645GetUnreadAtClose();
    up.Clear();
}

uint64_t LinkTaps::UnreadAtClose() const
{
    // With a library total of 500 at ClearUp and 564 now, this gives 64.
    return ZQ645GetUnreadAtClose() - m_unreadBefore.load();
}

void LinkTaps::SetPcap(std::shared_ptr<PcapTrace> trace)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_pcap = std::move(trace);
    m_tracing = m_pcap != nullptr;
}

std::shared_ptr<PcapTrace> LinkTaps::Pcap()
{
    if (!m_tracing.load(std::memory_order_relaxed))
        return nullptr;
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_pcap;
}

void LinkTaps::AddSink(std::shared_ptr<PacketSink> sink)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // A new list each time: a reader keeps the one it took.
    auto sinks = std::make_shared<Sinks>(m_sinks ? *m_sinks : Sinks{});
    sinks->push_back(std::move(sink));
    m_sinks = std::move(sinks);
    m_hasSinks = true;
}

void LinkTaps::RemoveSink(const PacketSink *sink)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_sinks)
        return;
    auto sinks = std::make_shared<Sinks>(*m_sinks);
    std::erase_if(*sinks, [sink](const std::shared_ptr<PacketSink> &s) { return s.get() == sink; });
    // Set before the next line, which may move the list away.
    m_hasSinks = !sinks->empty();
    m_sinks = sinks->empty() ? nullptr : std::move(sinks);
}

std::shared_ptr<const LinkTaps::Sinks> LinkTaps::TapSinks()
{
    if (!m_hasSinks.load(std::memory_order_relaxed))
        return nullptr;
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_sinks;
}

void LinkTaps::Reset()
{
    SetChecking(false);
    check.Clear();
    latency.Clear();
    roundTrips.Clear();
    down.Clear();
    ClearUp();
    stalledOut = 0;
    stalledIn = 0;
    // SetPcap locks m_lock itself, so it has to come before the guard below: a std::mutex can't be
    // locked twice by one thread.
    SetPcap(nullptr);
    const std::lock_guard<std::mutex> guard(m_lock);
    m_sinks = nullptr;
    m_hasSinks = false;
}
