// The simulated bus's re-enumeration: the device leaves and comes back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ContractBus.h"
#include "ContractSupport.h"
#include "zq645_sim.h"

namespace {

// Collects the simulated bus's arrival and removal notices and uses their running count to tell
// when a device has left and come back. Record appends each event under the mutex and wakes
// waitFor, on which the tests block. SetUp leaves one notice, the arrival at index 2, and a
// completed re-enumeration adds a removal and an arrival. Tests wait for the matching count before
// they look at the returned device, because it is absent in between.
struct Notices {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> events;

    // Counts from the last clear, not from this call, so events that came earlier satisfy it at
    // once. False means kBound ran out.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return events.size() >= count; });
    }
    std::vector<int32_t> seen()
    {
        std::lock_guard lock(mutex);
        return events;
    }
};
// Global because Record receives only the event number and has no other way to the list.
Notices g_notices;

void Record(int32_t event)
{
    std::lock_guard lock(g_notices.mutex);
    g_notices.events.push_back(event);
    g_notices.changed.notify_all();
}

class SimReenumerate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is emptied after the reset, so nothing the reset may send is counted, and the
        // callback is set before the plug, whose arrival becomes notice 1.
        Bus().reset();
        {
            std::lock_guard lock(g_notices.mutex);
            g_notices.events.clear();
        }
        ASSERT_TRUE(ZQ645SetDeviceNotify(0, nullptr, Record));
        ASSERT_TRUE(zq645_sim_plug(2, 0x1209, 0x0001));
        ASSERT_TRUE(g_notices.waitFor(1));
    }
    void TearDown() override
    {
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        Bus().reset();
    }
};

ZQ645_DEVICE_INFO InfoAt(int32_t index)
{
    ZQ645_DEVICE_INFO info{};
    // EXPECT does not stop the caller, so with no device the zeroed structure is returned.
    EXPECT_TRUE(ZQ645GetDeviceInfo(index, &info)) << "nothing at " << index;
    return info;
}

TEST_F(SimReenumerate, ComesBackWhereAndAsAsked)
{
    struct Case {
        int32_t newIndex;
        const char *serial;
        int32_t expectIndex;
        const char *expectSerial;
    };
    // An index of -1 keeps the place and a null serial keeps SIM02, while an empty serial is a
    // value that replaces it.
    const Case cases[] = {
        {-1, nullptr, 2, "SIM02"},
        {2, "NEW7", 2, "NEW7"},
        {9, nullptr, 9, "SIM02"},
        {11, "", 11, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expectIndex);
        // The previous case may have moved the device or changed its serial, so each case starts
        // from a fresh one at 2.
        SetUp();
        const int32_t from = 2;
        size_t notices = 1;
        const ZQ645_DEVICE_INFO before = InfoAt(from);
        ASSERT_NE(ZQ645OpenDevice(from), INVALID_CHANNEL);
        const ZQ645_HANDLE channel = OpenChannelOn(from);
        AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
        // The read must be pending before the removal, or its result would not show that a removal
        // ends waiting reads.
        ASSERT_TRUE(Bus().waitBlocked(from, Direction::Read, 1, kBound));

        ASSERT_TRUE(zq645_sim_reenumerate(from, 20, c.newIndex, c.serial));
        const std::optional<Outcome> ended = read.wait();
        ASSERT_TRUE(ended) << "the removal left a read waiting";
        EXPECT_EQ(ended->result, ZQ645_RESULT_NO_DEVICE);

        // One notice from SetUp plus two makes 3, so the removal is seen[1] and the arrival
        // seen[2].
        notices += 2;
        ASSERT_TRUE(g_notices.waitFor(notices)) << "no arrival";
        const std::vector<int32_t> seen = g_notices.seen();
        EXPECT_EQ(seen[notices - 2], ZQ645_EVENT_REMOVED);
        EXPECT_EQ(seen[notices - 1], ZQ645_EVENT_ARRIVED);

        const ZQ645_DEVICE_INFO after = InfoAt(c.expectIndex);
        EXPECT_EQ(after.vendor_id, before.vendor_id);
        EXPECT_EQ(after.product_id, before.product_id);
        EXPECT_STREQ(after.product, before.product);
        EXPECT_STREQ(after.serial, c.expectSerial);
        EXPECT_EQ(after.port_count, 1);
        EXPECT_EQ(after.port_path[0], before.port_path[0]) << "the port is where it sits";
        EXPECT_NE(ZQ645GetDeviceAddress(c.expectIndex), 0);
        ZQ645_DEVICE_INFO left;
        EXPECT_EQ(ZQ645GetDeviceInfo(from, &left) != 0, c.expectIndex == from);
        ZQ645CloseChannel(channel);
    }
}

TEST_F(SimReenumerate, EachReturnHasANewAddress)
{
    int32_t last = ZQ645GetDeviceAddress(2);
    ASSERT_GE(last, 1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(zq645_sim_reenumerate(2, 0, -1, nullptr));
        // The rounds wait for 3, 5 and 7 notices.
        ASSERT_TRUE(g_notices.waitFor(static_cast<size_t>(3 + 2 * round)));
        const int32_t now = ZQ645GetDeviceAddress(2);
        EXPECT_GE(now, 1);
        EXPECT_LE(now, 127);
        EXPECT_NE(now, last);
        last = now;
    }
}

TEST_F(SimReenumerate, KeepsItsModesButNotItsData)
{
    zq645_sim_source(2, 1, 16);
    zq645_sim_sink(2, 3, 1);
    const std::vector<uint8_t> queued = Packet(8, 0x40);
    ASSERT_TRUE(zq645_sim_inject(2, 2, queued.data(), 8));
    // This fault and the halt below would make the first read after the return fail if they were
    // carried over.
    zq645_sim_fail_next_read(2);
    ASSERT_TRUE(zq645_sim_stall(2, 0x81));

    ASSERT_TRUE(zq645_sim_reenumerate(2, 0, -1, nullptr));
    ASSERT_TRUE(g_notices.waitFor(3));
    ASSERT_NE(ZQ645OpenDevice(2), INVALID_CHANNEL);
    const ZQ645_HANDLE channel = OpenChannelOn(2);

    const Outcome source = ReadNow(channel, 1, 16);
    ASSERT_TRUE(source.ok) << "a fault or halt outlived the re-enumeration";
    ASSERT_EQ(source.data.size(), 16u);
    for (size_t i = 0; i < source.data.size(); ++i)
        EXPECT_EQ(source.data[i], i) << "the source stream starts from 0 again";

    const std::vector<uint8_t> marker = Packet(3, 0x50);
    ASSERT_TRUE(Write(channel, 3, Packet(5, 1)).ok);
    // If the eight injected bytes were still queued, the read would return them ahead of the
    // marker.
    ASSERT_TRUE(Write(channel, 2, marker).ok);
    EXPECT_EQ(ReadNow(channel, 2, 64).data, marker) << "queued data outlived the re-enumeration";
    EXPECT_EQ(zq645_sim_blocked_reads(2), 0);
    ZQ645CloseDevice(2);
}

TEST_F(SimReenumerate, RefusesAndStaysAwayWhenItCannot)
{
    EXPECT_FALSE(zq645_sim_reenumerate(5, 0, -1, nullptr)) << "no device there";
    EXPECT_FALSE(zq645_sim_reenumerate(2, 0, ZQ645_MAX_DEVICES, nullptr)) << "target out of range";
    EXPECT_FALSE(zq645_sim_reenumerate(-1, 0, -1, nullptr));
    EXPECT_EQ(g_notices.seen().size(), 1u) << "a refused call sent a notice";

    // Returns are made in the order they are due, so a later one coming back
    // shows the earlier one has been tried.
    ASSERT_TRUE(zq645_sim_plug(7, 0x3333, 0x4444));
    ASSERT_TRUE(g_notices.waitFor(2));

    // The slot is taken while it is away: it does not come back.
    ASSERT_TRUE(zq645_sim_reenumerate(2, 30, 4, nullptr));
    // This must fall within the delay of 30, while 2 is away. Its removal is notice 3, this
    // arrival 4, and 7 leaves and returns as 5 and 6. By then the return of 2 has been tried,
    // found slot 4 taken and sent nothing.
    ASSERT_TRUE(zq645_sim_plug(4, 0x1111, 0x2222));
    ASSERT_TRUE(zq645_sim_reenumerate(7, 90, -1, nullptr));
    ASSERT_TRUE(g_notices.waitFor(6));
    EXPECT_EQ(g_notices.seen().size(), 6u);
    EXPECT_EQ(InfoAt(4).vendor_id, 0x1111);
    EXPECT_EQ(InfoAt(7).vendor_id, 0x3333);
    ZQ645_DEVICE_INFO info;
    EXPECT_FALSE(ZQ645GetDeviceInfo(2, &info));

    // A reset comes first: it stays away.
    ASSERT_TRUE(zq645_sim_reenumerate(4, 30, -1, nullptr));
    ASSERT_TRUE(g_notices.waitFor(7));
    // The reset sends no notice itself. After notice 7 the plug gives 8, and device 0 leaving and
    // returning gives 9 and 10; its delay of 90 outlasts the 30 of device 4, whose return would
    // have made an eleventh.
    zq645_sim_reset();
    ASSERT_TRUE(zq645_sim_plug(0, 1, 1));
    ASSERT_TRUE(g_notices.waitFor(8));
    ASSERT_TRUE(zq645_sim_reenumerate(0, 90, -1, nullptr));
    ASSERT_TRUE(g_notices.waitFor(10));
    EXPECT_EQ(g_notices.seen().size(), 10u);
    EXPECT_FALSE(ZQ645GetDeviceInfo(4, &info)) << "came back after the reset";
}

}  // namespace
