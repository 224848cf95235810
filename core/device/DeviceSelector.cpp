/*
 * Picks a device by ids, serial and port: an empty criterion accepts anything, and those given
 * must all hold. IsPortPathText is strict about spelling because Matches compares ports as plain
 * strings, so another spelling of the same port would not match.
 */
#include "DeviceSelector.h"

#include <algorithm>
#include <cctype>

#include "zq645.h"

bool DeviceSelector::Matches(const DeviceIdentity &identity) const
{
    const bool idsMatch = usbIds.empty() || std::any_of(usbIds.begin(), usbIds.end(), [&](const auto &id) {
                              return id.first == identity.vendorId && id.second == identity.productId;
                          });
    // An exact serial: a look-alike with another one is never the device.
    return idsMatch && (serial.empty() || serial == identity.serial) && (port.empty() || port == identity.port);
}

namespace {

// A decimal number 0..255 without leading zeros, advancing `at`.
bool ReadPortNumber(const std::string &text, size_t &at)
{
    const size_t start = at;
    unsigned value = 0;
    // Stops after three digits, which keeps value at 999 or less. In "1234" the 4 is left for the
    // caller, which wants a separator or the end there and refuses it.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at - start < 3)
        value = value * 10 + unsigned(text[at++] - '0');
    const size_t digits = at - start;
    return digits > 0 && value <= 255 && (digits == 1 || text[start] != '0');
}

}  // namespace

bool IsPortPathText(const std::string &text)
{
    size_t at = 0;
    if (!ReadPortNumber(text, at) || at >= text.size() || text[at++] != '-')
        return false;
    // For "1-2.3" the bus 1 is already read and the rounds take 2 and 3. A trailing dot fails,
    // since a number must follow it.
    for (int ports = 1;; ++ports) {
        if (ports > ZQ645_MAX_PORTS || !ReadPortNumber(text, at))
            return false;
        if (at == text.size())
            return true;
        if (text[at++] != '.')
            return false;
    }
}

int32_t FindSelectedDevice(const DeviceSelector &selector, DeviceIdentity *identity)
{
    DeviceIdentity listed;
    for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index) {
        if (!ReadDeviceIdentity(index, listed) || !selector.Matches(listed))
            continue;
        if (identity)
            *identity = listed;
        return index;
    }
    return -1;
}
