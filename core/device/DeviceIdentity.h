// What a device is known by across removals and re-enumerations: its ids,
// its serial number and the port it sits on. The index is only where it is
// listed now.
#pragma once

#include <cstdint>
#include <string>

#include "zq645.h"

struct DeviceIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;  // empty when the device has none
    std::string port;    // "B-P[.P…]", bus and ports from the root hub down
};

// "1209:0001，序列号 SIM00，端口 0-1", for messages of either front end.
std::string DeviceIdentityText(const DeviceIdentity &identity);
// "B-P.P…" from the bus number and port path; "B" alone for no ports.
std::string PortPathText(const ZQ645_DEVICE_INFO &info);
DeviceIdentity IdentityOf(const ZQ645_DEVICE_INFO &info);
// False when nothing is listed at index.
bool ReadDeviceIdentity(int32_t index, DeviceIdentity &identity);
// Same ids and serial; for devices without a serial, the same port.
bool SameDevice(const DeviceIdentity &a, const DeviceIdentity &b);
// The index the device is listed at now; -1 when it is not listed.
int32_t FindDeviceIndex(const DeviceIdentity &identity);
