#include "sim_device.h"

#include <algorithm>
#include <cstring>

#include "zq645_sim.h"

namespace zq645sim {
namespace {

// Source packets are slices of this: byte n of a source stream is n mod 256.
struct CounterPattern {
    uint8_t bytes[256 + ZQ645_MAX_READ];
    CounterPattern()
    {
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<uint8_t>(i);
    }
};
const CounterPattern kPattern;

bool IsDataEndpoint(int32_t endpoint) { return endpoint >= 1 && endpoint <= ZQ645_MAX_ENDPOINT; }

int32_t Fail(uint32_t *length)
{
    *length = 0;
    return 0;
}

}  // namespace

bool Device::plug(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        return false;
    forget();
    m_present = true;
    m_vendorId = vendorId;
    m_productId = productId;
    return true;
}

bool Device::unplug()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    forget();
    m_changed.notify_all();
    return true;
}

void Device::forget()
{
    m_present = false;
    m_vendorId = m_productId = 0;
    m_session = 0;
    m_endpoints = {};
    ++m_readAborts;
    ++m_writeAborts;
    m_failNextRead = m_failNextWrite = false;
    m_shortNextWrite.reset();
    m_holdWrites = false;
}

bool Device::open(zq645_session session)
{
    std::lock_guard lock(m_mutex);
    if (!m_present || m_session != 0)
        return false;
    m_session = session;
    return true;
}

bool Device::close()
{
    std::lock_guard lock(m_mutex);
    if (m_session == 0)
        return false;
    m_session = 0;
    m_changed.notify_all();
    return true;
}

zq645_session Device::session() const
{
    std::lock_guard lock(m_mutex);
    return m_session;
}

uint32_t Device::usbId() const
{
    std::lock_guard lock(m_mutex);
    if (m_session == 0)
        return 0;
    return uint32_t{m_vendorId} | uint32_t{m_productId} << 16;
}

int32_t Device::read(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length)
{
    if (!IsDataEndpoint(endpoint) || !buffer)
        return Fail(length);
    const size_t wanted = std::min<uint32_t>(*length, ZQ645_MAX_READ);
    if (wanted == 0)
        return Fail(length);

    std::unique_lock lock(m_mutex);
    if (m_session != session)
        return Fail(length);
    if (m_failNextRead) {
        m_failNextRead = false;
        return Fail(length);
    }
    Endpoint &e = m_endpoints[endpoint - 1];
    const uint64_t aborts = m_readAborts;
    auto released = [&] { return m_session != session || m_readAborts != aborts; };
    auto ready = [&] { return released() || e.sourceSize != 0 || !e.packets.empty(); };
    if (!ready()) {
        ++m_waitingReads;
        m_changed.wait(lock, ready);
        --m_waitingReads;
    }
    if (released())
        return Fail(length);

    if (e.sourceSize != 0) {
        if (e.sourceLeft == 0)
            e.sourceLeft = e.sourceSize;
        const size_t n = std::min<size_t>(wanted, e.sourceLeft);
        std::memcpy(buffer, kPattern.bytes + (e.sourceCount & 0xFF), n);
        e.sourceLeft -= static_cast<uint32_t>(n);
        e.sourceCount += n;
        *length = static_cast<uint32_t>(n);
        return 1;
    }

    std::vector<uint8_t> &packet = e.packets.front();
    const size_t n = std::min(wanted, packet.size() - e.headOffset);
    std::memcpy(buffer, packet.data() + e.headOffset, n);
    e.headOffset += n;
    if (e.headOffset == packet.size()) {
        e.queuedBytes -= packet.size();
        e.packets.pop_front();
        e.headOffset = 0;
        if (m_waitingWrites > 0)
            m_changed.notify_all();
    }
    *length = static_cast<uint32_t>(n);
    return 1;
}

bool Device::hasRoom(const Endpoint &endpoint, size_t size) const
{
    if (endpoint.sink || size == 0 || endpoint.packets.empty())
        return true;
    return endpoint.packets.size() < ZQ645_SIM_FIFO_PACKETS &&
           endpoint.queuedBytes + size <= ZQ645_SIM_FIFO_BYTES;
}

int32_t Device::write(zq645_session session, int32_t endpoint, const void *buffer, uint32_t *length)
{
    if (!IsDataEndpoint(endpoint) || (!buffer && *length != 0))
        return Fail(length);

    std::unique_lock lock(m_mutex);
    if (m_session != session)
        return Fail(length);
    if (m_failNextWrite) {
        m_failNextWrite = false;
        return Fail(length);
    }
    Endpoint &e = m_endpoints[endpoint - 1];
    auto size = [&] { return m_shortNextWrite ? std::min(*length, *m_shortNextWrite) : *length; };
    const uint64_t aborts = m_writeAborts;
    auto released = [&] { return m_session != session || m_writeAborts != aborts; };
    auto ready = [&] { return released() || (!m_holdWrites && hasRoom(e, size())); };
    if (!ready()) {
        ++m_waitingWrites;
        m_changed.wait(lock, ready);
        --m_waitingWrites;
    }
    if (released())
        return Fail(length);

    const uint32_t n = size();
    m_shortNextWrite.reset();
    *length = n;
    if (e.sink || n == 0)
        return 1;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    e.packets.emplace_back(bytes, bytes + n);
    e.queuedBytes += n;
    wakeReaders();
    return 1;
}

void Device::wakeReaders()
{
    if (m_waitingReads > 0)
        m_changed.notify_all();
}

bool Device::abort(Direction direction)
{
    std::lock_guard lock(m_mutex);
    if (m_session == 0)
        return false;
    ++(direction == Direction::Read ? m_readAborts : m_writeAborts);
    m_changed.notify_all();
    return true;
}

bool Device::inject(int32_t endpoint, const void *data, uint32_t length)
{
    if (!IsDataEndpoint(endpoint) || length == 0 || !data)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    Endpoint &e = m_endpoints[endpoint - 1];
    const auto *bytes = static_cast<const uint8_t *>(data);
    e.packets.emplace_back(bytes, bytes + length);
    e.queuedBytes += length;
    wakeReaders();
    return true;
}

void Device::failNext(Direction direction)
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        (direction == Direction::Read ? m_failNextRead : m_failNextWrite) = true;
}

void Device::shortNextWrite(uint32_t length)
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        m_shortNextWrite = length;
}

void Device::holdWrites(bool on)
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return;
    m_holdWrites = on;
    m_changed.notify_all();
}

void Device::source(int32_t endpoint, uint32_t packetSize)
{
    if (!IsDataEndpoint(endpoint))
        return;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return;
    Endpoint &e = m_endpoints[endpoint - 1];
    e.sourceSize = packetSize;
    e.sourceLeft = 0;
    e.sourceCount = 0;
    m_changed.notify_all();
}

void Device::sink(int32_t endpoint, bool on)
{
    if (!IsDataEndpoint(endpoint))
        return;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return;
    m_endpoints[endpoint - 1].sink = on;
    m_changed.notify_all();
}

int32_t Device::waiting(Direction direction) const
{
    std::lock_guard lock(m_mutex);
    return direction == Direction::Read ? m_waitingReads : m_waitingWrites;
}

}  // namespace zq645sim
