// Choosing a device by ids, serial and port; waiting for it; a port reset.
#include <gtest/gtest.h>

#include <chrono>

#include "DeviceSelector.h"
#include "DeviceWait.h"
#include "zq645_sim.h"

namespace {

TEST(DeviceSelector, MatchesOnEveryPartItNames)
{
    const DeviceIdentity board{0x1209, 0x0001, "A1", "1-2.4"};
    struct Case {
        DeviceSelector selector;
        bool matches;
        const char *why;
    };
    const Case cases[] = {
        {{}, true, "names nothing"},
        {{{}, "A1", ""}, true, "the serial"},
        {{{}, "A", ""}, false, "a serial's start is not the serial"},
        {{{}, "a1", ""}, false, "serials are exact"},
        {{{}, "", "1-2.4"}, true, "the port"},
        {{{}, "", "1-2"}, false, "the hub above it"},
        {{{}, "A1", "1-3"}, false, "right serial, other port"},
        {{{{0x1209, 0x0001}}, "A1", ""}, true, "ids and serial"},
        {{{{0x1209, 0x0002}}, "A1", ""}, false, "a look-alike's ids"},
        {{{{0x1111, 0x2222}, {0x1209, 0x0001}}, "", ""}, true, "any of the ids"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.selector.Matches(board), c.matches) << c.why;
}

TEST(DeviceSelector, PortPathTextIsBusDashPortsDotted)
{
    for (const char *good : {"0-1", "1-2.4", "255-1.2.3.4.5.6.7", "3-10"})
        EXPECT_TRUE(IsPortPathText(good)) << good;
    for (const char *bad : {"", "1", "1-", "-1", "1-2.", "1-2..3", "256-1", "1-256", "01-2", "1-02", "1-1.2.3.4.5.6.7.8",
                            "1:2", "a-1", "1-2 ", " 1-2"})
        EXPECT_FALSE(IsPortPathText(bad)) << bad;
}

class DeviceWaitTest : public ::testing::Test {
protected:
    void SetUp() override { zq645_sim_reset(); }
    void TearDown() override { zq645_sim_reset(); }
};

TEST_F(DeviceWaitTest, FindsTheFirstSelectedDevice)
{
    for (int32_t index : {1, 3, 5})
        ASSERT_TRUE(zq645_sim_plug(index, 0x1209, 0x0001));
    DeviceIdentity found;
    EXPECT_EQ(FindSelectedDevice({{}, "SIM03", ""}, &found), 3);
    EXPECT_EQ(found.port, "0-4");
    EXPECT_EQ(FindSelectedDevice({{}, "", "0-6"}), 5);
    EXPECT_EQ(FindSelectedDevice({}), 1);
    EXPECT_EQ(FindSelectedDevice({{}, "SIM02", ""}), -1);
}

TEST_F(DeviceWaitTest, WaitsOnlyForAnOpenableMatch)
{
    ASSERT_TRUE(zq645_sim_plug(2, 0x1209, 0x0001));
    ASSERT_NE(ZQ645OpenDevice(2), INVALID_CHANNEL);  // held open here: not openable
    const auto wanted = [](const DeviceIdentity &identity) { return identity.serial == "SIM02"; };
    const DeviceWaitResult busy = WaitForDevice(wanted, std::chrono::milliseconds(30));
    EXPECT_FALSE(busy.found);
    EXPECT_FALSE(busy.stopped);
    EXPECT_GE(busy.took, std::chrono::milliseconds(30));
    ZQ645CloseDevice(2);
    const DeviceWaitResult free = WaitForDevice(wanted, std::chrono::milliseconds(30));
    EXPECT_TRUE(free.found);
    EXPECT_EQ(free.index, 2);
    EXPECT_EQ(free.identity.serial, "SIM02");

    int pauses = 0;
    const DeviceWaitResult stopped = WaitForDevice(
        [](const DeviceIdentity &) { return false; }, std::chrono::seconds(60),
        [&pauses](std::chrono::milliseconds) { return ++pauses == 3; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.found);
    EXPECT_EQ(pauses, 3);
}

TEST_F(DeviceWaitTest, AResetIsFollowedUntilTheDeviceIsBack)
{
    ASSERT_TRUE(zq645_sim_plug(4, 0x1209, 0x0001));
    const int32_t before = ZQ645GetDeviceAddress(4);
    const DeviceResetResult reset = ResetAndFollow(4, std::chrono::seconds(20));
    EXPECT_TRUE(reset.sent);
    EXPECT_TRUE(reset.cameBack);
    EXPECT_EQ(reset.index, 4);
    EXPECT_EQ(reset.addressBefore, before);
    EXPECT_EQ(reset.addressAfter, ZQ645GetDeviceAddress(4));
    EXPECT_NE(reset.addressAfter, before) << "the simulated reset re-enumerates";
    EXPECT_FALSE(reset.KeptAddress());

    const DeviceResetResult nothing = ResetAndFollow(7, std::chrono::seconds(1));
    EXPECT_FALSE(nothing.sent);
    EXPECT_FALSE(nothing.cameBack);
    EXPECT_FALSE(ZQ645ResetDevice(-1));
    EXPECT_FALSE(ZQ645ResetDevice(ZQ645_MAX_DEVICES));
}

}  // namespace
