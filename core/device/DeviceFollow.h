// The device a window follows through its removal: who it is, which
// automatic runs were going when it went, and where it is listed once it
// is back. One thread only (the window's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DeviceIdentity.h"

struct FollowedRuns {
    bool autoDownload = false;
    bool autoReceive = false;
};

class DeviceFollow {
public:
    // The device now open at index is the one to follow; nothing is lost.
    // False when nothing is listed there (then nothing is followed).
    bool OpenedAt(int32_t index);
    // Its connection was closed by a removal while these runs went; nothing
    // when no device is followed.
    void Lost(const FollowedRuns &runs);
    // Follows nothing from now on.
    void Forget();

    bool Waiting() const { return m_lost && m_identity.has_value(); }
    // Where the lost device is listed now; -1 when it is not back or
    // nothing is lost. A device with the same ids and another serial is
    // not it.
    int32_t ReturnedIndex() const;
    const FollowedRuns &Runs() const { return m_runs; }

private:
    std::optional<DeviceIdentity> m_identity;
    bool m_lost = false;
    FollowedRuns m_runs;
};

// The status line once the device came back and was opened at index, with
// the runs started again.
std::string ReopenedText(int32_t index, const FollowedRuns &restarted);
// The status line when the device came back at index but cannot be opened
// there; why: the open failure's own words, or null.
std::string NotReopenedText(int32_t index, const char *why);
