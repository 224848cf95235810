// What the tool's own workers report about the link: each transfer counted by
// outcome, and with the loopback check on, the bytes handed to it. The
// workers call the two transfer wrappers in place of the library's calls;
// they do no more than the library call, a few atomics and, with the check
// on, its short comparison. Readers (the link window) only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "LoopbackCheck.h"
#include "PcapTrace.h"
#include "TransferCounters.h"
#include "zq645.h"

struct LinkTap {
    TransferCounters down;  // what the download worker wrote
    TransferCounters up;    // what the upload worker read
    LoopbackCheck check;
    std::atomic<bool> checking{false};
    // The endpoint (1..8) whose transfer stalled last, per direction; 0: none.
    std::atomic<int32_t> stalledOut{0};
    std::atomic<int32_t> stalledIn{0};

    // Starts the check afresh, or stops it.
    void SetChecking(bool on);

    // Clears the upload counters, and with them the bytes left unread at a
    // close: the library's total never goes back, so they count from here.
    void ClearUp();
    // Bytes devices delivered that no read took before their close, since
    // the last ClearUp (or the start).
    uint64_t UnreadAtClose() const;

    // Every transfer of the workers goes into this trace too, from now on;
    // null stops it. A worker still holding the old one writes nothing more
    // once it is closed.
    void SetPcap(std::shared_ptr<PcapTrace> trace);
    // The trace in use, or null; costs an atomic load while there is none.
    std::shared_ptr<PcapTrace> Pcap();

private:
    std::atomic<uint64_t> m_unreadBefore{0};  // the library's total at the last ClearUp
    std::atomic<bool> m_tracing{false};
    std::mutex m_pcapLock;  // guards m_pcap
    std::shared_ptr<PcapTrace> m_pcap;
};

extern LinkTap g_link;

// ZQ645WriteEndP, counted and, with the check on, handed to it first;
// random: the bytes are a random packet.
int32_t LinkWriteEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length, bool random);
// ZQ645ReadEndP, counted and, with the check on, what came handed to it.
int32_t LinkReadEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length);

