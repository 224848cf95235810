// Listing by --usb-id filters, of devices already present when the backend starts.
#include "UsbTestEnvironment.h"
#include "zq645.h"
#include "zq645_usb.h"

#include <gtest/gtest.h>

namespace {

EmulatedDeviceOptions Device(uint8_t bus, uint8_t port, uint16_t product, uint8_t interfaceClass)
{
    EmulatedDeviceOptions o;
    o.bus = bus;
    o.port = port;
    o.product = product;
    o.interfaceClass = interfaceClass;
    return o;
}

// Present before start: one filtered id on two buses, a second filtered id
// without a vendor-specific interface, and a vendor-specific device not asked for.
void PlugBeforeStart(EmulatedBus &bus)
{
    zq645_usb_add_id_filter(0x1209, 0x0001);
    zq645_usb_add_id_filter(0x1209, 0x00a2);
    bus.Plug(Device(2, 1, 0x0001, 0xFF));
    bus.Plug(Device(1, 4, 0x00a2, 0x03));
    bus.Plug(Device(1, 2, 0x7777, 0xFF));
    bus.Plug(Device(1, 6, 0x0001, 0xFF));
}

TEST(UsbFilter, ListsOnlyTheGivenIdsInBusAndPortOrder)
{
    ASSERT_EQ(zq645_usb_device_count(), 3);
    const uint16_t expected[] = {0x00a2, 0x0001, 0x0001};
    const char *names[] = {"/dev/bus/usb/001/002", "/dev/bus/usb/001/004", "/dev/bus/usb/002/002"};
    for (int index = 0; index < 3; ++index) {
        ASSERT_NE(ZQ645OpenDevice(index), INVALID_CHANNEL) << index;
        EXPECT_EQ(ZQ645GetUsbID(index) >> 16, expected[index]) << index;
        EXPECT_STREQ(ZQ645GetDeviceName(index), names[index]) << index;
    }
    EXPECT_EQ(ZQ645OpenDevice(3), INVALID_CHANNEL);
    // A device listed by id opens on its first interface with data endpoints.
    const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    uint8_t data[3] = {1, 2, 3};
    uint32_t length = 3;
    ASSERT_TRUE(ZQ645WriteEndP(channel, kBulkEndpoint, data, &length));
    uint8_t back[64] = {};
    length = 64;
    ASSERT_TRUE(ZQ645ReadEndP(channel, kBulkEndpoint, back, &length));
    EXPECT_EQ(length, 3u);
    for (int index = 0; index < 3; ++index)
        ZQ645CloseDevice(index);
}

}  // namespace

int main(int argc, char **argv)
{
    return RunUsbTests(argc, argv, PlugBeforeStart);
}
