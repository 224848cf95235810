#include "TracedTransfer.h"

#include <algorithm>

#include "TransferCodes.h"

namespace {

TracedResult Traced(bool in, ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length,
                    TransferCounters &counters, PcapTrace *pcap)
{
    const uint32_t asked = *length;
    auto *bytes = static_cast<uint8_t *>(buffer);
    PcapSubmitted submitted;
    if (pcap)
        submitted = pcap->Submit(endpoint, in, bytes, asked);
    TracedResult result;
    result.ok = (in ? ZQ645ReadEndP(channel, endpoint, buffer, length)
                    : ZQ645WriteEndP(channel, endpoint, buffer, length)) != 0;
    // The call's own result decides success; the outcome only tells the kind.
    result.outcome = LastTransferOutcome();
    if (result.ok == IsFailure(result.outcome))
        result.outcome = result.ok ? LinkOutcome::Complete : LinkOutcome::Other;
    result.moved = result.ok ? std::min(*length, asked) : 0;
    const int32_t systemError = result.outcome == LinkOutcome::Other ? ZQ645GetLastSystemError() : 0;
    if (pcap)
        pcap->Complete(submitted, result.outcome, systemError, bytes, result.moved);
    counters.Record(result.outcome, result.moved, systemError);
    return result;
}

}  // namespace

TracedResult TracedControl(ZQ645_HANDLE channel, const ControlSetup &setup, void *buffer, uint32_t *length,
                           uint32_t timeoutMs, PcapTrace *pcap)
{
    const uint32_t asked = *length;
    auto *bytes = static_cast<uint8_t *>(buffer);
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
    TracedResult result;
    result.ok = ZQ645ControlTransfer(channel, setup.requestType, setup.request, setup.value, setup.index, buffer,
                                     length, timeoutMs) != 0;
    result.outcome = LastTransferOutcome();
    if (result.ok == IsFailure(result.outcome))
        result.outcome = result.ok ? LinkOutcome::Complete : LinkOutcome::Other;
    result.moved = result.ok ? std::min(*length, asked) : 0;
    const int32_t systemError = result.outcome == LinkOutcome::Other ? ZQ645GetLastSystemError() : 0;
    if (pcap)
        pcap->Complete(submitted, result.outcome, systemError, bytes, result.moved);
    return result;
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
