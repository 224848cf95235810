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

// The library's outcome of the calling thread's last transfer.
LinkOutcome LastTransferOutcome();
