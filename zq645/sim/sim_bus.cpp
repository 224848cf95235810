#include "sim_bus.h"

#include <cstdio>
#include <cstring>

namespace zq645sim {
namespace {
constexpr unsigned kIndexBits = 4;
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
    if (!d || !d->plug(vendorId, productId, serial))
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

void Bus::reset()
{
    std::lock_guard lock(m_plugMutex);
    for (Device &d : m_devices)
        d.unplug();
    m_notifier.dropPending();
    for (Counter &c : m_calls)
        c.value.store(0, std::memory_order_relaxed);
    m_bytesRead.value.store(0, std::memory_order_relaxed);
    m_bytesWritten.value.store(0, std::memory_order_relaxed);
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
    return m_nextSession.fetch_add(1, std::memory_order_relaxed) << kIndexBits | static_cast<uint64_t>(index);
}

const char *Bus::name(int32_t index) const { return m_names[index]; }

bool Bus::resolve(const char *path, zq645_session *session)
{
    for (int32_t i = 0; i < ZQ645_MAX_DEVICES; ++i) {
        if (std::strncmp(path, m_names[i], ZQ645_NAME_SIZE) != 0)
            continue;
        *session = m_devices[static_cast<size_t>(i)].session();
        return *session != 0;
    }
    return false;
}

}  // namespace zq645sim
