/*
 * Polls the device list until a wanted device can be opened, the time is up or the pause callback
 * asks to stop. ResetAndFollow builds on this wait: it notes identity and address before the
 * reset, then looks for that identity, because the index may differ afterwards.
 */
#include "DeviceWait.h"

#include <thread>

#include "DeviceSession.h"
#include "zq645.h"

namespace {

using Clock = std::chrono::steady_clock;
// Short beside a re-enumeration, long beside the cost of a look at the list.
constexpr std::chrono::milliseconds kLookEvery{5};

std::chrono::milliseconds Since(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

int32_t OpenableMatch(const std::function<bool(const DeviceIdentity &)> &wanted, DeviceIdentity &identity)
{
    // The order matters: the probe really opens and closes the device, so it comes last and
    // touches only devices that wanted accepts. identity is overwritten at each listed index, so
    // after -1 it may describe some other device.
    for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index)
        if (ReadDeviceIdentity(index, identity) && wanted(identity) && DeviceSession::Probe(index) == ZQ645_OPEN_OK)
            return index;
    return -1;
}

}  // namespace

DeviceWaitResult WaitForDevice(const std::function<bool(const DeviceIdentity &)> &wanted,
                               std::chrono::milliseconds timeout,
                               const std::function<bool(std::chrono::milliseconds)> &pause)
{
    const Clock::time_point start = Clock::now();
    DeviceWaitResult result;
    for (;;) {
        result.index = OpenableMatch(wanted, result.identity);
        result.took = Since(start);
        if (result.index >= 0) {
            result.found = true;
            return result;
        }
        // Checked after the look, so even a zero timeout gets one look at the list.
        if (result.took >= timeout)
            return result;
        // The last pause is cut to what is left: at 98 of 100 ms the step is 2 ms, not 5.
        const std::chrono::milliseconds step = std::min(kLookEvery, timeout - result.took);
        // Without a callback the comma expression sleeps and yields false, so the loop goes on.
        if (pause ? pause(step) : (std::this_thread::sleep_for(step), false)) {
            result.stopped = true;
            return result;
        }
    }
}

DeviceResetResult ResetAndFollow(int32_t index, std::chrono::milliseconds timeout,
                                 const std::function<bool(std::chrono::milliseconds)> &pause)
{
    DeviceResetResult result;
    DeviceIdentity identity;
    if (!ReadDeviceIdentity(index, identity))
        return result;
    result.addressBefore = ZQ645GetDeviceAddress(index);
    const Clock::time_point start = Clock::now();
    result.sent = ZQ645ResetDevice(index) != 0;
    if (!result.sent)
        return result;
    const DeviceWaitResult back = WaitForDevice(
        [&](const DeviceIdentity &listed) { return SameDevice(listed, identity); },
        timeout, pause);
    result.took = Since(start);
    result.cameBack = back.found;
    result.index = back.index;
    if (back.found)
        result.addressAfter = ZQ645GetDeviceAddress(back.index);
    return result;
}
