// One run of a transfer subcommand: the open device, its channel, the two
// directions with their counters, and the pcap file when asked for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CtlOptions.h"
#include "DeviceIdentity.h"
#include "DeviceSession.h"
#include "LinkTaps.h"
#include "RateMeter.h"
#include "RunControl.h"
#include "TracedTransfer.h"
#include "TransferCounters.h"
#include "zq645.h"

// One direction of the run.
struct Direction {
    explicit Direction(TransferCounters &taps) : counters(taps) {}
    int endpoint = 0;  // 0: not used by the command
    TransferCounters &counters;  // the taps' own
    RateMeter meter;
};

class Session {
public:
    explicit Session(const CtlOptions &options);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens the device, its channel and the pcap file; an exit code, 0 on success.
    int Open();

    // One transfer each through the taps (counted, traced, checked). `length`
    // holds the bytes moved on return. False on failure; a failure while
    // the run is ending (the transfers are being aborted) does not count.
    // With --keep-going a timed-out transfer is counted and made again.
    bool Write(const uint8_t *data, uint32_t &length, bool random = false);
    bool Read(uint8_t *buffer, uint32_t &length);
    // Counts a transfer's failure against the run, unless the run is ending
    // or goes on past it; false when the transfer failed.
    bool Check(bool isIn, const TracedResult &result);
    // A failed transfer the run goes on past: timed out, with --keep-going.
    bool GoesOn(const TracedResult &result) const;
    // With on, reads are served from options.inFlight IN transfers kept in
    // flight; off cancels them, their bytes going to later reads or, at the
    // close, to the unread count. False when the device cannot.
    bool QueueReads(bool on);

    // --reconnect: a transfer that failed because the device went is to be
    // made again once the same device is back and open. Waits for it (the
    // first loop to see it waits, the others take the new channel), true
    // when the transfer is to be made again; false when the run is to end:
    // another failure, a stop, or the device not back in time (exit 3).
    // `generation` is Generation() from before the transfer.
    bool RidesOut(const TracedResult &result, uint64_t generation);
    uint64_t Generation() const { return m_generation.load(); }
    // Each time the device went and came back.
    struct Gap {
        uint64_t ms = 0;
        uint64_t bytesLost = 0;       // loop --verify: sent, never back
        uint64_t verifiedBefore = 0;  // the check's verified bytes when it came back
    };
    std::vector<Gap> Gaps() const;
    // The device did not come back in time.
    bool NotBack() const { return m_notBack.load(); }
    const DeviceIdentity &Identity() const { return m_identity; }

    // Marks the run failed with a reason (the first one is kept), and ends it.
    void Fail(const std::string &reason);
    bool Failed() const { return m_failed; }
    // Failed transfers that counted against the run (those it went on past too).
    uint64_t Errors() const { return m_errors.load(); }
    const std::string &Error() const { return m_error; }

    // Samples the rate meters; the progress line when standard error is a terminal.
    void Tick(bool last);

    // Closes the pcap file; false (with a reason kept) when it was not written whole.
    bool ClosePcap();
    // Closes the channel and the device, which counts what was left unread.
    void CloseDevice();
    // Bytes the device delivered that no read took before its close, this run.
    uint64_t UnreadAtClose() const { return taps.UnreadAtClose(); }
    ZQ645_HANDLE Channel() const { return m_channel.load(); }

    const CtlOptions &options;
    RunControl control;
    LinkTaps taps;
    Direction out{taps.down};
    Direction in{taps.up};

private:
    // Opens the device at index and its channel, as the run needs them; an exit code.
    int OpenAt(int32_t index, std::string &error);
    bool Reconnect();

    DeviceSession m_device;
    std::atomic<ZQ645_HANDLE> m_channel{INVALID_CHANNEL};
    DeviceIdentity m_identity;
    std::mutex m_reconnectLock;  // one loop reconnects, the others wait for it
    std::atomic<uint64_t> m_generation{0};  // bumped by each reconnect
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_notBack{false};
    bool m_queued = false;
    mutable std::mutex m_gapLock;  // guards m_gaps
    std::vector<Gap> m_gaps;
    std::atomic<bool> m_failed{false};
    std::atomic<uint64_t> m_errors{0};
    std::mutex m_errorLock;  // guards m_error
    std::string m_error;
    bool m_progress = false;
};
