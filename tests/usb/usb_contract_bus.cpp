// The contract tests' bus on the USB backend, with umockdev devices.
//
// An index is a position in bus and port order, not a slot: device k sits on
// port k + 1, and a plug at k fills the free positions below it with ordinary
// listed devices so that it lands at k. Those fillers are real arrivals, so
// tests that count notices after plugging above index 0 do not fit this bus.
#include "ContractBus.h"
#include "UsbTestEnvironment.h"
#include "zq645.h"
#include "zq645_usb.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

EmulatedDeviceOptions AtIndex(int32_t index, uint16_t vendorId, uint16_t productId)
{
    EmulatedDeviceOptions o;
    o.vendor = vendorId;
    o.product = productId;
    o.port = uint8_t(index + 1);
    o.endpointNumbers = ZQ645_MAX_ENDPOINT;
    o.interruptMaxPacket = 64;
    return o;
}

class UsbBus final : public ContractBus {
public:
    void reset() override
    {
        for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index)
            ZQ645CloseDevice(index);
        for (EmulatedDevice *&device : devices_) {
            if (device)
                Emulation().Unplug(device);
            device = nullptr;
        }
    }

    bool plug(int32_t index, uint16_t vendorId, uint16_t productId) override
    {
        return PlugAt(index, AtIndex(index, vendorId, productId));
    }

    bool unplug(int32_t index) override
    {
        if (!Valid(index) || !devices_[index])
            return false;
        Emulation().Unplug(devices_[index]);
        devices_[index] = nullptr;
        return true;
    }

    bool sendIn(int32_t index, int32_t endpoint, const std::vector<uint8_t> &packet) override
    {
        if (!Valid(index) || !devices_[index] || endpoint < 1 || endpoint > ZQ645_MAX_ENDPOINT)
            return false;
        devices_[index]->Send(endpoint, packet);
        return true;
    }

    bool plugDeclaring(int32_t index, const DeclaredDevice &device) override
    {
        EmulatedDeviceOptions o = AtIndex(index, device.vendorId, device.productId);
        o.manufacturer = device.manufacturer;
        o.productName = device.product;
        o.serial = device.serial;
        const bool high = device.speed == ZQ645_SPEED_HIGH;
        o.speed = high ? "480" : "12";
        o.bulkMaxPacket = high ? 512 : 64;
        return PlugAt(index, o);
    }

    bool stall(int32_t index, int32_t address) override
    {
        if (!Valid(index) || !devices_[index])
            return false;
        devices_[index]->Stall(address);
        return true;
    }

    bool sendZeroLength(int32_t index, int32_t endpoint) override
    {
        return sendIn(index, endpoint, {});
    }

    void holdWrites(int32_t index, bool on) override
    {
        if (Valid(index) && devices_[index])
            devices_[index]->HoldWrites(on);
    }

    bool stallRequest(int32_t index, uint8_t requestType, uint8_t request) override
    {
        if (!Valid(index) || !devices_[index])
            return false;
        devices_[index]->StallRequest(requestType, request);
        return true;
    }

    bool holdRequest(int32_t index, uint8_t requestType, uint8_t request) override
    {
        if (!Valid(index) || !devices_[index])
            return false;
        devices_[index]->HoldRequest(requestType, request);
        return true;
    }

    bool waitBlocked(int32_t index, Direction direction, int count, std::chrono::milliseconds timeout) override
    {
        if (!Valid(index) || !devices_[index])
            return false;
        EmulatedDevice *device = devices_[index];
        return WaitFor(
            [&] { return (direction == Direction::Read ? device->PendingIn() : device->PendingOut()) >= count; },
            std::chrono::duration<double>(timeout).count());
    }

private:
    static bool Valid(int32_t index) { return index >= 0 && index < ZQ645_MAX_DEVICES; }

    bool PlugAt(int32_t index, const EmulatedDeviceOptions &options)
    {
        if (!Valid(index) || devices_[index])
            return false;
        for (int32_t below = 0; below < index; ++below)
            if (!devices_[below] && !Put(below, AtIndex(below, 0x1209, 0x0001)))
                return false;
        // A device further up would sort after this one anyway; nothing to move.
        return Put(index, options);
    }

    bool Put(int32_t index, const EmulatedDeviceOptions &options)
    {
        devices_[index] = Emulation().Plug(options);
        return devices_[index] != nullptr;
    }

    std::array<EmulatedDevice *, ZQ645_MAX_DEVICES> devices_{};
};

}  // namespace

ContractBus &Bus()
{
    static UsbBus bus;
    return bus;
}

int main(int argc, char **argv)
{
    return RunUsbTests(argc, argv);
}
