// One simulated loopback device: endpoint queues, modes, one-shot faults and
// the transfers waiting on it. Every member is guarded by m_mutex.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "backend.h"

namespace zq645sim {

enum class Direction { Read, Write };

class Device {
public:
    bool plug(uint16_t vendorId, uint16_t productId);
    // Forgets everything and releases every waiting transfer.
    bool unplug();
    // Starts `session`; false when absent or already open.
    bool open(zq645_session session);
    bool close();
    zq645_session session() const;
    uint32_t usbId() const;

    int32_t read(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length);
    int32_t write(zq645_session session, int32_t endpoint, const void *buffer, uint32_t *length);
    bool abort(Direction direction);

    bool inject(int32_t endpoint, const void *data, uint32_t length);
    void failNext(Direction direction);
    void shortNextWrite(uint32_t length);
    void holdWrites(bool on);
    void source(int32_t endpoint, uint32_t packetSize);
    void sink(int32_t endpoint, bool on);
    int32_t waiting(Direction direction) const;

private:
    struct Endpoint {
        std::deque<std::vector<uint8_t>> packets;
        size_t headOffset = 0;  // bytes of the front packet already read
        size_t queuedBytes = 0;
        uint32_t sourceSize = 0;
        uint32_t sourceLeft = 0;  // bytes left of the current source packet
        uint64_t sourceCount = 0;
        bool sink = false;
    };

    void forget();
    bool hasRoom(const Endpoint &endpoint, size_t size) const;
    void wakeReaders();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_present = false;
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;
    zq645_session m_session = 0;
    std::array<Endpoint, ZQ645_MAX_ENDPOINT> m_endpoints;
    // An abort releases only the transfers that were waiting when it came.
    uint64_t m_readAborts = 0;
    uint64_t m_writeAborts = 0;
    int32_t m_waitingReads = 0;
    int32_t m_waitingWrites = 0;
    bool m_failNextRead = false;
    bool m_failNextWrite = false;
    std::optional<uint32_t> m_shortNextWrite;
    bool m_holdWrites = false;
};

}  // namespace zq645sim
