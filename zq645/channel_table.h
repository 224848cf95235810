// Channels: handles on device sessions. A handle is never reused, and a
// channel's slot is not reused while a transfer still runs through it, so a
// stale handle can only fail. Lock-free on the transfer path.
#pragma once

#include "backend.h"

namespace zq645 {

// INVALID_CHANNEL when every slot is taken.
ZQ645_HANDLE OpenChannel(zq645_session session);
void CloseChannel(ZQ645_HANDLE channel);
// The per-transfer bound of an open channel (0: none); false for a closed one.
bool SetTimeout(ZQ645_HANDLE channel, uint32_t ms);

// Holds a channel for one transfer; invalid for a closed or unknown handle.
class ChannelUse {
public:
    explicit ChannelUse(ZQ645_HANDLE channel);
    ~ChannelUse();
    ChannelUse(const ChannelUse &) = delete;
    ChannelUse &operator=(const ChannelUse &) = delete;

    explicit operator bool() const { return m_slot != nullptr; }
    zq645_session session() const { return m_session; }
    uint32_t timeout() const { return m_timeout; }

private:
    struct Slot *m_slot = nullptr;
    zq645_session m_session = 0;
    uint32_t m_timeout = 0;
};

}  // namespace zq645
