// One device of the process, opened by index, and the channels on it, as both
// front ends hold it. The window keeps the index and handle in its process
// globals; a session can keep them there.
#pragma once

#include <atomic>
#include <cstdint>

#include "zq645.h"

class DeviceSession {
public:
    DeviceSession() : DeviceSession(m_ownIndex, m_ownHandle) {}
    DeviceSession(std::atomic<int32_t> &index, std::atomic<ZQ645_HANDLE> &handle) : m_index(index), m_handle(handle) {}
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // Opens the device at index: true, or false with OpenError telling why.
    // The handle is INVALID_CHANNEL after a failed open.
    bool Open(int32_t index);
    // Why the last Open failed (ZQ645_OPEN_*); ZQ645_OPEN_OK after a success.
    int32_t OpenError() const { return m_openError; }
    bool IsOpen() const { return m_handle.load() != INVALID_CHANNEL; }
    int32_t Index() const { return m_index.load(); }
    // A channel on the open device's path name; INVALID_CHANNEL when it has none.
    ZQ645_HANDLE OpenChannel() const;
    // Ends the connection; transfers still waiting on it fail.
    void Close();

    // Whether the device at index can be opened now (it is closed again at
    // once): ZQ645_OPEN_OK or the reason it cannot.
    static int32_t Probe(int32_t index);
    // The routine for plug and unplug notices of the whole bus; null stops them.
    static void Watch(ZQ645_NOTIFY_ROUTINE routine);

private:
    std::atomic<int32_t> m_ownIndex{0};
    std::atomic<ZQ645_HANDLE> m_ownHandle{INVALID_CHANNEL};
    std::atomic<int32_t> &m_index;
    std::atomic<ZQ645_HANDLE> &m_handle;
    int32_t m_openError = ZQ645_OPEN_OK;
};
