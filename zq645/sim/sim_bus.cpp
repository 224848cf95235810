/*
 * Keeps a fixed set of device slots and moves devices in and out of them, posting an arrival or
 * removal notice for each single change. Plugging, unplugging and delayed returns run under one
 * mutex, held while the notice is posted. A re-enumerated device waits in a list until a
 * background thread finds it due and plugs it back. Sessions carry their slot index in the low
 * bits, so a transfer finds its device without a search. Call and byte counts sit in per-thread
 * shards that are added up on reading.
 */
#include "sim_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace zq645sim {
namespace {
constexpr unsigned kIndexBits = 4;
// newSession shifts by kIndexBits and deviceOf masks with ZQ645_MAX_DEVICES - 1. The two agree
// only while the slot count is exactly this power of two.
static_assert(ZQ645_MAX_DEVICES == 1 << kIndexBits);
}  // namespace

Bus &Bus::instance()
{
    static Bus *const bus = new Bus;
    return *bus;
}

Bus::Bus()
{
    for (int32_t i = 0; i < ZQ645_MAX_DEVICES; ++i)
        std::snprintf(m_names[i], sizeof m_names[i], "/dev/zq645sim/%d", static_cast<int>(i));
}

bool Bus::plug(int32_t index, uint16_t vendorId, uint16_t productId)
{
    Device *d = device(index);
    std::lock_guard lock(m_plugMutex);
    char serial[8];
    std::snprintf(serial, sizeof serial, "SIM%02d", static_cast<int>(index));
    // A null device ends the test before nextAddress runs, but an occupied slot still uses up an
    // address. Slot 7 gets serial "SIM07" and port 8.
    if (!d || !d->plug(vendorId, productId, serial, static_cast<uint8_t>(index + 1), nextAddress()))
        return false;
    m_notifier.post(ZQ645_EVENT_ARRIVED);
    return true;
}

bool Bus::unplug(int32_t index)
{
    Device *d = device(index);
    std::lock_guard lock(m_plugMutex);
    if (!d || !d->unplug())
        return false;
    m_notifier.post(ZQ645_EVENT_REMOVED);
    return true;
}

bool Bus::reenumerate(int32_t index, uint32_t leaveMs, int32_t toIndex, const char *serial)
{
    Device *d = device(index);
    // A negative target means the slot the device is leaving.
    if (toIndex < 0)
        toIndex = index;
    // Both slots are checked before the device leaves, so a bad target changes nothing.
    if (!d || !device(toIndex))
        return false;
    std::lock_guard lock(m_plugMutex);
    std::optional<Device::Kept> kept = d->leave();
    if (!kept)
        return false;
    if (serial)
        kept->serial = serial;
    m_notifier.post(ZQ645_EVENT_REMOVED);
    startReturns();
    m_returns.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(leaveMs), toIndex,
                         std::move(*kept)});
    // The new return may be due before the one the thread sleeps for, so it is woken to pick the
    // earliest again.
    m_returnsChanged.notify_one();
    return true;
}

uint8_t Bus::nextAddress()
{
    // Addresses 1..127 are handed out in turn, as a host does.
    m_lastAddress = static_cast<uint8_t>(m_lastAddress % 127 + 1);
    return m_lastAddress;
}

void Bus::startReturns()
{
    if (m_returnsStarted)
        return;
    m_returnsStarted = true;
    // Detached, like the notifier: the bus is never destroyed.
    std::thread([this] { runReturns(); }).detach();
}

void Bus::runReturns()
{
    std::unique_lock lock(m_plugMutex);
    for (;;) {
        if (m_returns.empty()) {
            // A wakeup proves nothing by itself, so both waits go back to the top and look at the
            // list again.
            m_returnsChanged.wait(lock);
            continue;
        }
        auto first = std::min_element(m_returns.begin(), m_returns.end(),
                                      [](const Return &a, const Return &b) { return a.due < b.due; });
        if (std::chrono::steady_clock::now() < first->due) {
            m_returnsChanged.wait_until(lock, first->due);
            continue;
        }
        const Return back = std::move(*first);
        m_returns.erase(first);
        // A slot taken meanwhile keeps the device away.
        if (m_devices[static_cast<size_t>(back.index)].plug(back.kept, nextAddress()))
            m_notifier.post(ZQ645_EVENT_ARRIVED);
    }
}

void Bus::reset()
{
    std::lock_guard lock(m_plugMutex);
    // Pending returns go first, so no device comes back after the reset. Address and session
    // numbering carry on.
    m_returns.clear();
    for (Device &d : m_devices)
        d.unplug();
    m_notifier.dropPending();
    for (Shard &shard : m_shards) {
        for (std::atomic<uint64_t> &c : shard.calls)
            c.store(0, std::memory_order_relaxed);
        shard.bytesRead.store(0, std::memory_order_relaxed);
        shard.bytesWritten.store(0, std::memory_order_relaxed);
    }
}

Bus::Shard &Bus::mine()
{
    static std::atomic<size_t> next{0};
    // A thread keeps the shard it drew on its first count. With more than 32 threads some share
    // one, so the counters must still be atomic.
    thread_local const size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
    return m_shards[shard];
}

uint64_t Bus::calls(zq645_sim_op op) const
{
    uint64_t sum = 0;
    for (const Shard &shard : m_shards)
        sum += shard.calls[op].load(std::memory_order_relaxed);
    return sum;
}

uint64_t Bus::bytesRead() const
{
    uint64_t sum = 0;
    for (const Shard &shard : m_shards)
        sum += shard.bytesRead.load(std::memory_order_relaxed);
    return sum;
}

uint64_t Bus::bytesWritten() const
{
    uint64_t sum = 0;
    for (const Shard &shard : m_shards)
        sum += shard.bytesWritten.load(std::memory_order_relaxed);
    return sum;
}

Device *Bus::device(int32_t index)
{
    if (index < 0 || index >= ZQ645_MAX_DEVICES)
        return nullptr;
    return &m_devices[static_cast<size_t>(index)];
}

Device &Bus::deviceOf(zq645_session session)
{
    return m_devices[session & (ZQ645_MAX_DEVICES - 1)];
}

zq645_session Bus::newSession(int32_t index)
{
    // The counter starts at 1, so a session is never 0. The first one, opened on slot 3, is 1 << 4
    // | 3 = 19.
    return m_nextSession.fetch_add(1, std::memory_order_relaxed) << kIndexBits | static_cast<uint64_t>(index);
}

const char *Bus::name(int32_t index) const { return m_names[index]; }

bool Bus::resolve(const char *path, zq645_session *session)
{
    for (int32_t i = 0; i < ZQ645_MAX_DEVICES; ++i) {
        if (std::strncmp(path, m_names[i], ZQ645_NAME_SIZE) != 0)
            continue;
        *session = m_devices[static_cast<size_t>(i)].session();
        // A known name whose device is not open stores 0 and fails. An unknown name leaves
        // *session untouched.
        return *session != 0;
    }
    return false;
}

}  // namespace zq645sim
