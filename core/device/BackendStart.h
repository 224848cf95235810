// Choosing the device library's backend, once, at the start of either front end.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct BackendChoice {
    bool simulate = false;                              // --simulate
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;  // --usb-id VVVV:PPPP, repeatable
    int32_t simDevices = 1;                             // --sim-devices N, with --simulate
};

// The simulated bus's loopback devices from index 0 on: an open registry's
// test ids; each its own serial and port (SIM00 at 0-1, SIM01 at 0-2, ...).
inline constexpr uint16_t kSimVendor = 0x1209;
inline constexpr uint16_t kSimProduct = 0x0001;

// Selects the backend (the USB id filters first: they must be in place before
// it starts), and plugs the simulated bus's loopback devices. Returns a warning
// for the user, or null: without a USB bus no device can be listed.
const char *StartBackend(const BackendChoice &choice);
