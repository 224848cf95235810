// One transfer through the library as the window's workers and the command
// line both make it: counted by outcome and, with a pcap trace, written to it.
#pragma once

#include <cstdint>

#include "PcapTrace.h"
#include "TransferCounters.h"
#include "zq645.h"

struct TracedResult {
    bool ok = false;
    LinkOutcome outcome = LinkOutcome::Other;
    uint32_t moved = 0;  // bytes moved: 0 on failure, never more than asked
};

// ZQ645WriteEndP or ZQ645ReadEndP with their results; `pcap` may be null.
TracedResult TracedWrite(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length,
                         TransferCounters &counters, PcapTrace *pcap);
TracedResult TracedRead(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length,
                        TransferCounters &counters, PcapTrace *pcap);

// A control request's setup fields; wLength is the length of the data.
struct ControlSetup {
    uint8_t requestType = 0;  // ZQ645_REQUEST_* | ZQ645_RECIPIENT_*
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
};

// ZQ645ControlTransfer with its result, traced like the others; not counted
// among the data endpoints' transfers.
TracedResult TracedControl(ZQ645_HANDLE channel, const ControlSetup &setup, void *buffer, uint32_t *length,
                           uint32_t timeoutMs, PcapTrace *pcap);

// The library's outcome of the calling thread's last transfer.
LinkOutcome LastTransferOutcome();
