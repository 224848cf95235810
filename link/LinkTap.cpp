#include "LinkTap.h"

#include <algorithm>

LinkTap g_link;

void LinkTap::SetChecking(bool on)
{
    checking = false;
    if (on) {
        check.Clear();
        checking = true;
    }
}

LinkOutcome LastTransferOutcome()
{
    switch (ZQ645GetLastTransferResult()) {
    case ZQ645_RESULT_COMPLETE: return LinkOutcome::Complete;
    case ZQ645_RESULT_SHORT: return LinkOutcome::Short;
    case ZQ645_RESULT_STALL: return LinkOutcome::Stalled;
    case ZQ645_RESULT_OVERFLOW: return LinkOutcome::Overflow;
    case ZQ645_RESULT_NO_DEVICE: return LinkOutcome::DeviceGone;
    case ZQ645_RESULT_ABORTED: return LinkOutcome::Aborted;
    case ZQ645_RESULT_NO_ENDPOINT: return LinkOutcome::NoEndpoint;
    default: return LinkOutcome::Other;
    }
}

namespace {

void Count(TransferCounters &counters, std::atomic<int32_t> &stalled, int32_t endpoint, uint32_t bytes)
{
    const LinkOutcome outcome = LastTransferOutcome();
    counters.Record(outcome, bytes, outcome == LinkOutcome::Other ? ZQ645GetLastSystemError() : 0);
    if (outcome == LinkOutcome::Stalled)
        stalled = endpoint;
}

}  // namespace

int32_t LinkWriteEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length, bool random)
{
    const uint32_t asked = *length;
    // Handed before the write: its echo may be read before the write returns.
    const bool checking = g_link.checking.load(std::memory_order_relaxed);
    const uint64_t ticket = checking ? g_link.check.Sent(buffer, asked, random) : 0;
    const int32_t ok = ZQ645WriteEndP(channel, endpoint, buffer, length);
    const uint32_t sent = ok ? std::min(*length, asked) : 0;
    if (checking && sent < asked)
        g_link.check.Unsent(ticket, asked - sent);
    Count(g_link.down, g_link.stalledOut, endpoint, sent);
    return ok;
}

int32_t LinkReadEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length)
{
    const uint32_t asked = *length;
    const int32_t ok = ZQ645ReadEndP(channel, endpoint, buffer, length);
    const uint32_t received = ok ? std::min(*length, asked) : 0;
    if (received > 0 && g_link.checking.load(std::memory_order_relaxed))
        g_link.check.Received(buffer, received);
    Count(g_link.up, g_link.stalledIn, endpoint, received);
    return ok;
}
