/*
 * Keeps running totals as separate atomics, so a Read during a Record may show an outcome whose
 * packet is not yet added; the last-failure fields change and are read together under the lock.
 */
#include "TransferCounters.h"

void TransferCounters::Record(LinkOutcome outcome, uint32_t bytes, int systemCode)
{
    m_outcomes[static_cast<size_t>(outcome)].fetch_add(1, std::memory_order_relaxed);
    if (!IsFailure(outcome)) {
        m_packets.fetch_add(1, std::memory_order_relaxed);
        m_bytes.fetch_add(bytes, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(m_failureLock);
    m_hasFailure = true;
    m_lastFailure = outcome;
    m_lastSystemCode = systemCode;
    m_lastFailureTime = std::chrono::system_clock::now();
}

void TransferCounters::Clear()
{
    m_packets = 0;
    m_bytes = 0;
    for (auto &count : m_outcomes)
        count = 0;
    // Released after the zeros, so a reader that sees the new number through Clears sees the reset
    // totals too.
    m_clears.fetch_add(1, std::memory_order_release);
    std::lock_guard lock(m_failureLock);
    // The other failure fields keep old values and count only while this flag is set.
    m_hasFailure = false;
}

TransferFigures TransferCounters::Read() const
{
    TransferFigures figures;
    figures.packets = Packets();
    figures.bytes = Bytes();
    for (size_t i = 0; i < kLinkOutcomeCount; ++i)
        figures.outcomes[i] = m_outcomes[i].load(std::memory_order_relaxed);
    std::lock_guard lock(m_failureLock);
    figures.hasFailure = m_hasFailure;
    figures.lastFailure = m_lastFailure;
    figures.lastSystemCode = m_lastSystemCode;
    figures.lastFailureTime = m_lastFailureTime;
    return figures;
}
