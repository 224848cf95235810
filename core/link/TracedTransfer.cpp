/*
 * Makes single transfers through the library and reports each ending in one form. A write, read or
 * control request notes the length asked for, enters the submission in the trace if there is one,
 * makes the call, and lets Ended turn the result into an outcome, a byte count and a trace
 * completion. Ended reads the library's state for the thread's last transfer, so it must run on
 * the same thread before another transfer is made.
 */
#include "TracedTransfer.h"

#include <algorithm>

#include "TransferCodes.h"

namespace {

// How a call whose own result was `ok` ended, and its completion in the trace:
// the call's result decides success, the library's outcome only tells the kind.
TracedResult Ended(bool ok, uint32_t asked, uint32_t length, PcapTrace *pcap, const PcapSubmitted &submitted,
                   const uint8_t *bytes, int32_t &systemError)
{
    TracedResult result;
    result.ok = ok;
    result.outcome = LastTransferOutcome();
    // Equality means the two disagree, since ok says success and IsFailure says failure. A failed
    // call whose outcome reads Short, say, becomes Other, so it is not counted as moved data.
    if (result.ok == IsFailure(result.outcome))
        result.outcome = result.ok ? LinkOutcome::Complete : LinkOutcome::Other;
    result.moved = result.ok ? std::min(length, asked) : 0;
    // Asked for only when the kind is Other; the named kinds pass 0 on to the trace and the
    // counters.
    systemError = result.outcome == LinkOutcome::Other ? ZQ645GetLastSystemError() : 0;
    if (pcap)
        pcap->Complete(submitted, result.outcome, systemError, bytes, result.moved);
    return result;
}

TracedResult Traced(bool in, ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length,
                    TransferCounters &counters, PcapTrace *pcap)
{
    // The library gets the length by pointer and can overwrite it, so the request is saved here
    // for the trace and for capping the bytes moved.
    const uint32_t asked = *length;
    auto *bytes = static_cast<uint8_t *>(buffer);
    PcapSubmitted submitted;
    if (pcap)
        submitted = pcap->Submit(endpoint, in, bytes, asked);
    const bool ok = (in ? ZQ645ReadEndP(channel, endpoint, buffer, length)
                        : ZQ645WriteEndP(channel, endpoint, buffer, length)) != 0;
    int32_t systemError = 0;
    // Must come before Record, which takes the systemError filled in here.
    const TracedResult result = Ended(ok, asked, *length, pcap, submitted, bytes, systemError);
    counters.Record(result.outcome, result.moved, systemError);
    return result;
}

}  // namespace

TracedResult TracedControl(ZQ645_HANDLE channel, const ControlSetup &setup, void *buffer, uint32_t *length,
                           uint32_t timeoutMs, PcapTrace *pcap)
{
    const uint32_t asked = *length;
    auto *bytes = static_cast<uint8_t *>(buffer);
    // The 16-bit fields go low byte first whatever the host's order: an asked length of 0x0102
    // ends the packet with 02, 01.
    const uint8_t packet[8] = {setup.requestType,
                               setup.request,
                               static_cast<uint8_t>(setup.value & 0xFF),
                               static_cast<uint8_t>(setup.value >> 8),
                               static_cast<uint8_t>(setup.index & 0xFF),
                               static_cast<uint8_t>(setup.index >> 8),
                               static_cast<uint8_t>(asked & 0xFF),
                               static_cast<uint8_t>(asked >> 8 & 0xFF)};
    PcapSubmitted submitted;
    if (pcap)
        submitted = pcap->SubmitControl(packet, bytes, asked);
    const bool ok = ZQ645ControlTransfer(channel, setup.requestType, setup.request, setup.value, setup.index, buffer,
                                         length, timeoutMs) != 0;
    int32_t systemError = 0;
    return Ended(ok, asked, *length, pcap, submitted, bytes, systemError);
}

LinkOutcome LastTransferOutcome()
{
    return TransferCodeOfResult(ZQ645GetLastTransferResult()).outcome;
}

TracedResult TracedWrite(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length,
                         TransferCounters &counters, PcapTrace *pcap)
{
    return Traced(false, channel, endpoint, buffer, length, counters, pcap);
}

TracedResult TracedRead(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length,
                        TransferCounters &counters, PcapTrace *pcap)
{
    return Traced(true, channel, endpoint, buffer, length, counters, pcap);
}
