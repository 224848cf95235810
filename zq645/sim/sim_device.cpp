/*
 * Simulates one loopback device: a write puts a packet on its endpoint's queue and a read takes it
 * off, unless a source or sink replaces the loop. One mutex guards the state, and blocked
 * transfers sleep on one condition variable, so a change that could let them go on or end must
 * notify it. A transfer remembers its session and an abort count, and gives up when either has
 * moved. Plugging, leaving and unplugging go through forget, which puts the slot back to defaults.
 * Test controls arm faults that later transfers use up or obey.
 */
#include "sim_device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zq645_sim.h"

namespace zq645sim {
namespace {

// Source packets are copied from this, 256 bytes at a time: byte n of a
// source stream is n mod 256.
struct CounterPattern {
    // A 256-byte copy may start at offset 255 and then ends at byte 510, so two rounds of the
    // pattern are enough.
    uint8_t bytes[512];
    CounterPattern()
    {
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<uint8_t>(i);
    }
};
const CounterPattern kPattern;

bool IsDataEndpoint(int32_t endpoint) { return endpoint >= 1 && endpoint <= ZQ645_MAX_ENDPOINT; }

// Sets the outcome and zeroes *length, then returns the 0 that read and write hand back on
// failure.
int32_t Fail(uint32_t *length, int32_t result, int32_t systemError = 0)
{
    zq645_set_transfer_result(result, systemError);
    *length = 0;
    return 0;
}

// An endpoint address of this device: number 1..8, with or without the IN bit.
bool IsDataAddress(int32_t address)
{
    return (address & ~ZQ645_ENDPOINT_IN) >= 1 && (address & ~ZQ645_ENDPOINT_IN) <= ZQ645_MAX_ENDPOINT;
}

}  // namespace

// Fails on an occupied slot without touching the device there. The serial must not be null.
bool Device::plug(uint16_t vendorId, uint16_t productId, const char *serial, uint8_t port, uint8_t address)
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        return false;
    forget();
    m_present = true;
    m_vendorId = vendorId;
    m_productId = productId;
    m_serial = serial;
    m_port = port;
    m_address = address;
    return true;
}

// Brings back a device that left. Its identity, speed, port, sources and sinks return, while
// queued packets, halts and armed faults do not. The port is the one it left with, even in another
// slot.
bool Device::plug(const Kept &kept, uint8_t address)
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        return false;
    forget();
    m_present = true;
    m_vendorId = kept.vendorId;
    m_productId = kept.productId;
    m_manufacturer = kept.manufacturer;
    m_product = kept.product;
    m_serial = kept.serial;
    m_speed = kept.speed;
    m_port = kept.port;
    m_address = address;
    for (size_t i = 0; i < m_endpoints.size(); ++i) {
        m_endpoints[i].sourceSize = kept.sourceSizes[i];
        m_endpoints[i].sink = kept.sinks[i];
    }
    return true;
}

std::optional<Device::Kept> Device::leave()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return std::nullopt;
    // Filled by position, so the order must match the fields of Kept. The copy has to come before
    // forget, which wipes these values.
    Kept kept{m_vendorId, m_productId, m_manufacturer, m_product, m_serial, m_speed, m_port, {}, {}};
    for (size_t i = 0; i < m_endpoints.size(); ++i) {
        kept.sourceSizes[i] = m_endpoints[i].sourceSize;
        kept.sinks[i] = m_endpoints[i].sink;
    }
    forget();
    m_changed.notify_all();
    return kept;
}

uint8_t Device::address() const
{
    std::lock_guard lock(m_mutex);
    return m_present ? m_address : 0;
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

// Call with m_mutex held. The waiting counts are left alone because each blocked transfer lowers
// its own when it wakes, and the caller must notify m_changed if transfers may be asleep.
void Device::forget()
{
    m_present = false;
    m_vendorId = m_productId = 0;
    m_session = 0;
    m_endpoints = {};
    // The abort counts only go up. Setting them back could match the value a sleeping transfer
    // remembers and hide the change from it.
    ++m_readAborts;
    ++m_writeAborts;
    m_failNextRead = m_failNextWrite = false;
    m_shortNextWrite.reset();
    m_holdWrites = false;
    m_speed = ZQ645_SPEED_HIGH;
    m_port = m_address = 0;
    m_manufacturer = ZQ645_SIM_MANUFACTURER;
    m_product = ZQ645_SIM_PRODUCT;
    m_serial.clear();
    m_configuration = 1;
    m_alternate = 0;
    m_vendorBuffer.clear();
    m_scripts.clear();
    m_descriptors.clear();
}

// Needs m_mutex held and an address that IsDataAddress accepts, since the number less one is the
// array index.
void Device::haltLocked(int32_t address, bool halt)
{
    Endpoint &e = m_endpoints[(address & ~ZQ645_ENDPOINT_IN) - 1];
    const bool in = address & ZQ645_ENDPOINT_IN;
    bool &halted = in ? e.inHalted : e.outHalted;
    uint32_t &seen = in ? e.inClearsSeen : e.outClearsSeen;
    const uint32_t needed = in ? e.inClearsNeeded : e.outClearsNeeded;
    if (halt) {
        halted = true;
        // A new halt starts the count of clear requests afresh. With two needed, the first request
        // leaves the endpoint halted and the second frees it.
        seen = 0;
    } else if (halted && needed != 0 && ++seen >= needed) {
        halted = false;
    }
    m_changed.notify_all();
}

int32_t Device::open(zq645_session session)
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return ZQ645_OPEN_NO_DEVICE;
    // One session at a time: a second open is refused until close or unplug sets m_session to 0.
    if (m_session != 0)
        return ZQ645_OPEN_ALREADY_OPEN;
    m_session = session;
    return ZQ645_OPEN_OK;
}

bool Device::close()
{
    std::lock_guard lock(m_mutex);
    if (m_session == 0)
        return false;
    // Queued packets stay for the next session. Transfers blocked in this one wake and end with
    // ZQ645_RESULT_NO_DEVICE.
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
    // The product id is widened before the shift. Vendor 0x1234 and product 0x5678 give
    // 0x56781234.
    return uint32_t{m_vendorId} | uint32_t{m_productId} << 16;
}

// Waits for ready() with the mutex held on entry and exit, and returns false only on timeout. A
// timeout of 0 waits without limit. The waiting count rises only if the call really has to sleep,
// which is what lets other methods skip a needless notify.
template <class Ready>
bool Device::waitUntil(std::unique_lock<std::mutex> &lock, uint32_t timeoutMs, int32_t &waiting, Ready ready)
{
    if (ready())
        return true;
    ++waiting;
    bool met = true;
    if (timeoutMs == 0)
        m_changed.wait(lock, ready);
    else
        met = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    --waiting;
    return met;
}

// Takes one packet, or the part of it that fits; the rest stays for the next read. With
// unendedPacketSize set it may join several packets. Errors are tested in a fixed order after each
// wait: session, abort, stall, and only then data.
int32_t Device::read(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    if (!IsDataEndpoint(endpoint))
        return Fail(length, ZQ645_RESULT_NO_ENDPOINT);
    const size_t wanted = std::min<uint32_t>(*length, ZQ645_MAX_TRANSFER);
    if (!buffer || wanted == 0)
        return Fail(length, ZQ645_RESULT_FAILED, EINVAL);

    std::unique_lock lock(m_mutex);
    if (m_session != session)
        return Fail(length, ZQ645_RESULT_NO_DEVICE);
    // One flag serves the whole device, so the next read on any data endpoint uses it up.
    if (m_failNextRead) {
        m_failNextRead = false;
        return Fail(length, ZQ645_RESULT_FAILED, EIO);
    }
    Endpoint &e = m_endpoints[endpoint - 1];
    // An abort affects transfers already under way. A read that starts later remembers the new
    // count and is not disturbed.
    const uint64_t aborts = m_readAborts;
    auto released = [&] { return m_session != session || m_readAborts != aborts; };
    auto ready = [&] { return released() || e.inHalted || e.sourceSize != 0 || !e.packets.empty(); };
    // The bound is the whole transfer's, however many dropped packets it skips.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto *bytes = static_cast<uint8_t *>(buffer);
    size_t total = 0;
    // What a read that goes on past an unended packet had taken waits for the next read.
    auto fail = [&](int32_t result, int32_t systemError = 0) {
        // The bytes go back as a single packet at the front, so the next read gets them first and
        // in order. A read goes on only after a packet is used up, so no half-read head is in the
        // way.
        if (total != 0) {
            e.packets.emplace_front(bytes, bytes + total);
            e.queuedBytes += total;
        }
        return Fail(length, result, systemError);
    };
    for (;;) {
        uint32_t left = 0;
        if (timeoutMs != 0) {
            // Rounded up and kept at 1 or more, because waitUntil takes 0 as "no limit". With 0.3
            // ms left it waits 1 ms, and with the deadline past it still looks once more.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            left = static_cast<uint32_t>(std::max<int64_t>(rest.count(), 1));
        }
        if (!waitUntil(lock, left, m_waitingReads, ready))
            return fail(ZQ645_RESULT_TIMEOUT, ETIMEDOUT);
        // released() is also true for a changed session, so the session is tested first to tell a
        // lost device from an abort.
        if (m_session != session)
            return fail(ZQ645_RESULT_NO_DEVICE);
        if (released())
            return fail(ZQ645_RESULT_ABORTED);
        // A halt wins over queued data, which stays for after the halt is cleared.
        if (e.inHalted)
            return fail(ZQ645_RESULT_STALL);
        size_t taken = 0;
        // The packet was dropped, so wait for another within the same deadline.
        if (!takeIn(e, bytes + total, wanted - total, &taken))
            continue;
        total += taken;
        // With a packet size of 512 and room for 4096, a packet of 1024 does not end the read, but
        // a following one of 100 does, giving 1124 bytes. An empty packet or a full buffer also
        // ends it. If nothing follows, the read times out and the 1024 bytes are put back.
        const bool unended = e.unendedPacketSize != 0 && e.sourceSize == 0 && taken != 0 &&
                             taken % e.unendedPacketSize == 0 && e.headOffset == 0 && total < wanted;
        if (!unended)
            break;
    }
    *length = static_cast<uint32_t>(total);
    zq645_set_transfer_done(static_cast<uint32_t>(wanted), *length);
    return 1;
}

// Copies from one packet and returns false only when that packet was dropped. Needs m_mutex held
// and either a source or a queued packet, which read's ready() ensures. While a source is on,
// queued packets wait behind it.
bool Device::takeIn(Endpoint &e, uint8_t *buffer, size_t wanted, size_t *taken)
{
    if (e.sourceSize != 0) {
        // Nothing left means a new source packet begins, the point where an armed drop or
        // corruption takes hold.
        if (e.sourceLeft == 0) {
            if (e.dropNextIn) {
                e.dropNextIn = false;
                // The count moves on past the lost packet, so the reader sees a gap in the byte
                // pattern.
                e.sourceCount += e.sourceSize;
                return false;
            }
            e.sourceLeft = e.sourceSize;
            if (e.corruptNextIn) {
                // Kept as a position in the stream because a packet may be read in pieces. With
                // the count at 1024 and offset 300 it is 1324, so of two 200-byte reads the second
                // has its byte 100 flipped. An offset past the packet hits its last byte.
                e.corruptSourceAt = e.sourceCount + std::min(*e.corruptNextIn, e.sourceSize - 1);
                e.corruptNextIn.reset();
            }
        }
        const size_t n = std::min<size_t>(wanted, e.sourceLeft);
        for (size_t done = 0; done < n;) {
            const size_t part = std::min<size_t>(n - done, 256);
            std::memcpy(buffer + done, kPattern.bytes + ((e.sourceCount + done) & 0xFF), part);
            done += part;
        }
        if (e.corruptSourceAt && *e.corruptSourceAt - e.sourceCount < n) {
            buffer[*e.corruptSourceAt - e.sourceCount] ^= 0xFF;
            e.corruptSourceAt.reset();
        }
        // Moved on only now, because the copy and the corruption above work from the count at the
        // start of this read.
        e.sourceLeft -= static_cast<uint32_t>(n);
        e.sourceCount += n;
        *taken = n;
        return true;
    }

    std::vector<uint8_t> &packet = e.packets.front();
    // Faults apply to a packet no read has begun. Drop comes before corruption, which then stays
    // armed for the next packet that has bytes.
    const bool fresh = e.headOffset == 0;
    const bool drop = fresh && e.dropNextIn;
    if (drop)
        e.dropNextIn = false;
    if (fresh && !drop && e.corruptNextIn && !packet.empty()) {
        packet[std::min<size_t>(*e.corruptNextIn, packet.size() - 1)] ^= 0xFF;
        e.corruptNextIn.reset();
    }
    const size_t n = drop ? 0 : std::min(wanted, packet.size() - e.headOffset);
    if (n > 0)
        std::memcpy(buffer, packet.data() + e.headOffset, n);
    e.headOffset += n;
    // An empty packet is used up at once and gives a successful read of 0 bytes. The byte count
    // falls when a packet leaves, so a half-read one still takes up its full size.
    if (drop || e.headOffset == packet.size()) {
        e.queuedBytes -= packet.size();
        e.packets.pop_front();
        e.headOffset = 0;
        if (m_waitingWrites > 0)
            m_changed.notify_all();
    }
    *taken = n;
    return !drop;
}

bool Device::hasRoom(const Endpoint &endpoint, size_t size) const
{
    // An empty queue accepts a write of any size. Otherwise one larger than ZQ645_SIM_FIFO_BYTES
    // would wait forever.
    if (endpoint.sink || size == 0 || endpoint.packets.empty())
        return true;
    return endpoint.packets.size() < ZQ645_SIM_FIFO_PACKETS &&
           endpoint.queuedBytes + size <= ZQ645_SIM_FIFO_BYTES;
}

int32_t Device::write(zq645_session session, int32_t endpoint, const void *buffer, uint32_t *length,
                      uint32_t timeoutMs)
{
    if (!IsDataEndpoint(endpoint))
        return Fail(length, ZQ645_RESULT_NO_ENDPOINT);
    // A null buffer is accepted for a zero-length write.
    if (!buffer && *length != 0)
        return Fail(length, ZQ645_RESULT_FAILED, EINVAL);

    // Taken before the lock and the wait, so the gap tested in loopedBack runs to when the caller
    // began, not to when room was found.
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    if (m_session != session)
        return Fail(length, ZQ645_RESULT_NO_DEVICE);
    if (m_failNextWrite) {
        m_failNextWrite = false;
        return Fail(length, ZQ645_RESULT_FAILED, EIO);
    }
    Endpoint &e = m_endpoints[endpoint - 1];
    // Worked out anew on each call, since the cap may be set or used up by another thread while
    // this write sleeps.
    auto size = [&] { return m_shortNextWrite ? std::min(*length, *m_shortNextWrite) : *length; };
    const uint64_t aborts = m_writeAborts;
    auto released = [&] { return m_session != session || m_writeAborts != aborts; };
    auto ready = [&] { return released() || e.outHalted || (!m_holdWrites && hasRoom(e, size())); };
    if (!waitUntil(lock, timeoutMs, m_waitingWrites, ready))
        return Fail(length, ZQ645_RESULT_TIMEOUT, ETIMEDOUT);
    if (m_session != session)
        return Fail(length, ZQ645_RESULT_NO_DEVICE);
    if (released())
        return Fail(length, ZQ645_RESULT_ABORTED);
    if (e.outHalted)
        return Fail(length, ZQ645_RESULT_STALL);

    const uint32_t n = size();
    m_shortNextWrite.reset();
    // The caller is told n bytes were sent, even when fewer are looped back below.
    zq645_set_transfer_done(*length, n);
    *length = n;
    // Must come before lastWriteEnd is updated, because it measures the gap since the previous
    // write.
    const size_t back = loopedBack(e, n, began);
    e.lastWriteEnd = std::chrono::steady_clock::now();
    // Sinks and zero-length writes succeed but queue nothing. They still count as the last write.
    if (e.sink || n == 0)
        return 1;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    e.packets.emplace_back(bytes, bytes + back);
    e.queuedBytes += back;
    wakeReaders();
    return 1;
}

// Works out how many bytes of a write come back. With a mishandled packet size of 512, 1024 bytes
// return as 1023 and 1000 stay 1000. With a gap of 200 µs and 64 kept, a write begun 150 µs after
// the last one ended returns at most 64. The first write on an endpoint has no gap to test.
size_t Device::loopedBack(Endpoint &e, size_t length, std::chrono::steady_clock::time_point began) const
{
    size_t back = length;
    if (e.mishandledPacketSize != 0 && back != 0 && back % e.mishandledPacketSize == 0)
        --back;
    if (e.truncateGapUs != 0 && e.lastWriteEnd &&
        began - *e.lastWriteEnd < std::chrono::microseconds(e.truncateGapUs))
        back = std::min<size_t>(back, e.truncateKept);
    return back;
}

// Call with m_mutex held. A reader adds itself to the count under the same mutex before it sleeps,
// so a count of 0 means there is none to wake.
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
    // Raising the count is the whole signal: sleeping transfers compare it with the value they
    // remembered and end with ZQ645_RESULT_ABORTED.
    ++(direction == Direction::In ? m_readAborts : m_writeAborts);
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
    // Skips hasRoom, so a test can queue more than loopback writes could.
    e.packets.emplace_back(bytes, bytes + length);
    e.queuedBytes += length;
    wakeReaders();
    return true;
}

void Device::failNext(Direction direction)
{
    std::lock_guard lock(m_mutex);
    if (m_present)
        (direction == Direction::In ? m_failNextRead : m_failNextWrite) = true;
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
    // Writes held back are asleep and need this to notice that the hold was lifted.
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
    // Restarts the stream at byte 0 on a packet boundary, even if the source was already running.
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
    // Turning a sink on makes room at once, so writes blocked on a full queue can finish.
    m_changed.notify_all();
}

int32_t Device::waiting(Direction direction) const
{
    std::lock_guard lock(m_mutex);
    return direction == Direction::In ? m_waitingReads : m_waitingWrites;
}

bool Device::info(ZQ645_DEVICE_INFO *info) const
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    info->vendor_id = m_vendorId;
    info->product_id = m_productId;
    zq645_copy_string(info->manufacturer, m_manufacturer.c_str());
    zq645_copy_string(info->product, m_product.c_str());
    zq645_copy_string(info->serial, m_serial.c_str());
    info->bus_number = 0;
    info->port_count = 1;
    info->port_path[0] = m_port;
    info->speed = m_speed;
    info->interface_number = 0;
    info->alternate_setting = 0;
    return true;
}

// Returns the full count even when capacity is smaller, so a caller can size its array from it,
// and -1 when no device is present. Each number lists OUT before IN.
int32_t Device::endpoints(ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity) const
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return -1;
    const auto maxPacket = static_cast<uint16_t>(m_speed == ZQ645_SPEED_FULL ? 64 : 512);
    int32_t count = 0;
    for (uint8_t number = 1; number <= ZQ645_MAX_ENDPOINT; ++number) {
        for (uint8_t in = 0; in <= 1; ++in, ++count) {
            if (count < capacity)
                endpoints[count] = {static_cast<uint8_t>(number | (in ? ZQ645_ENDPOINT_IN : 0)), number, in,
                                    ZQ645_TYPE_BULK, maxPacket, 1, 0};
        }
    }
    return count;
}

bool Device::setSpeed(int32_t speed)
{
    if (speed != ZQ645_SPEED_FULL && speed != ZQ645_SPEED_HIGH)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    m_speed = speed;
    return true;
}

bool Device::setStrings(const char *manufacturer, const char *product, const char *serial)
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    // std::string cannot be assigned from a null pointer, so null becomes empty.
    m_manufacturer = manufacturer ? manufacturer : "";
    m_product = product ? product : "";
    m_serial = serial ? serial : "";
    return true;
}

bool Device::stall(int32_t address)
{
    if (!IsDataAddress(address))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    haltLocked(address, true);
    return true;
}

bool Device::clearHalt(zq645_session session, int32_t address)
{
    if (!IsDataAddress(address))
        return false;
    std::lock_guard lock(m_mutex);
    if (m_session != session)
        return false;
    // The result says the request reached the device. The endpoint may still be halted if more
    // requests are needed.
    haltLocked(address, false);
    return true;
}

// Frees both directions of each endpoint, whatever number of clear requests was set. Call with
// m_mutex held.
void Device::clearHaltsLocked()
{
    for (Endpoint &e : m_endpoints)
        e.inHalted = e.outHalted = false;
    m_changed.notify_all();
}

bool Device::setHaltClearRequests(int32_t address, uint32_t requests)
{
    if (!IsDataAddress(address))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    Endpoint &e = m_endpoints[(address & ~ZQ645_ENDPOINT_IN) - 1];
    (address & ZQ645_ENDPOINT_IN ? e.inClearsNeeded : e.outClearsNeeded) = requests;
    return true;
}

bool Device::injectZeroLength(int32_t endpoint)
{
    if (!IsDataEndpoint(endpoint))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    // inject refuses a length of 0, so this is the way to queue an empty packet. It adds nothing
    // to queuedBytes.
    m_endpoints[endpoint - 1].packets.emplace_back();
    wakeReaders();
    return true;
}

bool Device::corruptNextIn(int32_t endpoint, uint32_t offset)
{
    if (!IsDataEndpoint(endpoint))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    // Stays armed until a packet with data is begun. Arming it again before then replaces the
    // offset.
    m_endpoints[endpoint - 1].corruptNextIn = offset;
    return true;
}

bool Device::dropNextIn(int32_t endpoint)
{
    if (!IsDataEndpoint(endpoint))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    m_endpoints[endpoint - 1].dropNextIn = true;
    return true;
}

bool Device::truncateCloseWrites(int32_t endpoint, uint32_t gapUs, uint32_t kept)
{
    if (!IsDataEndpoint(endpoint))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    Endpoint &e = m_endpoints[endpoint - 1];
    e.truncateGapUs = gapUs;
    e.truncateKept = kept;
    return true;
}

bool Device::dropZeroLength(int32_t endpoint, uint32_t packetSize)
{
    if (!IsDataEndpoint(endpoint))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    // A size of 0 ends reads at each packet again. Sources ignore this setting.
    m_endpoints[endpoint - 1].unendedPacketSize = packetSize;
    return true;
}

bool Device::mishandleFullPackets(int32_t endpoint, uint32_t packetSize)
{
    if (!IsDataEndpoint(endpoint))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    // A write that is a multiple of this size comes back one byte short. A size of 0 turns that
    // off.
    m_endpoints[endpoint - 1].mishandledPacketSize = packetSize;
    return true;
}

}  // namespace zq645sim
