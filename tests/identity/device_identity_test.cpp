// A device's identity: its port text, when two are the same device, and
// where it is listed now.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "DeviceIdentity.h"
#include "zq645_sim.h"

namespace {

TEST(PortPathText, BusThenPortsFromTheRootHubDown)
{
    struct Case {
        uint8_t bus;
        std::vector<uint8_t> ports;
        const char *text;
    };
    const Case cases[] = {
        {0, {1}, "0-1"},
        {3, {2, 4}, "3-2.4"},
        {255, {1, 2, 3, 4, 5, 6, 7}, "255-1.2.3.4.5.6.7"},
        {1, {}, "1"},
    };
    for (const Case &c : cases) {
        ZQ645_DEVICE_INFO info{};
        info.bus_number = c.bus;
        info.port_count = static_cast<uint8_t>(c.ports.size());
        std::copy(c.ports.begin(), c.ports.end(), info.port_path);
        EXPECT_EQ(PortPathText(info), c.text);
    }
    ZQ645_DEVICE_INFO bad{};
    bad.bus_number = 2;
    bad.port_count = 200;  // more than the path holds: only what it holds
    EXPECT_EQ(PortPathText(bad), "2-0.0.0.0.0.0.0");
}

TEST(SameDevice, IdsAndSerialOrWithoutSerialThePort)
{
    const DeviceIdentity board{0x1209, 0x0001, "A1", "1-2"};
    struct Case {
        DeviceIdentity other;
        bool same;
        const char *why;
    };
    const Case cases[] = {
        {{0x1209, 0x0001, "A1", "1-2"}, true, "identical"},
        {{0x1209, 0x0001, "A1", "3-4.1"}, true, "moved to another port"},
        {{0x1209, 0x0001, "A2", "1-2"}, false, "another serial on the same port"},
        {{0x1209, 0x0001, "", "1-2"}, false, "one without a serial"},
        {{0x1209, 0x0002, "A1", "1-2"}, false, "another product"},
        {{0x120A, 0x0001, "A1", "1-2"}, false, "another vendor"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SameDevice(board, c.other), c.same) << c.why;
        EXPECT_EQ(SameDevice(c.other, board), c.same) << c.why << ", turned round";
    }
    const DeviceIdentity bare{0x1209, 0x0001, "", "1-2"};
    EXPECT_TRUE(SameDevice(bare, {0x1209, 0x0001, "", "1-2"}));
    EXPECT_FALSE(SameDevice(bare, {0x1209, 0x0001, "", "1-3"})) << "without serials only the port tells";
}

class ListedIdentity : public ::testing::Test {
protected:
    void SetUp() override { zq645_sim_reset(); }
    void TearDown() override { zq645_sim_reset(); }
};

TEST_F(ListedIdentity, ReadsWhatTheDeviceDeclares)
{
    ASSERT_TRUE(zq645_sim_plug(4, 0x1209, 0x0001));
    DeviceIdentity identity;
    ASSERT_TRUE(ReadDeviceIdentity(4, identity));
    EXPECT_EQ(identity.vendorId, 0x1209);
    EXPECT_EQ(identity.productId, 0x0001);
    EXPECT_EQ(identity.serial, "SIM04");
    EXPECT_EQ(identity.port, "0-5");
    EXPECT_FALSE(ReadDeviceIdentity(3, identity));
    EXPECT_FALSE(ReadDeviceIdentity(-1, identity));
    EXPECT_FALSE(ReadDeviceIdentity(ZQ645_MAX_DEVICES, identity));
}

TEST_F(ListedIdentity, FindsTheSameDeviceNotALookAlike)
{
    ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    ASSERT_TRUE(zq645_sim_plug(1, 0x1209, 0x0001));
    ASSERT_TRUE(zq645_sim_set_strings(1, "m", "p", "WANTED"));
    DeviceIdentity wanted;
    ASSERT_TRUE(ReadDeviceIdentity(1, wanted));
    EXPECT_EQ(FindDeviceIndex(wanted), 1);

    // It leaves and a look-alike with another serial takes its index.
    ASSERT_TRUE(zq645_sim_reenumerate(1, 10000, 7, nullptr));
    ASSERT_TRUE(zq645_sim_plug(1, 0x1209, 0x0001));
    EXPECT_EQ(FindDeviceIndex(wanted), -1);

    ASSERT_TRUE(zq645_sim_reenumerate(0, 0, 9, "WANTED-NOT"));
    ASSERT_TRUE(zq645_sim_unplug(1));
    ASSERT_TRUE(zq645_sim_plug(1, 0x1209, 0x0001));
    ASSERT_TRUE(zq645_sim_set_strings(1, "m", "p", "WANTED"));
    EXPECT_EQ(FindDeviceIndex(wanted), 1) << "same ids and serial, wherever it sits";
}

TEST_F(ListedIdentity, FollowsAReenumerationToItsNewIndex)
{
    ASSERT_TRUE(zq645_sim_plug(2, 0x1209, 0x0001));
    DeviceIdentity wanted;
    ASSERT_TRUE(ReadDeviceIdentity(2, wanted));
    ASSERT_TRUE(zq645_sim_reenumerate(2, 0, 12, nullptr));
    // The return is on the bus's own thread: bounded wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int32_t found = -1;
    while ((found = FindDeviceIndex(wanted)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(found, 12);
}

}  // namespace
