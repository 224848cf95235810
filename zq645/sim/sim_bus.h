// The simulated bus: sixteen device slots, sessions, call and byte counts,
// and the notifier. One bus per process, never destroyed, so the notifier
// thread can outlive static destruction.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim_device.h"
#include "sim_notifier.h"
#include "zq645_sim.h"

namespace zq645sim {

class Bus {
public:
    static Bus &instance();

    bool plug(int32_t index, uint16_t vendorId, uint16_t productId);
    bool unplug(int32_t index);
    // Unplugs now; plugs the same device back at toIndex after leaveMs, at a
    // new address, with `serial` when it is set.
    bool reenumerate(int32_t index, uint32_t leaveMs, int32_t toIndex, const char *serial);
    void reset();

    // Null for an index out of range.
    Device *device(int32_t index);
    // The device a session was opened on (its session may have ended since).
    Device &deviceOf(zq645_session session);
    zq645_session newSession(int32_t index);
    const char *name(int32_t index) const;
    bool resolve(const char *path, zq645_session *session);

    void countCall(zq645_sim_op op) { mine().calls[op].fetch_add(1, std::memory_order_relaxed); }
    uint64_t calls(zq645_sim_op op) const;
    void countRead(uint32_t bytes) { mine().bytesRead.fetch_add(bytes, std::memory_order_relaxed); }
    void countWritten(uint32_t bytes) { mine().bytesWritten.fetch_add(bytes, std::memory_order_relaxed); }
    uint64_t bytesRead() const;
    uint64_t bytesWritten() const;

    Notifier &notifier() { return m_notifier; }

private:
    Bus();

    struct Return {
        std::chrono::steady_clock::time_point due;
        int32_t index;
        Device::Kept kept;
    };
    uint8_t nextAddress();
    void startReturns();
    void runReturns();

    // Each thread counts into a shard of its own cache lines, summed when read:
    // one shared line for every device's transfers held many devices back.
    struct alignas(64) Shard {
        std::array<std::atomic<uint64_t>, ZQ645_SIM_OP_COUNT> calls{};
        std::atomic<uint64_t> bytesRead{0};
        std::atomic<uint64_t> bytesWritten{0};
    };
    static constexpr size_t kShards = 32;
    Shard &mine();

    std::array<Device, ZQ645_MAX_DEVICES> m_devices;
    char m_names[ZQ645_MAX_DEVICES][32];
    // The low bits of a session are its device index.
    std::atomic<uint64_t> m_nextSession{1};
    // Keeps notices in the order of the changes they report.
    std::mutex m_plugMutex;
    // Under m_plugMutex: devices away, and the address the next plug gets.
    std::vector<Return> m_returns;
    std::condition_variable m_returnsChanged;
    bool m_returnsStarted = false;
    uint8_t m_lastAddress = 0;
    Notifier m_notifier;
    std::array<Shard, kShards> m_shards;
};

}  // namespace zq645sim
