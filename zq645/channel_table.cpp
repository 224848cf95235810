#include "channel_table.h"

#include <atomic>
#include <mutex>

namespace zq645 {

// A slot's state word: generation (the handle's counter value) above the
// open bit, in-flight transfers below it. A slot is free once it is not open
// and nothing is in flight.
struct alignas(64) Slot {
    std::atomic<uint64_t> state;
    std::atomic<zq645_session> session;
    std::atomic<uint32_t> timeoutMs;
};

namespace {

constexpr unsigned kSlotBits = 10;
constexpr uint64_t kSlotCount = uint64_t{1} << kSlotBits;
constexpr unsigned kGenerationShift = 24;
constexpr uint64_t kOpen = uint64_t{1} << (kGenerationShift - 1);
constexpr uint64_t kInFlightMask = kOpen - 1;
constexpr uint64_t kLastGeneration = (uint64_t{1} << (64 - kGenerationShift)) - 1;

constinit Slot g_slots[kSlotCount] = {};
constinit std::mutex g_openMutex;
uint64_t g_lastGeneration = 0;  // guarded by g_openMutex

uint64_t Generation(uint64_t state) { return state >> kGenerationShift; }

Slot &SlotOf(ZQ645_HANDLE channel) { return g_slots[channel & (kSlotCount - 1)]; }

}  // namespace

ZQ645_HANDLE OpenChannel(zq645_session session)
{
    std::lock_guard lock(g_openMutex);
    if (g_lastGeneration == kLastGeneration)
        return INVALID_CHANNEL;
    for (uint64_t i = 0; i < kSlotCount; ++i) {
        Slot &slot = g_slots[i];
        uint64_t state = slot.state.load(std::memory_order_acquire);
        if (state & (kOpen | kInFlightMask))
            continue;
        const uint64_t generation = ++g_lastGeneration;
        slot.session.store(session, std::memory_order_relaxed);
        slot.timeoutMs.store(0, std::memory_order_relaxed);
        // Only openers (serialised here) change a free slot's word.
        slot.state.store(generation << kGenerationShift | kOpen, std::memory_order_release);
        return static_cast<ZQ645_HANDLE>(generation << kSlotBits | i);
    }
    return INVALID_CHANNEL;
}

void CloseChannel(ZQ645_HANDLE channel)
{
    Slot &slot = SlotOf(channel);
    const uint64_t generation = channel >> kSlotBits;
    uint64_t state = slot.state.load(std::memory_order_relaxed);
    do {
        if (Generation(state) != generation || !(state & kOpen))
            return;
    } while (!slot.state.compare_exchange_weak(state, state & ~kOpen, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
}

bool SetTimeout(ZQ645_HANDLE channel, uint32_t ms)
{
    const ChannelUse use(channel);
    if (use)
        SlotOf(channel).timeoutMs.store(ms, std::memory_order_relaxed);
    return static_cast<bool>(use);
}

ChannelUse::ChannelUse(ZQ645_HANDLE channel)
{
    Slot &slot = SlotOf(channel);
    const uint64_t generation = channel >> kSlotBits;
    uint64_t state = slot.state.load(std::memory_order_acquire);
    do {
        if (Generation(state) != generation || !(state & kOpen))
            return;
    } while (!slot.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                               std::memory_order_acquire));
    m_slot = &slot;
    m_session = slot.session.load(std::memory_order_relaxed);
    m_timeout = slot.timeoutMs.load(std::memory_order_relaxed);
}

ChannelUse::~ChannelUse()
{
    if (m_slot)
        m_slot->state.fetch_sub(1, std::memory_order_release);
}

}  // namespace zq645
