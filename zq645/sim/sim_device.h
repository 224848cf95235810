// One simulated loopback device: endpoint queues, modes, one-shot faults and
// the transfers waiting on it. Every member is guarded by m_mutex.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "backend.h"
#include "direction.h"
#include "sim_descriptors.h"

namespace zq645sim {

using zq645::Direction;

class Device {
public:
    // What a device brings back when it re-enumerates.
    struct Kept {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        std::string manufacturer, product, serial;
        int32_t speed = ZQ645_SPEED_HIGH;
        uint8_t port = 0;
        std::array<uint32_t, ZQ645_MAX_ENDPOINT> sourceSizes{};
        std::array<bool, ZQ645_MAX_ENDPOINT> sinks{};
    };

    bool plug(uint16_t vendorId, uint16_t productId, const char *serial, uint8_t port, uint8_t address);
    bool plug(const Kept &kept, uint8_t address);
    // Forgets everything and releases every waiting transfer.
    bool unplug();
    // Unplugs, handing back what it declared and its modes; empty when absent.
    std::optional<Kept> leave();
    uint8_t address() const;
    // Starts `session`; the ZQ645_OPEN_* reason it could not.
    int32_t open(zq645_session session);
    bool close();
    zq645_session session() const;
    uint32_t usbId() const;
    // Facts and descriptors; false (-1) when absent.
    bool info(ZQ645_DEVICE_INFO *info) const;
    int32_t endpoints(ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity) const;

    // Both wait at most timeoutMs for data or room (0: for ever).
    int32_t read(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs);
    int32_t write(zq645_session session, int32_t endpoint, const void *buffer, uint32_t *length,
                  uint32_t timeoutMs);
    bool abort(Direction direction);

    bool inject(int32_t endpoint, const void *data, uint32_t length);
    void failNext(Direction direction);
    void shortNextWrite(uint32_t length);
    void holdWrites(bool on);
    void source(int32_t endpoint, uint32_t packetSize);
    void sink(int32_t endpoint, bool on);
    int32_t waiting(Direction direction) const;
    bool setSpeed(int32_t speed);
    bool setStrings(const char *manufacturer, const char *product, const char *serial);
    bool stall(int32_t address);
    bool clearHalt(zq645_session session, int32_t address);
    bool setHaltClearRequests(int32_t address, uint32_t requests);
    bool truncateCloseWrites(int32_t endpoint, uint32_t gapUs, uint32_t kept);
    bool dropZeroLength(int32_t endpoint, uint32_t packetSize);
    bool mishandleFullPackets(int32_t endpoint, uint32_t packetSize);
    bool injectZeroLength(int32_t endpoint);
    bool corruptNextIn(int32_t endpoint, uint32_t offset);
    bool dropNextIn(int32_t endpoint);

    // Endpoint 0 (sim_endpoint0.cpp).
    int32_t control(zq645_session session, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                    void *data, uint32_t *length, uint32_t timeoutMs);
    int32_t rawDescriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t *buffer, uint32_t capacity) const;
    bool scriptReply(uint8_t requestType, uint8_t request, const void *data, uint32_t length);
    bool scriptStall(uint8_t requestType, uint8_t request, bool on);
    bool scriptDelay(uint8_t requestType, uint8_t request, uint32_t delayMs);
    bool forgetScripts();
    bool setDescriptor(uint8_t type, uint8_t index, uint16_t language, const void *data, uint32_t length);

private:
    struct Endpoint {
        std::deque<std::vector<uint8_t>> packets;
        size_t headOffset = 0;  // bytes of the front packet already read
        size_t queuedBytes = 0;
        uint32_t sourceSize = 0;
        uint32_t sourceLeft = 0;  // bytes left of the current source packet
        uint64_t sourceCount = 0;
        bool sink = false;
        bool inHalted = false;
        bool outHalted = false;
        // Clear requests a halt needs before it clears, and those seen since it came.
        uint32_t inClearsNeeded = 1, outClearsNeeded = 1;
        uint32_t inClearsSeen = 0, outClearsSeen = 0;
        bool dropNextIn = false;
        uint32_t truncateGapUs = 0;
        uint32_t truncateKept = 0;
        std::optional<std::chrono::steady_clock::time_point> lastWriteEnd;
        uint32_t unendedPacketSize = 0;  // IN packets of its multiples lack their zero-length end
        uint32_t mishandledPacketSize = 0;
        std::optional<uint32_t> corruptNextIn;  // offset in the next packet with data
        std::optional<uint64_t> corruptSourceAt;  // stream position, once a source packet took it
    };

    // What a test scripted for one request (bmRequestType, bRequest).
    struct Script {
        std::optional<std::vector<uint8_t>> reply;
        bool stall = false;
        uint32_t delayMs = 0;
    };
    using Key = std::pair<uint8_t, uint8_t>;

    void forget();
    // Halts (halt) or asks to clear a data endpoint at address 1..8 | IN.
    void haltLocked(int32_t address, bool halt);
    // SET_CONFIGURATION and SET_INTERFACE end every halt.
    void clearHaltsLocked();
    // What the device sends for a descriptor: a replacement, else the declared one.
    std::optional<std::vector<uint8_t>> descriptorLocked(uint8_t type, uint8_t index, uint16_t language) const;
    DeclaredFacts factsLocked() const;
    // The table's answer to one request, once any scripted delay is over;
    // the ZQ645_RESULT_* it ends with.
    int32_t answer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                   uint32_t *length);
    int32_t standardRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                            uint32_t *length);
    // Waits on m_changed until ready() holds; false when the bound passed first.
    template <class Ready>
    bool waitUntil(std::unique_lock<std::mutex> &lock, uint32_t timeoutMs, int32_t &waiting, Ready ready);
    bool hasRoom(const Endpoint &endpoint, size_t size) const;
    void wakeReaders();
    // Takes the next IN packet's bytes into buffer; false when a dropped packet was skipped instead.
    bool takeIn(Endpoint &e, uint8_t *buffer, size_t wanted, size_t *taken);
    // The bytes of a write that come back, after the endpoint's faults.
    size_t loopedBack(Endpoint &e, size_t length, std::chrono::steady_clock::time_point began) const;
    // One clear request for a halted direction; whether it cleared.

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
    int32_t m_speed = ZQ645_SPEED_HIGH;
    uint8_t m_port = 0;
    uint8_t m_address = 0;
    std::string m_manufacturer;
    std::string m_product;
    std::string m_serial;
    uint8_t m_configuration = 1;
    uint8_t m_alternate = 0;
    std::vector<uint8_t> m_vendorBuffer;
    std::map<Key, Script> m_scripts;
    // Descriptors replaced on purpose, by type, index and language; nothing: lacked.
    std::map<std::tuple<uint8_t, uint8_t, uint16_t>, std::optional<std::vector<uint8_t>>> m_descriptors;
};

}  // namespace zq645sim
