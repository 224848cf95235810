// The simulated bus's own controls: counts, faults, modes, reset.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

#include "ContractBus.h"
#include "ContractSupport.h"
#include "zq645_sim.h"

namespace {

// Sets faults and modes through the simulator's own controls and checks what they change in the
// public calls. The fixture starts each test on a reset bus with an open device at index 0 and its
// channel in m_channel. A test that resets, closes or unplugs that device must open it again and
// store the new channel. Bus() is called first because its first use selects the simulated
// backend. Transfers that might block run in an AsyncTransfer, so a wrong wait fails a test
// instead of hanging it.
class SimControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bus().reset();
        // A reset keeps the notice routine registered, so it is removed here, before the plug
        // below would call it.
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        m_channel = plugAndOpen(0);
    }
    void TearDown() override
    {
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        Bus().reset();
    }
    static ZQ645_HANDLE plugAndOpen(int32_t index)
    {
        EXPECT_TRUE(zq645_sim_plug(index, 0x1209, 0x0001));
        EXPECT_NE(ZQ645OpenDevice(index), INVALID_CHANNEL);
        return OpenChannelOn(index);
    }
    ZQ645_HANDLE m_channel = INVALID_CHANNEL;
};

// Takes a snapshot of every counter. Reading a count is not counted itself, so two snapshots
// differ only by the calls made between them.
std::array<uint64_t, ZQ645_SIM_OP_COUNT> AllCounts()
{
    std::array<uint64_t, ZQ645_SIM_OP_COUNT> counts{};
    for (int op = 0; op < ZQ645_SIM_OP_COUNT; ++op)
        counts[op] = zq645_sim_count(static_cast<zq645_sim_op>(op));
    return counts;
}

// Each row makes one call, and exactly one counter may move by exactly one. Many rows pass a bad
// channel or an empty index, since refused calls count too.
TEST_F(SimControls, CountsEveryCallOfItsOperation)
{
    uint8_t buffer[8] = {};
    uint32_t length = 0;
    struct Case {
        zq645_sim_op op;
        std::function<void()> call;
    };
    // Order matters: the write to endpoint 1 loops a packet back, and the later read of endpoint 1
    // would block without it. Each transfer sets length again because the call before it may have
    // changed it.
    const Case cases[] = {
        {ZQ645_SIM_OPEN_DEVICE, [] { ZQ645OpenDevice(1); }},
        {ZQ645_SIM_CLOSE_DEVICE, [] { ZQ645CloseDevice(3); }},
        {ZQ645_SIM_GET_USB_ID, [] { ZQ645GetUsbID(0); }},
        {ZQ645_SIM_GET_DEVICE_NAME, [] { ZQ645GetDeviceName(0); }},
        {ZQ645_SIM_WRITE, [&] { length = 4; ZQ645WriteEndP(m_channel, 1, buffer, &length); }},
        {ZQ645_SIM_WRITE, [&] { length = 4; ZQ645WriteEndP(INVALID_CHANNEL, 1, buffer, &length); }},
        {ZQ645_SIM_READ, [&] { length = 4; ZQ645ReadEndP(m_channel, 1, buffer, &length); }},
        {ZQ645_SIM_READ, [&] { length = 4; ZQ645ReadEndP(m_channel, 0, buffer, &length); }},
        {ZQ645_SIM_ABORT_WRITE, [] { ZQ645AbortWrite(0); }},
        {ZQ645_SIM_ABORT_READ, [] { ZQ645AbortRead(0); }},
        {ZQ645_SIM_SET_NOTIFY, [] { ZQ645SetDeviceNotify(0, nullptr, nullptr); }},
        {ZQ645_SIM_OPEN_CHANNEL, [] { ZQ645OpenChannel("/nonexistent"); }},
        {ZQ645_SIM_CLOSE_CHANNEL, [] { ZQ645CloseChannel(INVALID_CHANNEL); }},
        {ZQ645_SIM_GET_DEVICE_INFO, [] { ZQ645_DEVICE_INFO info; ZQ645GetDeviceInfo(0, &info); }},
        {ZQ645_SIM_GET_ENDPOINTS, [] { ZQ645GetEndpoints(0, nullptr, 0); }},
        {ZQ645_SIM_CLEAR_HALT, [&] { ZQ645ClearHalt(m_channel, 0x81); }},
        {ZQ645_SIM_QUEUE_READS, [] { ZQ645QueueReads(INVALID_CHANNEL, 1, 1); }},
        {ZQ645_SIM_CONTROL, [&] { length = 4; ZQ645ControlTransfer(m_channel, 0xC0, 2, 0, 0, buffer, &length, 0); }},
        {ZQ645_SIM_CONTROL, [&] { length = 4; ZQ645ControlTransfer(INVALID_CHANNEL, 0x80, 6, 0x100, 0, buffer, &length, 0); }},
        {ZQ645_SIM_GET_RAW_DESCRIPTOR, [] { ZQ645GetRawDescriptor(16, 1, 0, 0, nullptr, 0); }},
        {ZQ645_SIM_GET_DEVICE_ADDRESS, [] { ZQ645GetDeviceAddress(0); }},
        {ZQ645_SIM_GET_DEVICE_ADDRESS, [] { ZQ645GetDeviceAddress(-1); }},
        {ZQ645_SIM_RESET_DEVICE, [] { ZQ645ResetDevice(5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.op);
        // The whole array is compared, so a call that also moved another operation's counter would
        // fail.
        auto expected = AllCounts();
        ++expected[c.op];
        c.call();
        EXPECT_EQ(AllCounts(), expected);
    }
    // The enum's own count is not an operation and reads as zero.
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OP_COUNT), 0u);
}

TEST_F(SimControls, BytesCountOnlySuccessfulTransfers)
{
    // Starts the byte totals at zero. The reset also unplugs the device, so the channel is opened
    // again.
    zq645_sim_reset();
    m_channel = plugAndOpen(0);
    EXPECT_TRUE(Write(m_channel, 1, Packet(10, 1)).ok);
    zq645_sim_fail_next_write(0);
    EXPECT_FALSE(Write(m_channel, 1, Packet(5, 2)).ok);
    zq645_sim_short_next_write(0, 7);
    EXPECT_EQ(Write(m_channel, 1, Packet(20, 3)).length, 7u);
    zq645_sim_sink(0, 2, 1);
    EXPECT_TRUE(Write(m_channel, 2, Packet(30, 4)).ok);
    EXPECT_TRUE(Write(m_channel, 1, {}).ok);
    // The failed 5 bytes add nothing, the short write adds 7 of its 20, the sunk 30 count although
    // they are dropped, and the empty write adds 0.
    EXPECT_EQ(zq645_sim_bytes_written(), 10u + 7 + 30);

    zq645_sim_fail_next_read(0);
    EXPECT_FALSE(Read(m_channel, 1, 64).ok);
    // Takes 4 of the first packet's 10 bytes; the next read gets the other 6 and does not run on
    // into the 7-byte packet behind it.
    EXPECT_EQ(Read(m_channel, 1, 4).length, 4u);
    EXPECT_EQ(Read(m_channel, 1, 64).length, 6u);
    EXPECT_EQ(Read(m_channel, 1, 64).length, 7u);
    zq645_sim_source(0, 3, 64);
    // One source packet ends the read, so 64 bytes arrive although 1026 were asked for.
    EXPECT_EQ(Read(m_channel, 3, 1026).length, 64u);
    EXPECT_EQ(zq645_sim_bytes_read(), 4u + 6 + 7 + 64);
}

// Runs once for each direction: arms the fault on device 0, uses device 1 in both directions, then
// checks that device 0 fails once and recovers.
TEST_F(SimControls, FailNextFailsOnceOnThatDeviceOnly)
{
    const ZQ645_HANDLE other = plugAndOpen(1);
    for (Direction direction : {Direction::Write, Direction::Read}) {
        SCOPED_TRACE(direction == Direction::Write ? "write" : "read");
        const bool isWrite = direction == Direction::Write;
        isWrite ? zq645_sim_fail_next_write(0) : zq645_sim_fail_next_read(0);
        // The other device and the other direction are untouched.
        EXPECT_TRUE(Write(other, 1, Packet(3, 1)).ok);
        EXPECT_TRUE(Read(other, 1, 64).ok);
        // Queues a packet on device 0 before its read fails. It also shows that a pending read
        // fault leaves writes alone.
        if (!isWrite) {
            ASSERT_TRUE(Write(m_channel, 1, Packet(3, 2)).ok);
        }
        const Outcome failed = isWrite ? Write(m_channel, 1, Packet(3, 3)) : Read(m_channel, 1, 64);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.length, 0u);
        // Once only; a failed write queued nothing, a failed read took nothing.
        const std::vector<uint8_t> packet = Packet(4, 4);
        if (isWrite) {
            ASSERT_TRUE(Write(m_channel, 1, packet).ok);
        }
        const Outcome next = Read(m_channel, 1, 64);
        EXPECT_TRUE(next.ok);
        // After a failed write only the new packet is queued. After a failed read the earlier
        // Packet(3, 2) is still first, so the failure did not consume it.
        EXPECT_EQ(next.data, isWrite ? packet : Packet(3, 2));
    }
}

TEST_F(SimControls, ShortNextWriteSendsThePrefixOnce)
{
    const std::vector<uint8_t> packet = Packet(10, 7);
    zq645_sim_short_next_write(0, 4);
    const Outcome first = Write(m_channel, 1, packet);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.length, 4u);
    // The 4-byte prefix arrives as a packet of its own; the other 6 bytes are not sent later.
    EXPECT_EQ(Read(m_channel, 1, 64).data, std::vector<uint8_t>(packet.begin(), packet.begin() + 4));
    EXPECT_EQ(Write(m_channel, 1, packet).length, 10u);
    EXPECT_EQ(Read(m_channel, 1, 64).data, packet);
    // The limit is an upper bound, so 50 on a 10-byte write still sends 10.
    zq645_sim_short_next_write(0, 50);
    EXPECT_EQ(Write(m_channel, 1, packet).length, 10u) << "a limit above the length changes nothing";
}

// Source mode makes endless packets of a set size whose bytes count up from 0 and wrap after 255.
// A read ends at the packet's end or when its buffer is full.
TEST_F(SimControls, SourceModeStreamsACounterWithoutWaiting)
{
    struct Case {
        uint32_t packetSize;
        uint32_t request;
        std::vector<uint32_t> lengths;
    };
    // With 100-byte packets, reads of 30 give 30, 30, 30 and the remaining 10, then 30 from the
    // next packet. With 2000 and 1026 the first packet splits into 1026 and 974.
    const Case cases[] = {
        {64, 1026, {64, 64, 64, 64, 64}},
        {1026, 1026, {1026, 1026}},
        {1, 64, {1, 1, 1}},
        {100, 30, {30, 30, 30, 10, 30}},
        {2000, 1026, {1026, 974, 1026}},
        {ZQ645_MAX_TRANSFER, ZQ645_MAX_TRANSFER, {ZQ645_MAX_TRANSFER, ZQ645_MAX_TRANSFER}},
        {5000, ZQ645_MAX_TRANSFER, {5000, 5000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.packetSize << " byte packets, reads of " << c.request);
        // Setting the source again restarts its stream, which is why offset starts at 0 for each
        // row.
        zq645_sim_source(0, 2, c.packetSize);
        uint64_t offset = 0;
        for (uint32_t expected : c.lengths) {
            AsyncTransfer read = AsyncTransfer::read(m_channel, 2, c.request);
            const std::optional<Outcome> got = read.wait();
            ASSERT_TRUE(got) << "a source read waited";
            ASSERT_TRUE(got->ok);
            ASSERT_EQ(got->length, expected);
            // offset runs on across the reads of a row, so a byte lost or repeated between two
            // reads shows as well.
            for (uint8_t byte : got->data)
                ASSERT_EQ(byte, static_cast<uint8_t>(offset++)) << "at stream offset " << offset - 1;
        }
    }
    // Off again: reads wait for packets once more.
    const std::vector<uint8_t> marker = Packet(3, 0xA0);
    // Injected while the source is still on and read once it is off: the source neither consumes
    // nor clears the endpoint's queue.
    ASSERT_TRUE(zq645_sim_inject(0, 2, marker.data(), 3));
    zq645_sim_source(0, 2, 0);
    EXPECT_EQ(Read(m_channel, 2, 64).data, marker);
}

TEST_F(SimControls, SinkModeDropsWritesOnItsEndpoint)
{
    zq645_sim_sink(0, 1, 1);
    // Goes ten packets past what the queue holds. Without the sink this thread would block in
    // Write.
    for (int i = 0; i < ZQ645_SIM_FIFO_PACKETS + 10; ++i)
        ASSERT_TRUE(Write(m_channel, 1, Packet(64, 1)).ok) << "a sink never fills";
    const std::vector<uint8_t> marker = Packet(5, 0xB0);
    // An injected packet bypasses the sink, which drops only what the host writes. As the first
    // packet read, it shows the queue was empty.
    ASSERT_TRUE(zq645_sim_inject(0, 1, marker.data(), 5));
    EXPECT_EQ(Read(m_channel, 1, 64).data, marker) << "sunk writes queued nothing";

    const std::vector<uint8_t> looped = Packet(6, 0xC0);
    ASSERT_TRUE(Write(m_channel, 2, looped).ok);
    EXPECT_EQ(Read(m_channel, 2, 64).data, looped) << "other endpoints still loop back";
    zq645_sim_sink(0, 1, 0);
    ASSERT_TRUE(Write(m_channel, 1, looped).ok);
    EXPECT_EQ(Read(m_channel, 1, 64).data, looped);
}

// A looped-back endpoint holds a limited number of packets and of bytes, and whichever limit is
// met first makes the next write wait.
TEST_F(SimControls, FullEndpointMakesWritesWaitForReads)
{
    struct Case {
        uint32_t packetSize;
        int fits;
    };
    // One-byte packets meet the packet limit; the larger sizes meet the byte limit, where the
    // division rounds down to whole packets.
    const Case cases[] = {
        {1, ZQ645_SIM_FIFO_PACKETS},
        {1026, static_cast<int>(ZQ645_SIM_FIFO_BYTES / 1026)},
        {ZQ645_MAX_TRANSFER, static_cast<int>(ZQ645_SIM_FIFO_BYTES / ZQ645_MAX_TRANSFER)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.packetSize << " byte packets");
        // Each size needs an empty queue, or packets left from the row before would take up room.
        zq645_sim_reset();
        m_channel = plugAndOpen(0);
        for (int i = 0; i < c.fits; ++i)
            ASSERT_TRUE(Write(m_channel, 1, Packet(c.packetSize, static_cast<uint8_t>(i))).ok);
        // One packet more than fits, so it must block. The test waits until it does before making
        // room.
        AsyncTransfer write = AsyncTransfer::write(m_channel, 1, Packet(c.packetSize, 0xFF));
        ASSERT_TRUE(Bus().waitBlocked(0, Direction::Write, 1, kBound));
        // Reading the oldest packet, the one with seed 0, frees the room that lets the waiting
        // write finish.
        EXPECT_EQ(Read(m_channel, 1, c.packetSize).data, Packet(c.packetSize, 0));
        const std::optional<Outcome> got = write.wait();
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->ok);
    }
}

TEST_F(SimControls, DeviceKeepsItsQueuesAcrossReopenButNotRemoval)
{
    const std::vector<uint8_t> packet = Packet(8, 0x10);
    ASSERT_TRUE(Write(m_channel, 1, packet).ok);
    // Closing ends the channel but not the device, so the queued packet is still there for the new
    // channel.
    ZQ645CloseDevice(0);
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    m_channel = OpenChannelOn(0);
    EXPECT_EQ(Read(m_channel, 1, 64).data, packet);

    // Leaves a queued packet and an armed fault on the device, so the removal has both to discard.
    ASSERT_TRUE(Write(m_channel, 1, packet).ok);
    zq645_sim_fail_next_read(0);
    ASSERT_TRUE(zq645_sim_unplug(0));
    m_channel = plugAndOpen(0);
    // If the old packet had stayed queued it would be read before this marker.
    const std::vector<uint8_t> marker = Packet(2, 0x20);
    ASSERT_TRUE(zq645_sim_inject(0, 1, marker.data(), 2));
    const Outcome got = Read(m_channel, 1, 64);
    EXPECT_TRUE(got.ok) << "the fault outlived the removal";
    EXPECT_EQ(got.data, marker) << "the queue outlived the removal";
}

// Notices seen by a routine that can be held inside its first call.
struct HeldNotices {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> events;
    bool hold = false;

    // Counts events since the list was last cleared and returns at once if enough are there. False
    // means kBound ran out.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return events.size() >= count; });
    }
    // Clears the flag under the mutex, so a routine about to wait cannot miss the change.
    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};
// Global because the notice routine receives only the event and has no argument through which to
// reach a test's own object.
HeldNotices g_held;

// Records the event before it waits, and the wait gives up the mutex, so waitFor can see the
// notice while the routine is still held inside it.
void RecordHeld(int32_t event)
{
    std::unique_lock lock(g_held.mutex);
    g_held.events.push_back(event);
    g_held.changed.notify_all();
    g_held.changed.wait(lock, [] { return !g_held.hold; });
}

TEST_F(SimControls, ResetForgetsEverythingAndSendsNoNotice)
{
    zq645_sim_source(0, 1, 64);
    zq645_sim_sink(0, 2, 1);
    zq645_sim_hold_writes(0, 1);
    zq645_sim_fail_next_read(0);
    // Set before the routine is registered, while no notice can be using these fields.
    g_held.events.clear();
    g_held.hold = true;
    ASSERT_TRUE(ZQ645SetDeviceNotify(0, nullptr, RecordHeld));
    ASSERT_TRUE(zq645_sim_plug(9, 1, 2));
    ASSERT_TRUE(g_held.waitFor(1));  // held inside the arrival notice
    ASSERT_TRUE(zq645_sim_unplug(9));  // its notice waits behind the held one

    // At this point one notice is being delivered and the removal is still queued; the reset must
    // drop the queued one.
    zq645_sim_reset();
    g_held.release();
    EXPECT_EQ(ZQ645GetDeviceName(0), nullptr);
    EXPECT_EQ(ZQ645OpenDevice(0), INVALID_CHANNEL) << "reset unplugs every device";
    for (int op = 0; op < ZQ645_SIM_OP_COUNT; ++op) {
        // These two operations are left out because the checks just above called them after the
        // reset.
        if (op != ZQ645_SIM_OPEN_DEVICE && op != ZQ645_SIM_GET_DEVICE_NAME) {
            EXPECT_EQ(zq645_sim_count(static_cast<zq645_sim_op>(op)), 0u) << "operation " << op;
        }
    }
    EXPECT_EQ(zq645_sim_bytes_read() + zq645_sim_bytes_written(), 0u);

    // The routine stays registered; after the held notice comes this plug's,
    // not the dropped removal nor any of the reset's own.
    m_channel = plugAndOpen(0);
    // The first event is the held arrival from index 9. If the reset had kept the removal, that
    // would be second instead of this plug's arrival.
    ASSERT_TRUE(g_held.waitFor(2));
    {
        std::lock_guard lock(g_held.mutex);
        EXPECT_EQ(g_held.events[1], ZQ645_EVENT_ARRIVED);
    }

    const std::vector<uint8_t> packet = Packet(4, 0x30);
    // Endpoint 2 had the sink and the device had its writes held and a read fault armed, so one
    // write and one read here test all three.
    AsyncTransfer write = AsyncTransfer::write(m_channel, 2, packet);
    const std::optional<Outcome> wrote = write.wait();
    ASSERT_TRUE(wrote) << "hold survived the reset";
    EXPECT_TRUE(wrote->ok);
    EXPECT_EQ(Read(m_channel, 2, 64).data, packet) << "sink or fault survived the reset";
    // Endpoint 1 was a source; had it stayed one, the read would return counter bytes instead of
    // this packet.
    ASSERT_TRUE(zq645_sim_inject(0, 1, packet.data(), 4));
    EXPECT_EQ(Read(m_channel, 1, 64).data, packet) << "source survived the reset";
}

// Device indexes outside 0 to 15 and endpoints outside 1 to 8 are refused, as are a null buffer
// and an empty packet. An empty packet has its own call, zq645_sim_send_zero_length.
TEST_F(SimControls, PlugAndInjectRejectBadRequests)
{
    EXPECT_FALSE(zq645_sim_plug(0, 1, 1)) << "index taken";
    EXPECT_FALSE(zq645_sim_plug(-1, 1, 1));
    EXPECT_FALSE(zq645_sim_plug(16, 1, 1));
    EXPECT_FALSE(zq645_sim_unplug(5)) << "nothing there";
    EXPECT_FALSE(zq645_sim_unplug(16));
    const uint8_t byte = 1;
    EXPECT_FALSE(zq645_sim_inject(5, 1, &byte, 1)) << "nothing there";
    EXPECT_FALSE(zq645_sim_inject(0, 0, &byte, 1));
    EXPECT_FALSE(zq645_sim_inject(0, 9, &byte, 1));
    EXPECT_FALSE(zq645_sim_inject(0, 1, &byte, 0));
    EXPECT_FALSE(zq645_sim_inject(0, 1, nullptr, 1));
    EXPECT_TRUE(zq645_sim_inject(0, 8, &byte, 1));
}

TEST_F(SimControls, BlockedCountsFollowWaitingTransfers)
{
    EXPECT_EQ(zq645_sim_blocked_reads(0), 0);
    AsyncTransfer a = AsyncTransfer::read(m_channel, 1, 64);
    AsyncTransfer b = AsyncTransfer::read(m_channel, 2, 64);
    // Waits until both reads are blocked, so the exact counts below do not depend on thread
    // timing.
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 2, kBound));
    EXPECT_EQ(zq645_sim_blocked_writes(0), 0);
    EXPECT_EQ(zq645_sim_blocked_reads(1), 0);
    // One abort releases the waiting reads on every endpoint. Both are then waited for, so the
    // count must be back at zero.
    ZQ645AbortRead(0);
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(zq645_sim_blocked_reads(0), 0);
}

TEST_F(SimControls, DeclaresItsDescriptorsWithoutBeingOpened)
{
    ASSERT_TRUE(zq645_sim_plug(3, 0x1209, 0x00AB));
    ZQ645_DEVICE_INFO info;
    ASSERT_TRUE(ZQ645GetDeviceInfo(3, &info));
    EXPECT_EQ(ZQ645GetUsbID(3), 0u) << "still closed";
    EXPECT_EQ(info.vendor_id, 0x1209);
    EXPECT_EQ(info.product_id, 0x00AB);
    EXPECT_STREQ(info.manufacturer, ZQ645_SIM_MANUFACTURER);
    EXPECT_STREQ(info.product, ZQ645_SIM_PRODUCT);
    // The default serial carries the index in two digits and the port is the index plus one, so
    // index 3 gives SIM03 and port 4.
    EXPECT_STREQ(info.serial, "SIM03");
    EXPECT_EQ(info.bus_number, 0);
    ASSERT_EQ(info.port_count, 1);
    EXPECT_EQ(info.port_path[0], 4);
    EXPECT_EQ(info.speed, ZQ645_SPEED_HIGH);
    EXPECT_EQ(info.interface_number, 0);
    EXPECT_EQ(info.alternate_setting, 0);

    // The largest bulk packet follows the speed, 512 bytes at high and 64 at full, and must change
    // without plugging the device again.
    for (const auto &[speed, maxPacket] : {std::pair{ZQ645_SPEED_HIGH, 512}, {ZQ645_SPEED_FULL, 64}}) {
        ASSERT_TRUE(zq645_sim_set_speed(3, speed));
        ZQ645_ENDPOINT_INFO endpoints[ZQ645_MAX_INTERFACE_ENDPOINTS];
        // Eight endpoint numbers with an OUT and an IN entry each. Entry 5, for example, is number
        // 3, IN, address 0x83.
        ASSERT_EQ(ZQ645GetEndpoints(3, endpoints, ZQ645_MAX_INTERFACE_ENDPOINTS), 16);
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(testing::Message() << "endpoint entry " << i << " at speed " << speed);
            const ZQ645_ENDPOINT_INFO &e = endpoints[i];
            EXPECT_EQ(e.number, i / 2 + 1);
            EXPECT_EQ(e.is_in, i % 2);
            EXPECT_EQ(e.address, e.number | (e.is_in ? ZQ645_ENDPOINT_IN : 0));
            EXPECT_EQ(e.type, ZQ645_TYPE_BULK);
            EXPECT_EQ(e.max_packet_size, maxPacket);
            EXPECT_EQ(e.packets_per_interval, 1);
        }
        ASSERT_TRUE(ZQ645GetDeviceInfo(3, &info));
        EXPECT_EQ(info.speed, speed);
    }
    // Low speed is refused: USB allows no bulk endpoints at that speed, and this device has only
    // bulk ones.
    EXPECT_FALSE(zq645_sim_set_speed(3, ZQ645_SPEED_LOW));
    EXPECT_FALSE(zq645_sim_set_speed(5, ZQ645_SPEED_FULL)) << "nothing there";

    // Holds one entry more than the capacity passed in, filled with 0x5A so that a write past the
    // limit would show.
    ZQ645_ENDPOINT_INFO two[3];
    std::memset(two, 0x5A, sizeof two);
    EXPECT_EQ(ZQ645GetEndpoints(3, two, 2), 16) << "tells how many there are";
    EXPECT_EQ(two[1].address, 0x81);
    EXPECT_EQ(two[2].address, 0x5A) << "nothing written past the capacity";
    // A null array with capacity 0 only asks for the count; null with a capacity above 0 is an
    // error.
    EXPECT_EQ(ZQ645GetEndpoints(3, nullptr, 0), 16);
    EXPECT_EQ(ZQ645GetEndpoints(3, nullptr, 1), -1);
    EXPECT_EQ(ZQ645GetEndpoints(5, two, 3), -1) << "nothing there";
    EXPECT_EQ(ZQ645GetEndpoints(16, two, 3), -1);

    ASSERT_TRUE(zq645_sim_unplug(3));
    // Filled with 0x5A first, so the zeros checked below must come from the failing call.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_FALSE(ZQ645GetDeviceInfo(3, &info));
    EXPECT_EQ(info.vendor_id, 0) << "zeroed";
    EXPECT_STREQ(info.serial, "");
    EXPECT_FALSE(ZQ645GetDeviceInfo(-1, &info));
    EXPECT_FALSE(ZQ645GetDeviceInfo(0, nullptr));
}

TEST_F(SimControls, StringsAreUtf8AndCutAtACharacterBoundary)
{
    // Adds 6 bytes at a time until the text has 204, well over what a field returns.
    std::string longText;
    while (longText.size() < 200)
        longText += "链路";  // three bytes a character
    // A null or empty string reads back as empty. The long text is cut at 126 bytes, which is 42
    // whole characters; one more would end at byte 129.
    struct Case {
        const char *manufacturer, *product, *serial;
        std::string wantManufacturer, wantProduct, wantSerial;
    } cases[] = {
        {"Ÿ-board", nullptr, "", "Ÿ-board", "", ""},
        {longText.c_str(), "x", "0001", longText.substr(0, 126), "x", "0001"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(zq645_sim_set_strings(0, c.manufacturer, c.product, c.serial));
        ZQ645_DEVICE_INFO info;
        ASSERT_TRUE(ZQ645GetDeviceInfo(0, &info));
        EXPECT_EQ(info.manufacturer, c.wantManufacturer);
        EXPECT_EQ(info.product, c.wantProduct);
        EXPECT_EQ(info.serial, c.wantSerial);
    }
    EXPECT_FALSE(zq645_sim_set_strings(5, "a", "b", "c")) << "nothing there";
}

TEST_F(SimControls, EachTransferTellsItsOutcome)
{
    // A second channel to the same device, closed at once. It must fail although the device and
    // m_channel stay open.
    const ZQ645_HANDLE stale = OpenChannelOn(0);
    ZQ645CloseChannel(stale);
    // arrange sets up the device just before transfer runs, so a one-shot fault meets the transfer
    // it is meant for.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::function<Outcome()> transfer;
        int32_t ok;
        uint32_t length;
        int32_t result;
        int32_t systemError;
    } cases[] = {
        {"whole read", [] { zq645_sim_inject(0, 1, Packet(8, 1).data(), 8); },
         [&] { return Read(m_channel, 1, 8); }, 1, 8, ZQ645_RESULT_COMPLETE, 0},
        {"short read", [] { zq645_sim_inject(0, 1, Packet(3, 1).data(), 3); },
         [&] { return Read(m_channel, 1, 64); }, 1, 3, ZQ645_RESULT_SHORT, 0},
        {"zero-length packet", [] { zq645_sim_send_zero_length(0, 2); },
         [&] { return Read(m_channel, 2, 64); }, 1, 0, ZQ645_RESULT_SHORT, 0},
        {"whole write", [] {}, [&] { return Write(m_channel, 1, Packet(5, 1)); }, 1, 5, ZQ645_RESULT_COMPLETE, 0},
        {"short write", [] { zq645_sim_short_next_write(0, 2); },
         [&] { return Write(m_channel, 1, Packet(5, 1)); }, 1, 2, ZQ645_RESULT_SHORT, 0},
        {"stalled IN", [] { zq645_sim_stall(0, 0x83); }, [&] { return Read(m_channel, 3, 64); }, 0, 0,
         ZQ645_RESULT_STALL, 0},
        {"stalled OUT", [] { zq645_sim_stall(0, 0x03); }, [&] { return Write(m_channel, 3, Packet(5, 1)); }, 0, 0,
         ZQ645_RESULT_STALL, 0},
        {"failed read", [] { zq645_sim_fail_next_read(0); }, [&] { return Read(m_channel, 4, 64); }, 0, 0,
         ZQ645_RESULT_FAILED, EIO},
        {"failed write", [] { zq645_sim_fail_next_write(0); }, [&] { return Write(m_channel, 4, Packet(5, 1)); }, 0,
         0, ZQ645_RESULT_FAILED, EIO},
        {"no such endpoint", [] {}, [&] { return Read(m_channel, 9, 64); }, 0, 0, ZQ645_RESULT_NO_ENDPOINT, 0},
        {"stale channel", [] {}, [&] { return Write(stale, 1, Packet(5, 1)); }, 0, 0, ZQ645_RESULT_NO_DEVICE, 0},
        {"read of nothing", [] {}, [&] { return Read(m_channel, 1, 0); }, 0, 0, ZQ645_RESULT_FAILED, EINVAL},
    };
    // The rows share one device and leave things behind: packets queued on endpoint 1 and endpoint
    // 3 halted both ways. That is why the failing transfers use endpoint 4 and the last check
    // endpoint 5.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const Outcome got = c.transfer();
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.systemError, c.systemError);
    }
    // Writes run on this thread, reads on one of their own.
    ASSERT_TRUE(Write(m_channel, 5, Packet(1, 1)).ok);
    EXPECT_EQ(Read(m_channel, 5, 64).result, ZQ645_RESULT_SHORT);
    EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_COMPLETE) << "each thread has its own";
}

TEST_F(SimControls, ClearingAHaltResumesOnlyThatEndpoint)
{
    ASSERT_TRUE(zq645_sim_stall(0, 0x81));
    // Queued while the endpoint is halted, so the test can tell whether the halt keeps or loses
    // it.
    ASSERT_TRUE(zq645_sim_inject(0, 1, Packet(4, 1).data(), 4));
    EXPECT_EQ(Read(m_channel, 1, 64).result, ZQ645_RESULT_STALL);
    EXPECT_TRUE(Write(m_channel, 1, Packet(2, 9)).ok) << "the OUT endpoint of that number is not halted";
    // Clears the OUT address 0x01. The read that follows must still stall, since the halt is on
    // 0x81.
    EXPECT_TRUE(ZQ645ClearHalt(m_channel, 0x01)) << "clearing what is not halted succeeds";
    EXPECT_EQ(Read(m_channel, 1, 64).result, ZQ645_RESULT_STALL);
    EXPECT_TRUE(ZQ645ClearHalt(m_channel, 0x81));
    const Outcome resumed = Read(m_channel, 1, 64);
    EXPECT_EQ(resumed.result, ZQ645_RESULT_SHORT);
    EXPECT_EQ(resumed.data, Packet(4, 1)) << "the packet waited through the halt";
    // Endpoint 0 in both directions, number 9 in both, and values that do not fit in an address
    // byte. Cut to its low byte, 0x101 would pass for endpoint 1 OUT.
    for (int32_t address : {0, 0x80, 0x09, 0x89, 0x101, -1})
        EXPECT_FALSE(ZQ645ClearHalt(m_channel, address)) << address;
    EXPECT_FALSE(ZQ645ClearHalt(INVALID_CHANNEL, 0x81));
    EXPECT_FALSE(zq645_sim_stall(0, 0x89));
    EXPECT_FALSE(zq645_sim_stall(5, 0x81)) << "nothing there";
}

// Sets how many clear requests a halted endpoint needs before it works again. Every request
// reports success, so only a transfer afterwards shows whether the halt is gone.
TEST_F(SimControls, HaltClearsOnlyAfterTheRequestsItNeeds)
{
    auto clearHalt = [&](int32_t address) { return ZQ645ClearHalt(m_channel, address) != 0; };
    // Sends the same clear as a plain control transfer, with the endpoint address as the index and
    // no data stage. Both routes must count alike.
    auto clearFeature = [&](int32_t address) {
        uint32_t length = 0;
        return ZQ645ControlTransfer(m_channel, ZQ645_RECIPIENT_ENDPOINT, 1 /* CLEAR_FEATURE */, 0,
                                    static_cast<uint16_t>(address), nullptr, &length, 1000) != 0;
    };
    const struct Case {
        const char *what;
        uint32_t requests;
        std::function<bool(int32_t)> clear;
        int clearedOn;  // the request that clears it; 0: none of three
    } cases[] = {
        {"sound device, ClearHalt", 1, clearHalt, 1},
        {"sound device, CLEAR_FEATURE", 1, clearFeature, 1},
        {"second request, ClearHalt", 2, clearHalt, 2},
        {"second request, CLEAR_FEATURE", 2, clearFeature, 2},
        {"never", 0, clearHalt, 0},
    };
    // A read of a cleared endpoint with nothing queued ends at this bound.
    ASSERT_TRUE(ZQ645SetTransferTimeout(m_channel, 20));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the halt, because the count of requests starts when the halt does.
        ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x82, c.requests));
        ASSERT_TRUE(zq645_sim_stall(0, 0x82));
        int clearedOn = 0;
        for (int request = 1; request <= 3 && clearedOn == 0; ++request) {
            EXPECT_TRUE(c.clear(0x82)) << "the device takes every request";
            // Any result other than a stall means the halt is gone; with nothing queued that is
            // the timeout. With two requests needed, the first read stalls and the second times
            // out, so clearedOn is 2.
            if (ReadNow(m_channel, 2, 64).result != ZQ645_RESULT_STALL)
                clearedOn = request;
        }
        EXPECT_EQ(clearedOn, c.clearedOn);
        // Puts the normal single request back and clears the halt, which the "never" row would
        // otherwise leave in place.
        ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x82, 1));
        ASSERT_TRUE(clearHalt(0x82));
    }
    // A new halt needs its requests again: the count starts at the halt.
    ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x02, 2));
    ASSERT_TRUE(zq645_sim_stall(0, 0x02));
    ASSERT_TRUE(clearHalt(0x02));
    // Two requests are needed and one has been made. Halting again starts over, so the next clear
    // is the first of two and the write must still stall.
    ASSERT_TRUE(zq645_sim_stall(0, 0x02));
    ASSERT_TRUE(clearHalt(0x02));
    EXPECT_EQ(Write(m_channel, 2, Packet(4, 1)).result, ZQ645_RESULT_STALL);
    EXPECT_TRUE(Write(m_channel, 3, Packet(4, 1)).ok) << "another endpoint is not touched";
    EXPECT_FALSE(zq645_sim_set_halt_clear_requests(0, 0x89, 1));
    EXPECT_FALSE(zq645_sim_set_halt_clear_requests(5, 0x81, 1)) << "nothing there";
}

TEST_F(SimControls, LoopbackFaultsChangeWhatComesBack)
{
    // Writes and reads back on endpoint 1. The write has to report its full size even when a fault
    // changes the data, so the loss shows only in what is read.
    auto echo = [&](size_t size) {
        const Outcome sent = Write(m_channel, 1, Packet(size, 3));
        EXPECT_EQ(sent.length, size) << "the device reports every write whole";
        return Read(m_channel, 1, 2048);
    };
    const std::vector<uint8_t> whole = Packet(128, 3);
    auto prefix = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)); };

    // Without their zero-length end, full packets run into what follows.
    ASSERT_TRUE(zq645_sim_drop_zero_length(0, 1, 64));
    // 64 bytes fill one packet exactly, so without the zero-length packet nothing marks the end.
    // The read goes on into the next write and returns 64 + 5 = 69 bytes.
    Write(m_channel, 1, Packet(64, 3));
    Write(m_channel, 1, Packet(5, 9));
    std::vector<uint8_t> joined = Packet(64, 3);
    const std::vector<uint8_t> next = Packet(5, 9);
    joined.insert(joined.end(), next.begin(), next.end());
    EXPECT_EQ(Read(m_channel, 1, 2048).data, joined);
    EXPECT_EQ(echo(63).data, prefix(63)) << "a short packet ends its transfer";
    Write(m_channel, 1, Packet(64, 3));
    EXPECT_EQ(Read(m_channel, 1, 64).data, prefix(64)) << "a read with no room left ends at the packet";
    // Two full packets and no end mark: a read with room for 256 takes 128 bytes and keeps waiting
    // until the 20 ms limit.
    Write(m_channel, 1, Packet(128, 3));
    ASSERT_TRUE(ZQ645SetTransferTimeout(m_channel, 20));
    const Outcome waited = ReadNow(m_channel, 1, 256);
    EXPECT_EQ(waited.result, ZQ645_RESULT_TIMEOUT) << "nothing came to end it";
    // The limit belongs to the channel and would otherwise cut off the later reads too.
    ASSERT_TRUE(ZQ645SetTransferTimeout(m_channel, 0));
    ASSERT_TRUE(zq645_sim_drop_zero_length(0, 1, 0));
    EXPECT_EQ(Read(m_channel, 1, 256).data, prefix(128)) << "what the timed-out read took waited for the next";

    // A write that is an exact multiple of 64 loses its last byte, so 64 comes back as 63 and 128
    // as 127, while 63 and 65 are untouched.
    ASSERT_TRUE(zq645_sim_mishandle_full_packets(0, 1, 64));
    const struct {
        size_t sent, back;
    } full[] = {{63, 63}, {64, 63}, {65, 65}, {128, 127}};
    for (const auto &c : full)
        EXPECT_EQ(echo(c.sent).data, prefix(c.back)) << c.sent << " bytes sent";
    ASSERT_TRUE(zq645_sim_mishandle_full_packets(0, 1, 0));
    EXPECT_EQ(echo(64).data, prefix(64));

    // A gap no write here waits, then one every write outlasts.
    ASSERT_TRUE(zq645_sim_truncate_close_writes(0, 1, 60'000'000, 2));
    // The write follows closely on the one before, so only the first 2 of its 6 bytes come back.
    EXPECT_EQ(echo(6).data, prefix(2)) << "a write right after the last";
    ASSERT_TRUE(zq645_sim_truncate_close_writes(0, 1, 1000, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(echo(6).data, prefix(6)) << "a write long after the last";

    // Wraps the three controls in one signature, so each is tried with an endpoint that does not
    // exist and an index without a device.
    for (const auto &arm : std::initializer_list<std::function<int32_t(int32_t, int32_t)>>{
             [](int32_t index, int32_t endpoint) { return zq645_sim_truncate_close_writes(index, endpoint, 1, 1); },
             [](int32_t index, int32_t endpoint) { return zq645_sim_drop_zero_length(index, endpoint, 64); },
             [](int32_t index, int32_t endpoint) { return zq645_sim_mishandle_full_packets(index, endpoint, 64); }}) {
        EXPECT_FALSE(arm(0, 9));
        EXPECT_FALSE(arm(5, 1)) << "nothing there";
    }
}

TEST_F(SimControls, CorruptAndDropActOnTheNextInPacketOnce)
{
    // Four packets told apart by their seed: the first is corrupted, the second dropped, the third
    // read unchanged and the fourth corrupted past its end.
    for (uint8_t seed : {1, 2, 3, 4})
        ASSERT_TRUE(zq645_sim_inject(0, 1, Packet(6, seed).data(), 6));
    ASSERT_TRUE(zq645_sim_corrupt_next_in(0, 1, 2));
    std::vector<uint8_t> corrupted = Packet(6, 1);
    // The fault inverts every bit of the one byte at the given offset and leaves the length as it
    // was.
    corrupted[2] ^= 0xFF;
    EXPECT_EQ(Read(m_channel, 1, 64).data, corrupted);
    ASSERT_TRUE(zq645_sim_drop_next_in(0, 1));
    EXPECT_EQ(Read(m_channel, 1, 64).data, Packet(6, 3)) << "the second packet is lost";
    ASSERT_TRUE(zq645_sim_corrupt_next_in(0, 1, 100));
    corrupted = Packet(6, 4);
    corrupted[5] ^= 0xFF;
    EXPECT_EQ(Read(m_channel, 1, 64).data, corrupted) << "an offset past the end hits the last byte";

    // In source mode a packet is packet_size bytes of the counter stream.
    zq645_sim_source(0, 2, 8);
    // The drop uses up the packet with bytes 0 to 7, so the corruption falls on bytes 8 to 15,
    // where offset 5 is the value 13.
    ASSERT_TRUE(zq645_sim_drop_next_in(0, 2));
    ASSERT_TRUE(zq645_sim_corrupt_next_in(0, 2, 5));
    const Outcome first = Read(m_channel, 2, 4);
    // The offset counts from the start of the packet, not of the read: the first read took 8 to
    // 11, and the inverted 13 is the second byte here.
    const Outcome second = Read(m_channel, 2, 64);
    EXPECT_EQ(first.data, (std::vector<uint8_t>{8, 9, 10, 11}));
    EXPECT_EQ(second.data, (std::vector<uint8_t>{12, uint8_t(~13), 14, 15}));
    // The next packet is unchanged, since each fault is spent after one.
    EXPECT_EQ(Read(m_channel, 2, 64).data, (std::vector<uint8_t>{16, 17, 18, 19, 20, 21, 22, 23}));

    EXPECT_FALSE(zq645_sim_corrupt_next_in(0, 9, 0));
    EXPECT_FALSE(zq645_sim_drop_next_in(5, 1)) << "nothing there";
    EXPECT_FALSE(zq645_sim_send_zero_length(0, 0));
}

TEST_F(SimControls, OpenFailuresSayWhy)
{
    struct Case {
        int32_t index;
        // The fixture already holds index 0 open, index 1 has no device, and index 16 is out of
        // range, which reports the same reason as an empty index.
        int32_t reason;
    } cases[] = {{0, ZQ645_OPEN_ALREADY_OPEN}, {1, ZQ645_OPEN_NO_DEVICE}, {16, ZQ645_OPEN_NO_DEVICE}};
    for (const Case &c : cases) {
        EXPECT_EQ(ZQ645OpenDevice(c.index), INVALID_CHANNEL) << c.index;
        EXPECT_EQ(ZQ645GetLastOpenError(), c.reason) << c.index;
    }
    ASSERT_TRUE(zq645_sim_plug(1, 0x1209, 0x0001));
    EXPECT_NE(ZQ645OpenDevice(1), INVALID_CHANNEL);
    // A successful open replaces the reason left by the failed ones before it.
    EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_OK);
    // Fails to open on another thread and is joined before the last check, so that failure has
    // surely happened and must not change this thread's value.
    std::thread([] {
        EXPECT_EQ(ZQ645OpenDevice(1), INVALID_CHANNEL);
        EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_ALREADY_OPEN);
    }).join();
    EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_OK) << "each thread has its own";
}

}  // namespace
