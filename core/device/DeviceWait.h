// Waiting for a device to be there: listed and openable. Both backends list
// a device some time after it arrives, so the list is looked at again and
// again rather than trusting a notice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "DeviceIdentity.h"

struct DeviceWaitResult {
    bool found = false;
    bool stopped = false;  // `pause` said to give up
    int32_t index = -1;
    DeviceIdentity identity;
    std::chrono::milliseconds took{0};
};

// Waits at most `timeout` for a listed device that `wanted` accepts and that
// can be opened now. `pause` waits the given time between looks and returns
// true when the wait is to end early (a stop signal); null just sleeps.
DeviceWaitResult WaitForDevice(const std::function<bool(const DeviceIdentity &)> &wanted,
                               std::chrono::milliseconds timeout,
                               const std::function<bool(std::chrono::milliseconds)> &pause = {});

struct DeviceResetResult {
    bool sent = false;      // the library made the reset
    bool cameBack = false;  // the same device was there again within the bound
    int32_t index = -1;     // where it is listed now
    std::chrono::milliseconds took{0};
    int32_t addressBefore = 0;
    int32_t addressAfter = 0;
    bool KeptAddress() const { return cameBack && addressBefore == addressAfter; }
};

// Resets the port of the device listed at index and waits, at most
// `timeout`, for the same device to be listed and openable again.
DeviceResetResult ResetAndFollow(int32_t index, std::chrono::milliseconds timeout,
                                 const std::function<bool(std::chrono::milliseconds)> &pause = {});
