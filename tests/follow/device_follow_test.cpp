// Which device the window follows, and where it finds it when it is back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DeviceFollow.h"
#include "zq645.h"
#include "zq645_sim.h"

namespace {

constexpr uint16_t kVendor = 0x1209;
constexpr uint16_t kProduct = 0x0001;

// The manufacturer and product strings are the same for every device plugged here, so devices
// differ just in serial, product ID and index. The strings can be set only once the device is
// plugged.
bool Plug(int32_t index, const char *serial, uint16_t product = kProduct)
{
    return zq645_sim_plug(index, kVendor, product) &&
           zq645_sim_set_strings(index, ZQ645_SIM_MANUFACTURER, ZQ645_SIM_PRODUCT, serial);
}

// The simulated devices outlive a test, so they are cleared on both sides of each one.
class DeviceFollowTest : public ::testing::Test {
protected:
    void SetUp() override { zq645_sim_reset(); }
    void TearDown() override { zq645_sim_reset(); }
};

TEST_F(DeviceFollowTest, FindsTheLostDeviceOnlyWhereItIsItself)
{
    struct Case {
        const char *name;
        // After device "BOARD-1" at index 2 was opened and lost.
        std::function<bool()> meanwhile;
        // -1 means the lost device is not among those listed.
        int32_t expected;
    };
    // The index plays no part in recognising the device, while serial and product ID must both
    // match. In the last case the look-alike has the lower index, so a search that stopped at the
    // first device would miss the right one.
    const Case cases[] = {
        {"not back", [] { return true; }, -1},
        {"back where it was", [] { return Plug(2, "BOARD-1"); }, 2},
        {"back at another index", [] { return Plug(9, "BOARD-1"); }, 9},
        {"a look-alike with another serial", [] { return Plug(2, "BOARD-2"); }, -1},
        {"the same serial on another product", [] { return Plug(2, "BOARD-1", 0x0002); }, -1},
        {"a look-alike first, itself after it",
         [] { return Plug(1, "BOARD-2") && Plug(4, "BOARD-1"); }, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture resets once per test, not per case, so each case clears the devices of the
        // one before.
        zq645_sim_reset();
        ASSERT_TRUE(Plug(2, "BOARD-1"));
        DeviceFollow follow;
        // The device must be listed at this moment, since this is where its identity is learnt for
        // the later comparison.
        ASSERT_TRUE(follow.OpenedAt(2));
        EXPECT_FALSE(follow.Waiting());
        // The runs are given as download first, then receive. They must still be known when the
        // device is found again.
        follow.Lost({true, false});
        ASSERT_TRUE(zq645_sim_unplug(2));
        ASSERT_TRUE(follow.Waiting());
        ASSERT_TRUE(c.meanwhile());
        EXPECT_EQ(follow.ReturnedIndex(), c.expected);
        EXPECT_TRUE(follow.Runs().autoDownload);
        EXPECT_FALSE(follow.Runs().autoReceive);
    }
}

TEST_F(DeviceFollowTest, WaitsOnlyForADeviceLostSinceItWasOpened)
{
    struct Case {
        const char *name;
        std::function<void(DeviceFollow &)> steps;
    };
    const Case cases[] = {
        {"opened, never lost", [](DeviceFollow &) {}},
        {"lost, then forgotten",
         [](DeviceFollow &f) {
             f.Lost({false, true});
             f.Forget();
         }},
        {"lost, then another open",
         [](DeviceFollow &f) {
             f.Lost({false, true});
             f.OpenedAt(2);
         }},
        {"lost, then an open where nothing is listed",
         [](DeviceFollow &f) {
             f.Lost({false, true});
             // An open that finds nothing listed also drops the device known before, so the second
             // Lost has nothing to wait for.
             EXPECT_FALSE(f.OpenedAt(7));
             f.Lost({false, true});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zq645_sim_reset();
        ASSERT_TRUE(Plug(2, "BOARD-1"));
        DeviceFollow follow;
        ASSERT_TRUE(follow.OpenedAt(2));
        c.steps(follow);
        // The device is listed, yet nothing lost is to be reopened.
        EXPECT_FALSE(follow.Waiting());
        // The device at index 2 would match by identity, so -1 here comes from not waiting.
        EXPECT_EQ(follow.ReturnedIndex(), -1);
        EXPECT_FALSE(follow.Runs().autoDownload || follow.Runs().autoReceive);
    }
}

TEST_F(DeviceFollowTest, StatusTexts)
{
    struct Case {
        std::string text, expected;
    };
    // With no runs the text ends after the index, and with no reason the colon is left out as
    // well.
    const Case cases[] = {
        {ReopenedText(3, {}), "设备已重新插入，已在序号 3 重新打开"},
        {ReopenedText(0, {true, false}), "设备已重新插入，已在序号 0 重新打开，自动下传已恢复"},
        {ReopenedText(15, {false, true}), "设备已重新插入，已在序号 15 重新打开，自动接收已恢复"},
        {ReopenedText(7, {true, true}), "设备已重新插入，已在序号 7 重新打开，自动下传和自动接收已恢复"},
        {NotReopenedText(4, nullptr), "设备已重新插入，但未能在序号 4 重新打开"},
        {NotReopenedText(4, "设备接口被占用（内核驱动或其他程序）"),
         "设备已重新插入，但未能在序号 4 重新打开：设备接口被占用（内核驱动或其他程序）"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, c.expected);
}

}  // namespace
