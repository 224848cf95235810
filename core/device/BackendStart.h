// Choosing the device library's backend, once, at the start of either front end.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct BackendChoice {
    bool simulate = false;                              // --simulate
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;  // --usb-id VVVV:PPPP, repeatable
};

// The simulated bus's loopback device at index 0: an open registry's test ids.
inline constexpr uint16_t kSimVendor = 0x1209;
inline constexpr uint16_t kSimProduct = 0x0001;

// Selects the backend (the USB id filters first: they must be in place before
// it starts), and plugs the simulated bus's loopback device. Returns a warning
// for the user, or null: without a USB bus no device can be listed.
const char *StartBackend(const BackendChoice &choice);
