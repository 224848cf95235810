// Endpoint 0 of a simulated device: the standard requests from a table of
// what the device has, the vendor loopback pair, and what tests scripted.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "sim_device.h"
#include "zq645_sim.h"

namespace zq645sim {
namespace {

constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kSetFeature = 0x03;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;
constexpr uint16_t kEndpointHalt = 0;

constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kRecipientMask = 0x1F;

bool IsIn(uint8_t requestType) { return requestType & ZQ645_REQUEST_IN; }

// An IN reply: as much of it as the host asked for.
int32_t Reply(const std::vector<uint8_t> &bytes, uint8_t *data, uint32_t *length)
{
    const uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>(bytes.size()));
    if (n > 0)
        std::memcpy(data, bytes.data(), n);
    const uint32_t asked = *length;
    *length = n;
    return n >= asked ? ZQ645_RESULT_COMPLETE : ZQ645_RESULT_SHORT;
}

}  // namespace

DeclaredFacts Device::factsLocked() const
{
    return {m_vendorId, m_productId, m_speed, m_manufacturer, m_product, m_serial};
}

int32_t Device::rawDescriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t *buffer,
                              uint32_t capacity) const
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return -1;
    const auto bytes = descriptorLocked(type, index, language);
    if (!bytes)
        return -1;
    if (capacity > 0)
        std::memcpy(buffer, bytes->data(), std::min<size_t>(capacity, bytes->size()));
    return static_cast<int32_t>(bytes->size());
}

int32_t Device::control(zq645_session session, uint8_t requestType, uint8_t request, uint16_t value,
                        uint16_t index, void *data, uint32_t *length, uint32_t timeoutMs)
{
    auto fail = [length](int32_t result, int32_t systemError = 0) {
        zq645_set_transfer_result(result, systemError);
        *length = 0;
        return 0;
    };
    std::unique_lock lock(m_mutex);
    if (m_session != session)
        return fail(ZQ645_RESULT_NO_DEVICE);
    const Direction direction = IsIn(requestType) ? Direction::In : Direction::Out;
    const auto script = m_scripts.find({requestType, request});
    const uint32_t delayMs = script == m_scripts.end() ? 0 : script->second.delayMs;
    if (delayMs > 0) {
        uint64_t &aborts = direction == Direction::In ? m_readAborts : m_writeAborts;
        const uint64_t abortsAtStart = aborts;
        auto released = [&] { return m_session != session || aborts != abortsAtStart; };
        const bool forever = delayMs == ZQ645_SIM_FOREVER && timeoutMs == 0;
        const uint32_t waitMs = timeoutMs == 0 ? delayMs : std::min(delayMs, timeoutMs);
        int32_t &waiting = direction == Direction::In ? m_waitingReads : m_waitingWrites;
        ++waiting;
        if (forever)
            m_changed.wait(lock, released);
        else
            m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), released);
        --waiting;
        if (m_session != session)
            return fail(ZQ645_RESULT_NO_DEVICE);
        if (released())
            return fail(ZQ645_RESULT_ABORTED);
        if (timeoutMs != 0 && delayMs > timeoutMs)
            return fail(ZQ645_RESULT_TIMEOUT, ETIMEDOUT);
    }
    const int32_t result = answer(requestType, request, value, index, static_cast<uint8_t *>(data), length);
    if (result != ZQ645_RESULT_COMPLETE && result != ZQ645_RESULT_SHORT)
        return fail(result, result == ZQ645_RESULT_STALL ? EPIPE : 0);
    zq645_set_transfer_result(result, 0);
    return 1;
}

int32_t Device::answer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                       uint32_t *length)
{
    const auto script = m_scripts.find({requestType, request});
    if (script != m_scripts.end()) {
        if (script->second.stall)
            return ZQ645_RESULT_STALL;
        if (script->second.reply)
            return IsIn(requestType) ? Reply(*script->second.reply, data, length) : ZQ645_RESULT_COMPLETE;
    }
    const uint8_t type = requestType & kTypeMask;
    if (type == ZQ645_REQUEST_STANDARD)
        return standardRequest(requestType, request, value, index, data, length);
    if (type == ZQ645_REQUEST_VENDOR && (requestType & kRecipientMask) == ZQ645_RECIPIENT_DEVICE) {
        if (request == ZQ645_SIM_VENDOR_WRITE && !IsIn(requestType)) {
            m_vendorBuffer.assign(data, data + *length);
            return ZQ645_RESULT_COMPLETE;
        }
        if (request == ZQ645_SIM_VENDOR_READ && IsIn(requestType))
            return Reply(m_vendorBuffer, data, length);
    }
    return ZQ645_RESULT_STALL;
}

int32_t Device::standardRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t *data, uint32_t *length)
{
    const uint8_t recipient = requestType & kRecipientMask;
    const bool in = IsIn(requestType);
    // Endpoint requests name an endpoint address in wIndex; 0 is endpoint 0 itself.
    const int32_t address = index & 0xFF;
    const int32_t number = address & ~ZQ645_ENDPOINT_IN;
    Endpoint *endpoint = recipient == ZQ645_RECIPIENT_ENDPOINT && number >= 1 && number <= ZQ645_MAX_ENDPOINT
                             ? &m_endpoints[number - 1]
                             : nullptr;
    const bool *halted =
        endpoint ? (address & ZQ645_ENDPOINT_IN ? &endpoint->inHalted : &endpoint->outHalted) : nullptr;
    const bool endpointZero = recipient == ZQ645_RECIPIENT_ENDPOINT && number == 0;
    const bool interfaceZero = recipient == ZQ645_RECIPIENT_INTERFACE && index == 0;

    switch (in ? request | 0x100 : request) {
    case kGetStatus | 0x100:
        if (recipient == ZQ645_RECIPIENT_DEVICE || interfaceZero || endpointZero)
            return Reply({0, 0}, data, length);
        if (halted)
            return Reply({uint8_t(*halted ? 1 : 0), 0}, data, length);
        return ZQ645_RESULT_STALL;
    case kClearFeature:
    case kSetFeature:
        if (!halted || value != kEndpointHalt)
            return ZQ645_RESULT_STALL;
        haltLocked(address, request == kSetFeature);
        *length = 0;
        return ZQ645_RESULT_COMPLETE;
    case kGetDescriptor | 0x100: {
        const auto bytes = descriptorLocked(static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF), index);
        return bytes ? Reply(*bytes, data, length) : ZQ645_RESULT_STALL;
    }
    case kGetConfiguration | 0x100:
        return recipient == ZQ645_RECIPIENT_DEVICE ? Reply({m_configuration}, data, length) : ZQ645_RESULT_STALL;
    case kSetConfiguration:
        if (recipient != ZQ645_RECIPIENT_DEVICE || value > 1)
            return ZQ645_RESULT_STALL;
        m_configuration = static_cast<uint8_t>(value);
        m_alternate = 0;
        clearHaltsLocked();
        *length = 0;
        return ZQ645_RESULT_COMPLETE;
    case kGetInterface | 0x100:
        return interfaceZero && m_configuration ? Reply({m_alternate}, data, length) : ZQ645_RESULT_STALL;
    case kSetInterface:
        if (!interfaceZero || !m_configuration || value >= kAlternateSettings)
            return ZQ645_RESULT_STALL;
        m_alternate = static_cast<uint8_t>(value);
        clearHaltsLocked();
        *length = 0;
        return ZQ645_RESULT_COMPLETE;
    default:
        return ZQ645_RESULT_STALL;
    }
}

std::optional<std::vector<uint8_t>> Device::descriptorLocked(uint8_t type, uint8_t index, uint16_t language) const
{
    // Only strings come in languages.
    const auto replaced = m_descriptors.find({type, index, type == ZQ645_DESCRIPTOR_STRING ? language : 0});
    if (replaced != m_descriptors.end())
        return replaced->second;
    return Descriptor(factsLocked(), type, index, language);
}

bool Device::setDescriptor(uint8_t type, uint8_t index, uint16_t language, const void *data, uint32_t length)
{
    if (length > ZQ645_MAX_CONTROL)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    auto &slot = m_descriptors[{type, index, type == ZQ645_DESCRIPTOR_STRING ? language : uint16_t{0}}];
    if (bytes)
        slot = std::vector<uint8_t>(bytes, bytes + length);
    else
        slot.reset();
    return true;
}

bool Device::scriptReply(uint8_t requestType, uint8_t request, const void *data, uint32_t length)
{
    if (length > ZQ645_MAX_CONTROL || (!data && length > 0))
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    const auto *bytes = static_cast<const uint8_t *>(data);
    m_scripts[{requestType, request}].reply = std::vector<uint8_t>(bytes, bytes + length);
    return true;
}

bool Device::scriptStall(uint8_t requestType, uint8_t request, bool on)
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    m_scripts[{requestType, request}].stall = on;
    return true;
}

bool Device::scriptDelay(uint8_t requestType, uint8_t request, uint32_t delayMs)
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    m_scripts[{requestType, request}].delayMs = delayMs;
    return true;
}

bool Device::forgetScripts()
{
    std::lock_guard lock(m_mutex);
    if (!m_present)
        return false;
    m_scripts.clear();
    return true;
}

}  // namespace zq645sim
