/*
 * Builds a device's identity from the library's listing entry and finds the device again by
 * comparing identities. FindDeviceIndex reads the indexes in turn and returns the first one
 * SameDevice accepts; nothing is cached, so the answer holds only for the moment of the call.
 */
#include "DeviceIdentity.h"

#include <cstdio>

#include "LinkText.h"

std::string PortPathText(const ZQ645_DEVICE_INFO &info)
{
    const std::string ports = PortNumbersText(info);
    return std::to_string(info.bus_number) + (ports.empty() ? "" : "-" + ports);
}

std::string DeviceIdentityText(const DeviceIdentity &identity)
{
    // Four digits, a colon, four digits and the terminator: "1209:0001" fills all ten.
    char ids[10];
    std::snprintf(ids, sizeof ids, "%04X:%04X", identity.vendorId, identity.productId);
    std::string text = ids;
    if (!identity.serial.empty())
        text += "，序列号 " + identity.serial;
    return text + "，端口 " + identity.port;
}

DeviceIdentity IdentityOf(const ZQ645_DEVICE_INFO &info)
{
    return {info.vendor_id, info.product_id, info.serial, PortPathText(info)};
}

bool ReadDeviceIdentity(int32_t index, DeviceIdentity &identity)
{
    ZQ645_DEVICE_INFO info;
    if (!ZQ645GetDeviceInfo(index, &info))
        return false;
    identity = IdentityOf(info);
    return true;
}

bool SameDevice(const DeviceIdentity &a, const DeviceIdentity &b)
{
    if (a.vendorId != b.vendorId || a.productId != b.productId || a.serial != b.serial)
        return false;
    // Without a serial, two boards of one kind differ only by where they sit.
    return !a.serial.empty() || a.port == b.port;
}

int32_t FindDeviceIndex(const DeviceIdentity &identity)
{
    DeviceIdentity listed;
    // An index that cannot be read is skipped rather than ending the search, so a gap in the list
    // hides nothing behind it.
    for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index)
        if (ReadDeviceIdentity(index, listed) && SameDevice(listed, identity))
            return index;
    return -1;
}
