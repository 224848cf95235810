// Following a device on the libusb backend: emulated devices added and
// removed with their uevents, waited for by identity; a port reset.
#include "UsbTestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "DeviceIdentity.h"
#include "DeviceSelector.h"
#include "DeviceWait.h"
#include "zq645.h"

namespace {

EmulatedDeviceOptions Board(const char *serial, uint8_t port)
{
    EmulatedDeviceOptions options;
    options.serial = serial;
    options.port = port;
    return options;
}

DeviceWaitResult WaitForSerial(const char *serial, std::chrono::milliseconds bound)
{
    const DeviceSelector selector{{}, serial, ""};
    return WaitForDevice([&](const DeviceIdentity &identity) { return selector.Matches(identity); }, bound);
}

TEST(UsbFollow, WaitReturnsOnArrivalAndNotForALookAlike)
{
    auto waiting = std::async(std::launch::async, [] { return WaitForSerial("B1", std::chrono::seconds(20)); });
    EmulatedDevice *lookAlike = Emulation().Plug(Board("B2", 2));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "another serial is not the device";
    EmulatedDevice *board = Emulation().Plug(Board("B1", 3));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const DeviceWaitResult found = waiting.get();
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.identity.serial, "B1");
    EXPECT_EQ(found.identity.port, "1-3");
    DeviceIdentity listed;
    ASSERT_TRUE(ReadDeviceIdentity(found.index, listed));
    EXPECT_TRUE(SameDevice(listed, found.identity));

    // It leaves and comes back on another port: the same device, found again.
    Emulation().Unplug(board);
    EXPECT_EQ(FindDeviceIndex(found.identity), -1);
    EXPECT_FALSE(WaitForSerial("B1", std::chrono::milliseconds(100)).found) << "it is gone";
    board = Emulation().Plug(Board("B1", 5));
    const DeviceWaitResult back = WaitForSerial("B1", std::chrono::seconds(20));
    ASSERT_TRUE(back.found);
    EXPECT_EQ(back.identity.port, "1-5");
    EXPECT_TRUE(SameDevice(back.identity, found.identity));
    EXPECT_EQ(FindDeviceIndex(found.identity), back.index);
    EXPECT_NE(ZQ645GetDeviceAddress(back.index), 0);

    Emulation().Unplug(board);
    Emulation().Unplug(lookAlike);
}

TEST(UsbFollow, WaitTimesOutWithNothingThere)
{
    const DeviceWaitResult none = WaitForSerial("NONE", std::chrono::milliseconds(100));
    EXPECT_FALSE(none.found);
    EXPECT_GE(none.took, std::chrono::milliseconds(100));
}

// The emulated device takes the port reset without leaving the bus: it is
// there again at once, at its index and address.
TEST(UsbFollow, APortResetIsMadeAndTheDeviceIsFollowed)
{
    EmulatedDevice *board = Emulation().Plug(Board("R1", 4));
    const int32_t index = FindSelectedDevice({{}, "R1", ""});
    ASSERT_GE(index, 0);
    const DeviceResetResult reset = ResetAndFollow(index, std::chrono::seconds(20));
    EXPECT_TRUE(reset.sent);
    EXPECT_TRUE(reset.cameBack);
    EXPECT_EQ(reset.index, index);
    EXPECT_NE(reset.addressBefore, 0);
    EXPECT_TRUE(reset.KeptAddress());
    Emulation().Unplug(board);
    EXPECT_FALSE(ZQ645ResetDevice(index)) << "nothing listed there now";
}

}  // namespace

int main(int argc, char **argv)
{
    return RunUsbTests(argc, argv);
}
