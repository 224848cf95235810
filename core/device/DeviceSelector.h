// Which device a run is for, by what it is known by rather than by index:
// USB ids, serial number, port.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIdentity.h"

struct DeviceSelector {
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;  // any of them; empty: any ids
    std::string serial;  // empty: any serial
    std::string port;    // "B-P[.P…]"; empty: any port

    // True when it names a device: a serial or a port.
    bool NamesDevice() const { return !serial.empty() || !port.empty(); }
    bool Matches(const DeviceIdentity &identity) const;
};

// True when `text` is a port path as PortPathText writes it: "B-P[.P…]",
// each number 0 to 255, at most ZQ645_MAX_PORTS ports.
bool IsPortPathText(const std::string &text);
// The first index whose device the selector matches, its identity in
// *identity; -1 when none is listed.
int32_t FindSelectedDevice(const DeviceSelector &selector, DeviceIdentity *identity = nullptr);
