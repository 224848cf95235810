// The library's contract, written against ContractBus so the same tests run
// on every backend.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ContractBus.h"
#include "ContractSupport.h"
#include "zq645.h"

namespace {

constexpr uint16_t kVendor = 0x1209;
constexpr uint16_t kProduct = 0x0001;

class Contract : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bus().reset();
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
    }
    void TearDown() override
    {
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        Bus().reset();
    }

    // Plugs a device in, opens it and a channel on it.
    static ZQ645_HANDLE plugAndOpen(int32_t index)
    {
        EXPECT_TRUE(Bus().plug(index, kVendor, kProduct));
        EXPECT_NE(ZQ645OpenDevice(index), INVALID_CHANNEL);
        const ZQ645_HANDLE channel = OpenChannelOn(index);
        EXPECT_NE(channel, INVALID_CHANNEL);
        return channel;
    }
};

TEST_F(Contract, SelectingTheBackendAfterUseFails)
{
    EXPECT_EQ(ZQ645SelectBackend(ZQ645_BACKEND_SIM), 0);
    EXPECT_EQ(ZQ645SelectBackend(ZQ645_BACKEND_USB), 0);
    EXPECT_EQ(ZQ645SelectBackend(7), 0);
}

TEST_F(Contract, OpenDeviceByIndex)
{
    struct Case {
        const char *what;
        int32_t plugAt;
        bool openFirst;
        int32_t index;
        bool opens;
    };
    const Case cases[] = {
        {"plugged at 0", 0, false, 0, true},
        {"plugged at 15", 15, false, 15, true},
        {"nothing at that index", 3, false, 4, false},
        {"already open", 2, true, 2, false},
        {"index -1", 0, false, -1, false},
        {"index 16", 0, false, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bus().reset();
        ASSERT_TRUE(Bus().plug(c.plugAt, kVendor, kProduct));
        if (c.openFirst) {
            ASSERT_NE(ZQ645OpenDevice(c.plugAt), INVALID_CHANNEL);
        }
        EXPECT_EQ(ZQ645OpenDevice(c.index) != INVALID_CHANNEL, c.opens);
    }
}

TEST_F(Contract, OpenMarkersAreNeverReused)
{
    ASSERT_TRUE(Bus().plug(1, kVendor, kProduct));
    std::set<ZQ645_HANDLE> seen;
    for (int i = 0; i < 50; ++i) {
        const ZQ645_HANDLE marker = ZQ645OpenDevice(1);
        ASSERT_NE(marker, INVALID_CHANNEL);
        EXPECT_TRUE(seen.insert(marker).second) << "marker reused: " << marker;
        ZQ645CloseDevice(1);
    }
}

TEST_F(Contract, UsbIdHasVendorLowAndProductHigh)
{
    struct Case {
        uint16_t vendor, product;
        uint32_t id;
    };
    const Case cases[] = {
        {0x1209, 0x0001, 0x00011209},
        {0xFFFF, 0xFFFF, 0xFFFFFFFF},
        {0x0001, 0xABCD, 0xABCD0001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        Bus().reset();
        ASSERT_TRUE(Bus().plug(6, c.vendor, c.product));
        EXPECT_EQ(ZQ645GetUsbID(6), 0u) << "not open yet";
        ASSERT_NE(ZQ645OpenDevice(6), INVALID_CHANNEL);
        EXPECT_EQ(ZQ645GetUsbID(6), c.id);
        ZQ645CloseDevice(6);
        EXPECT_EQ(ZQ645GetUsbID(6), 0u) << "closed";
    }
    EXPECT_EQ(ZQ645GetUsbID(-1), 0u);
    EXPECT_EQ(ZQ645GetUsbID(16), 0u);
}

TEST_F(Contract, DeviceNameNamesTheOpenDeviceOnly)
{
    ASSERT_TRUE(Bus().plug(0, kVendor, kProduct));
    ASSERT_TRUE(Bus().plug(9, kVendor, kProduct));
    EXPECT_EQ(ZQ645GetDeviceName(0), nullptr) << "not open";
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    ASSERT_NE(ZQ645OpenDevice(9), INVALID_CHANNEL);

    const char *name0 = ZQ645GetDeviceName(0);
    const char *name9 = ZQ645GetDeviceName(9);
    ASSERT_NE(name0, nullptr);
    ASSERT_NE(name9, nullptr);
    EXPECT_GT(std::strlen(name0), 0u);
    EXPECT_LT(std::strlen(name0), size_t{ZQ645_NAME_SIZE});
    EXPECT_STRNE(name0, name9);
    const std::string copy0 = name0;

    ZQ645CloseDevice(0);
    EXPECT_EQ(ZQ645GetDeviceName(0), nullptr) << "closed";
    EXPECT_EQ(copy0, name0) << "text stays valid after close";
    EXPECT_EQ(ZQ645GetDeviceName(-1), nullptr);
    EXPECT_EQ(ZQ645GetDeviceName(16), nullptr);
}

TEST_F(Contract, OpenChannelNeedsTheNameOfAnOpenDevice)
{
    ASSERT_TRUE(Bus().plug(4, kVendor, kProduct));
    ASSERT_NE(ZQ645OpenDevice(4), INVALID_CHANNEL);
    const std::string name = ZQ645GetDeviceName(4);

    EXPECT_NE(ZQ645OpenChannel(name.c_str()), INVALID_CHANNEL);
    const std::string longer = name + "0";
    const std::string shorter = name.substr(0, name.size() - 1);
    for (const char *path : {"", "/nonexistent", longer.c_str(), shorter.c_str()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ZQ645OpenChannel(path), INVALID_CHANNEL);
    }
    EXPECT_EQ(ZQ645OpenChannel(nullptr), INVALID_CHANNEL);
    ZQ645CloseDevice(4);
    EXPECT_EQ(ZQ645OpenChannel(name.c_str()), INVALID_CHANNEL) << "device closed";
}

TEST_F(Contract, TransfersByEndpointAndLength)
{
    struct Case {
        int32_t endpoint;
        uint32_t length;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, true},     {1, 64, true},     {8, 1026, true}, {5, 512, true},
        {0, 4, false},    {9, 4, false},     {-1, 4, false},  {1000, 4, false},
    };
    const ZQ645_HANDLE channel = plugAndOpen(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "endpoint " << c.endpoint << ", " << c.length << " bytes");
        const std::vector<uint8_t> sent = Packet(c.length, static_cast<uint8_t>(c.endpoint));
        const Outcome wrote = Write(channel, c.endpoint, sent);
        EXPECT_EQ(wrote.ok != 0, c.ok);
        EXPECT_EQ(wrote.length, c.ok ? c.length : 0u);

        AsyncTransfer read = AsyncTransfer::read(channel, c.endpoint, ZQ645_MAX_READ);
        const std::optional<Outcome> got = read.wait();
        ASSERT_TRUE(got) << "read did not return";
        EXPECT_EQ(got->ok != 0, c.ok);
        EXPECT_EQ(got->length, c.ok ? c.length : 0u);
        if (c.ok) {
            EXPECT_EQ(got->data, sent);
        }
    }
}

TEST_F(Contract, LoopbackKeepsPacketBoundariesAndOrder)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    const ZQ645_HANDLE other = OpenChannelOn(0);
    const std::vector<std::vector<uint8_t>> packets = {Packet(1, 1), Packet(64, 2), Packet(1026, 3), Packet(7, 4)};
    for (const auto &p : packets)
        ASSERT_TRUE(Write(channel, 2, p).ok);
    for (const auto &p : packets) {
        const Outcome got = Read(other, 2, ZQ645_MAX_READ);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.data, p);
    }
}

// Transfers kept in flight change how soon data comes, never what a read returns.
TEST_F(Contract, QueuedReadsLeavePacketsAndOrderAlone)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    EXPECT_FALSE(ZQ645QueueReads(channel, 0, 1));
    EXPECT_FALSE(ZQ645QueueReads(channel, ZQ645_MAX_ENDPOINT + 1, 1));
    EXPECT_FALSE(ZQ645SetInFlight(0));
    EXPECT_FALSE(ZQ645SetInFlight(ZQ645_MAX_IN_FLIGHT + 1));
    ASSERT_TRUE(ZQ645SetInFlight(3));
    const std::vector<std::vector<uint8_t>> packets = {Packet(1, 1), Packet(64, 2), Packet(1026, 3), Packet(7, 4),
                                                       Packet(30, 5), Packet(2, 6)};
    for (size_t i = 0; i < packets.size(); ++i) {
        if (i == 0 || i == 4) {
            ASSERT_TRUE(ZQ645QueueReads(channel, 2, i == 0));
        }
        ASSERT_TRUE(Write(channel, 2, packets[i]).ok);
        const Outcome got = Read(channel, 2, ZQ645_MAX_READ);
        ASSERT_TRUE(got.ok) << i;
        EXPECT_EQ(got.data, packets[i]) << i;
    }
    EXPECT_TRUE(ZQ645SetInFlight(ZQ645_DEFAULT_IN_FLIGHT));
}

TEST_F(Contract, ShortReadsKeepTheRestOfThePacket)
{
    struct Case {
        uint32_t packet;
        uint32_t firstRequest;
        uint32_t first;  // bytes the first read gets; the second gets the rest
    };
    const Case cases[] = {
        {10, 3, 3}, {10, 9, 9}, {10, 10, 10}, {10, 5000, 10}, {1026, 1, 1}, {1026, 1026, 1026},
    };
    const ZQ645_HANDLE channel = plugAndOpen(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.packet << " byte packet, first read asks " << c.firstRequest);
        const std::vector<uint8_t> packet = Packet(c.packet, 0x40);
        const std::vector<uint8_t> marker = Packet(5, 0x99);
        ASSERT_TRUE(Bus().sendIn(3, 1, packet));
        ASSERT_TRUE(Bus().sendIn(3, 1, marker));

        const Outcome first = Read(channel, 1, c.firstRequest);
        ASSERT_TRUE(first.ok);
        EXPECT_EQ(first.data, std::vector<uint8_t>(packet.begin(), packet.begin() + c.first));
        if (c.first < c.packet) {
            const Outcome rest = Read(channel, 1, ZQ645_MAX_READ);
            ASSERT_TRUE(rest.ok);
            EXPECT_EQ(rest.data, std::vector<uint8_t>(packet.begin() + c.first, packet.end()));
        }
        const Outcome next = Read(channel, 1, ZQ645_MAX_READ);
        ASSERT_TRUE(next.ok);
        EXPECT_EQ(next.data, marker) << "the next packet follows, nothing lost or repeated";
    }
}

TEST_F(Contract, ReadsAreCappedAtMaxTransfer)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    const std::vector<uint8_t> sent = Packet(ZQ645_MAX_TRANSFER + 1500, 0x11);
    ASSERT_TRUE(Bus().sendIn(0, 1, sent));
    const Outcome first = Read(channel, 1, 2 * ZQ645_MAX_TRANSFER);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.length, uint32_t{ZQ645_MAX_TRANSFER});
    EXPECT_TRUE(std::equal(first.data.begin(), first.data.end(), sent.begin()));
    const Outcome rest = Read(channel, 1, 2 * ZQ645_MAX_TRANSFER);
    ASSERT_TRUE(rest.ok);
    EXPECT_EQ(rest.length, 1500u);
    EXPECT_TRUE(std::equal(rest.data.begin(), rest.data.end(), sent.begin() + ZQ645_MAX_TRANSFER));
}

// One write and one read each way, up to the largest transfer, byte for byte.
TEST_F(Contract, LargeTransfersLoopWhole)
{
    const uint32_t lengths[] = {ZQ645_MAX_READ + 1, 4096, 65536, ZQ645_MAX_TRANSFER - 1, ZQ645_MAX_TRANSFER};
    const ZQ645_HANDLE channel = plugAndOpen(0);
    for (uint32_t length : lengths) {
        SCOPED_TRACE(testing::Message() << length << " bytes");
        const std::vector<uint8_t> sent = Packet(length, static_cast<uint8_t>(length));
        const Outcome wrote = Write(channel, 1, sent);
        ASSERT_TRUE(wrote.ok);
        EXPECT_EQ(wrote.length, length);
        AsyncTransfer read = AsyncTransfer::read(channel, 1, ZQ645_MAX_TRANSFER);
        const std::optional<Outcome> got = read.wait();
        ASSERT_TRUE(got) << "read did not return";
        ASSERT_TRUE(got->ok);
        ASSERT_EQ(got->length, length);
        EXPECT_TRUE(got->data == sent) << "the bytes came back changed";
    }
}

TEST_F(Contract, WritesOverMaxTransferAreRefusedWhole)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    const Outcome wrote = Write(channel, 1, Packet(ZQ645_MAX_TRANSFER + 1, 1));
    EXPECT_FALSE(wrote.ok);
    EXPECT_EQ(wrote.length, 0u);
    EXPECT_EQ(wrote.result, ZQ645_RESULT_FAILED);
    EXPECT_EQ(wrote.systemError, EINVAL);
    const std::vector<uint8_t> marker = Packet(5, 0x99);
    ASSERT_TRUE(Write(channel, 1, marker).ok);
    const Outcome next = Read(channel, 1, ZQ645_MAX_TRANSFER);
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.data, marker) << "the refused write sent nothing";
}

TEST_F(Contract, EmptyWriteIsAcceptedAndQueuesNothing)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    const Outcome wrote = Write(channel, 1, {});
    EXPECT_TRUE(wrote.ok);
    EXPECT_EQ(wrote.length, 0u);
    const std::vector<uint8_t> marker = Packet(3, 0x21);
    ASSERT_TRUE(Bus().sendIn(0, 1, marker));
    EXPECT_EQ(Read(channel, 1, 64).data, marker);
}

TEST_F(Contract, ReadOfNothingFailsAndConsumesNothing)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    const std::vector<uint8_t> packet = Packet(8, 0x31);
    ASSERT_TRUE(Bus().sendIn(0, 1, packet));
    const Outcome empty = Read(channel, 1, 0);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(Read(channel, 1, 64).data, packet);
}

TEST_F(Contract, NullArgumentsFailCleanly)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    uint8_t byte = 0;
    uint32_t length = 1;
    EXPECT_FALSE(ZQ645WriteEndP(channel, 1, nullptr, &length));
    EXPECT_EQ(length, 0u);
    length = 1;
    EXPECT_FALSE(ZQ645ReadEndP(channel, 1, nullptr, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(ZQ645WriteEndP(channel, 1, &byte, nullptr));
    EXPECT_FALSE(ZQ645ReadEndP(channel, 1, &byte, nullptr));
    EXPECT_FALSE(ZQ645SetDeviceNotify(1, nullptr, nullptr));
    EXPECT_FALSE(ZQ645SetDeviceNotify(0, "/dev/x", nullptr));
}

TEST_F(Contract, AbortReleasesABlockedReadFromAnotherThread)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    ZQ645AbortRead(0);
    const std::optional<Outcome> got = read.wait();
    ASSERT_TRUE(got) << "abort did not release the read";
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->length, 0u);
}

TEST_F(Contract, AbortReleasesABlockedWrite)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    Bus().holdWrites(0, true);
    AsyncTransfer write = AsyncTransfer::write(channel, 1, Packet(16, 1));
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Write, 1, kBound));
    ZQ645AbortWrite(0);
    const std::optional<Outcome> got = write.wait();
    ASSERT_TRUE(got) << "abort did not release the write";
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->length, 0u);
}

TEST_F(Contract, AbortWithNothingBlockedLeavesNoTrace)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    ZQ645AbortRead(0);
    ZQ645AbortWrite(0);
    const std::vector<uint8_t> packet = Packet(12, 5);
    EXPECT_TRUE(Write(channel, 1, packet).ok);
    EXPECT_EQ(Read(channel, 1, 64).data, packet);

    AsyncTransfer read = AsyncTransfer::read(channel, 2, 64);
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    ASSERT_TRUE(Bus().sendIn(0, 2, packet));
    const std::optional<Outcome> got = read.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok) << "an earlier abort failed a later read";
}

TEST_F(Contract, AbortsTouchOnlyTheirDeviceAndDirection)
{
    const ZQ645_HANDLE channel0 = plugAndOpen(0);
    const ZQ645_HANDLE channel1 = plugAndOpen(1);
    Bus().holdWrites(0, true);
    Bus().holdWrites(1, true);
    AsyncTransfer read0 = AsyncTransfer::read(channel0, 1, 64);
    AsyncTransfer write0 = AsyncTransfer::write(channel0, 2, Packet(8, 1));
    AsyncTransfer read1 = AsyncTransfer::read(channel1, 1, 64);
    AsyncTransfer write1 = AsyncTransfer::write(channel1, 2, Packet(8, 2));
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Write, 1, kBound));
    ASSERT_TRUE(Bus().waitBlocked(1, Direction::Read, 1, kBound));
    ASSERT_TRUE(Bus().waitBlocked(1, Direction::Write, 1, kBound));

    ZQ645AbortRead(1);
    std::optional<Outcome> got = read1.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    ZQ645AbortWrite(1);
    got = write1.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);

    ZQ645AbortWrite(0);
    got = write0.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);

    // Device 0's read outlived three aborts meant for others: data still completes it.
    const std::vector<uint8_t> packet = Packet(9, 3);
    ASSERT_TRUE(Bus().sendIn(0, 1, packet));
    got = read0.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->data, packet);
}

TEST_F(Contract, HeldWriteCompletesWhenReleased)
{
    const ZQ645_HANDLE channel = plugAndOpen(2);
    Bus().holdWrites(2, true);
    const std::vector<uint8_t> packet = Packet(20, 9);
    AsyncTransfer write = AsyncTransfer::write(channel, 3, packet);
    ASSERT_TRUE(Bus().waitBlocked(2, Direction::Write, 1, kBound));
    Bus().holdWrites(2, false);
    const std::optional<Outcome> got = write.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->length, 20u);
    EXPECT_EQ(Read(channel, 3, 64).data, packet);
}

TEST_F(Contract, CloseAndRemovalReleaseBlockedTransfers)
{
    enum class End { Close, Removal };
    for (End end : {End::Close, End::Removal}) {
        SCOPED_TRACE(end == End::Close ? "close" : "removal");
        Bus().reset();
        const ZQ645_HANDLE channel = plugAndOpen(5);
        Bus().holdWrites(5, true);
        AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
        AsyncTransfer read2 = AsyncTransfer::read(channel, 8, 64);
        AsyncTransfer write = AsyncTransfer::write(channel, 1, Packet(4, 4));
        ASSERT_TRUE(Bus().waitBlocked(5, Direction::Read, 2, kBound));
        ASSERT_TRUE(Bus().waitBlocked(5, Direction::Write, 1, kBound));
        if (end == End::Close)
            ZQ645CloseDevice(5);
        else
            ASSERT_TRUE(Bus().unplug(5));
        for (AsyncTransfer *t : {&read, &read2, &write}) {
            const std::optional<Outcome> got = t->wait();
            ASSERT_TRUE(got) << "transfer not released";
            EXPECT_FALSE(got->ok);
            EXPECT_EQ(got->length, 0u);
        }
    }
}

TEST_F(Contract, StaleChannelsFailCleanly)
{
    enum class Stale { ClosedChannel, ClosedDevice, RemovedDevice, ReopenedDevice, Invalid, Zero, MadeUp };
    struct Case {
        const char *what;
        Stale stale;
    };
    const Case cases[] = {
        {"closed channel", Stale::ClosedChannel}, {"closed device", Stale::ClosedDevice},
        {"removed device", Stale::RemovedDevice}, {"reopened device", Stale::ReopenedDevice},
        {"INVALID_CHANNEL", Stale::Invalid},      {"zero", Stale::Zero},
        {"made-up value", Stale::MadeUp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bus().reset();
        ZQ645_HANDLE channel = plugAndOpen(7);
        switch (c.stale) {
        case Stale::ClosedChannel: ZQ645CloseChannel(channel); break;
        case Stale::ClosedDevice: ZQ645CloseDevice(7); break;
        case Stale::RemovedDevice: ASSERT_TRUE(Bus().unplug(7)); break;
        case Stale::ReopenedDevice:
            ZQ645CloseDevice(7);
            ASSERT_NE(ZQ645OpenDevice(7), INVALID_CHANNEL);
            break;
        case Stale::Invalid: channel = INVALID_CHANNEL; break;
        case Stale::Zero: channel = 0; break;
        case Stale::MadeUp: channel = channel * 3 + 12345; break;
        }
        // Data waiting on the device must not reach a stale handle.
        if (c.stale != Stale::RemovedDevice) {
            ASSERT_TRUE(Bus().sendIn(7, 1, Packet(4, 1)));
        }
        EXPECT_FALSE(ZQ645QueueReads(channel, 1, 1));
        uint8_t buffer[64] = {1, 2, 3, 4};
        uint32_t length = sizeof buffer;
        EXPECT_FALSE(ZQ645WriteEndP(channel, 1, buffer, &length));
        EXPECT_EQ(length, 0u);
        length = sizeof buffer;
        AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
        const std::optional<Outcome> got = read.wait();
        ASSERT_TRUE(got) << "a stale read blocked";
        EXPECT_FALSE(got->ok);
        EXPECT_EQ(got->length, 0u);
        if (c.stale == Stale::ReopenedDevice) {
            const ZQ645_HANDLE fresh = OpenChannelOn(7);
            EXPECT_NE(fresh, channel);
            EXPECT_TRUE(Read(fresh, 1, 64).ok) << "the new session's channel works";
        }
    }
}

TEST_F(Contract, ChannelHandlesAreNeverReused)
{
    ASSERT_TRUE(Bus().plug(0, kVendor, kProduct));
    ASSERT_TRUE(Bus().plug(1, kVendor, kProduct));
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    ASSERT_NE(ZQ645OpenDevice(1), INVALID_CHANNEL);
    const ZQ645_HANDLE stale = OpenChannelOn(0);
    ZQ645CloseChannel(stale);
    const std::vector<uint8_t> packet = Packet(6, 6);
    ASSERT_TRUE(Bus().sendIn(1, 1, packet));

    std::set<ZQ645_HANDLE> seen{stale};
    for (int i = 0; i < 3000; ++i) {
        const ZQ645_HANDLE channel = OpenChannelOn(1);
        ASSERT_NE(channel, INVALID_CHANNEL);
        ASSERT_TRUE(seen.insert(channel).second) << "handle reused after " << i << " opens";
        uint8_t buffer[64];
        uint32_t length = sizeof buffer;
        ASSERT_FALSE(ZQ645ReadEndP(stale, 1, buffer, &length)) << "stale handle reached device 1";
        ZQ645CloseChannel(channel);
    }
    EXPECT_EQ(Read(OpenChannelOn(1), 1, 64).data, packet) << "no stale read took the packet";
}

TEST_F(Contract, ClosingAChannelWaitsForItsRunningTransfer)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    ZQ645CloseChannel(channel);
    ZQ645CloseChannel(channel);  // twice is harmless
    // Churn channels meanwhile: none may take over the running transfer's channel.
    for (int i = 0; i < 2000; ++i)
        ZQ645CloseChannel(OpenChannelOn(0));
    EXPECT_FALSE(read.finished()) << "closing the channel cut its running transfer short";
    // As the tool's close-then-reopen does: a new channel, open while the old transfer runs.
    const ZQ645_HANDLE reopened = OpenChannelOn(0);
    ASSERT_NE(reopened, INVALID_CHANNEL);

    const std::vector<uint8_t> packet = Packet(10, 0x55);
    ASSERT_TRUE(Bus().sendIn(0, 1, packet));
    const std::optional<Outcome> got = read.wait();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->ok);
    EXPECT_EQ(got->data, packet);
    EXPECT_FALSE(Read(channel, 1, 64).ok) << "later transfers through the handle fail";

    const std::vector<uint8_t> next = Packet(12, 0x66);
    ASSERT_TRUE(Bus().sendIn(0, 1, next));
    EXPECT_EQ(Read(reopened, 1, 64).data, next) << "the old transfer's return ended the new channel";
}

TEST_F(Contract, ConcurrentStreamsWithChannelChurn)
{
    constexpr int kPackets = 400;
    const ZQ645_HANDLE writeChannel = plugAndOpen(0);
    const ZQ645_HANDLE readChannel = OpenChannelOn(0);
    ASSERT_NE(readChannel, INVALID_CHANNEL);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            ZQ645CloseChannel(OpenChannelOn(0));
            ZQ645GetUsbID(0);
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < kPackets; ++i) {
            const Outcome wrote = Write(writeChannel, 4, Packet(1 + i % 100, static_cast<uint8_t>(i)));
            if (!wrote.ok)
                return;
        }
    });
    int inOrder = 0;
    for (int i = 0; i < kPackets; ++i) {
        const Outcome got = Read(readChannel, 4, ZQ645_MAX_READ);
        if (!got.ok || got.data != Packet(1 + i % 100, static_cast<uint8_t>(i)))
            break;
        ++inOrder;
    }
    stop = true;
    churn.join();
    writer.join();
    EXPECT_EQ(inOrder, kPackets);
}

const ZQ645_ENDPOINT_INFO *FindEndpoint(const ZQ645_ENDPOINT_INFO *endpoints, int32_t count, int address)
{
    for (int32_t i = 0; i < count; ++i)
        if (endpoints[i].address == address)
            return &endpoints[i];
    return nullptr;
}

TEST_F(Contract, DeviceFactsAreWhatTheDeviceDeclaresOpenOrNot)
{
    const DeclaredDevice declared[] = {
        {kVendor, 0x00A1, "Ÿ-Werk 链路", "Board 𝄞", "A1B2", ZQ645_SPEED_HIGH},
        {kVendor, 0x00A2, "", "", "", ZQ645_SPEED_FULL},
    };
    for (int32_t index = 0; index < 2; ++index)
        ASSERT_TRUE(Bus().plugDeclaring(index, declared[index]));
    ZQ645_DEVICE_INFO info[2];
    for (int32_t index = 0; index < 2; ++index) {
        const DeclaredDevice &d = declared[index];
        for (bool open : {false, true}) {
            SCOPED_TRACE(testing::Message() << "device " << index << (open ? " open" : " closed"));
            if (open) {
                ASSERT_NE(ZQ645OpenDevice(index), INVALID_CHANNEL);
            }
            ASSERT_TRUE(ZQ645GetDeviceInfo(index, &info[index]));
            const ZQ645_DEVICE_INFO &got = info[index];
            EXPECT_EQ(got.vendor_id, d.vendorId);
            EXPECT_EQ(got.product_id, d.productId);
            EXPECT_EQ(got.manufacturer, d.manufacturer);
            EXPECT_EQ(got.product, d.product);
            EXPECT_EQ(got.serial, d.serial);
            EXPECT_EQ(got.speed, d.speed);
            EXPECT_GE(got.interface_number, 0);
            EXPECT_EQ(got.alternate_setting, 0);
            EXPECT_GE(got.port_count, 1);

            ZQ645_ENDPOINT_INFO endpoints[ZQ645_MAX_INTERFACE_ENDPOINTS];
            const int32_t count = ZQ645GetEndpoints(index, endpoints, ZQ645_MAX_INTERFACE_ENDPOINTS);
            ASSERT_GE(count, 2 * ZQ645_MAX_ENDPOINT);
            for (int number = 1; number <= ZQ645_MAX_ENDPOINT; ++number) {
                for (int in : {0, ZQ645_ENDPOINT_IN}) {
                    const ZQ645_ENDPOINT_INFO *e = FindEndpoint(endpoints, count, number | in);
                    ASSERT_NE(e, nullptr) << "address " << (number | in);
                    EXPECT_EQ(e->number, number);
                    EXPECT_EQ(e->is_in, in != 0);
                    EXPECT_GT(e->max_packet_size, 0);
                }
            }
            for (int address : {0x01, 0x81}) {
                const ZQ645_ENDPOINT_INFO *bulk = FindEndpoint(endpoints, count, address);
                EXPECT_EQ(bulk->type, ZQ645_TYPE_BULK);
                EXPECT_EQ(bulk->max_packet_size, d.speed == ZQ645_SPEED_HIGH ? 512 : 64);
                EXPECT_EQ(bulk->packets_per_interval, 1);
            }
        }
    }
    EXPECT_NE(std::vector<uint8_t>(info[0].port_path, info[0].port_path + info[0].port_count),
              std::vector<uint8_t>(info[1].port_path, info[1].port_path + info[1].port_count));
    ZQ645_DEVICE_INFO none;
    EXPECT_FALSE(ZQ645GetDeviceInfo(2, &none)) << "nothing listed there";
    EXPECT_EQ(ZQ645GetEndpoints(2, nullptr, 0), -1);
}

TEST_F(Contract, TransfersTellTheirOutcome)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    const ZQ645_HANDLE stale = OpenChannelOn(0);
    ZQ645CloseChannel(stale);
    struct Case {
        const char *what;
        std::function<bool()> arrange;
        std::function<Outcome()> transfer;
        int32_t ok;
        uint32_t length;
        int32_t result;
    } cases[] = {
        {"whole read", [] { return Bus().sendIn(0, 1, Packet(8, 1)); }, [&] { return Read(channel, 1, 8); }, 1, 8,
         ZQ645_RESULT_COMPLETE},
        {"short read", [] { return Bus().sendIn(0, 1, Packet(3, 1)); }, [&] { return Read(channel, 1, 64); }, 1, 3,
         ZQ645_RESULT_SHORT},
        {"zero-length packet", [] { return Bus().sendZeroLength(0, 1); }, [&] { return Read(channel, 1, 64); }, 1, 0,
         ZQ645_RESULT_SHORT},
        {"whole write", [] { return true; }, [&] { return Write(channel, 3, Packet(5, 1)); }, 1, 5,
         ZQ645_RESULT_COMPLETE},
        {"no such endpoint", [] { return true; }, [&] { return Read(channel, 9, 64); }, 0, 0,
         ZQ645_RESULT_NO_ENDPOINT},
        {"stale channel", [] { return true; }, [&] { return Write(stale, 1, Packet(5, 1)); }, 0, 0,
         ZQ645_RESULT_NO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.arrange());
        const Outcome got = c.transfer();
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.result, c.result);
    }
}

TEST_F(Contract, AStalledEndpointFailsUntilItsHaltIsCleared)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    AsyncTransfer waiting = AsyncTransfer::read(channel, 1, 64);
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    ASSERT_TRUE(Bus().stall(0, 0x81));
    const std::optional<Outcome> released = waiting.wait();
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->ok);
    EXPECT_EQ(released->result, ZQ645_RESULT_STALL);

    ASSERT_TRUE(Bus().sendIn(0, 1, Packet(4, 1)));
    EXPECT_EQ(Read(channel, 1, 64).result, ZQ645_RESULT_STALL) << "halted until cleared";
    EXPECT_TRUE(ZQ645ClearHalt(channel, 0x81));
    const Outcome resumed = Read(channel, 1, 64);
    EXPECT_TRUE(resumed.ok);
    EXPECT_EQ(resumed.data, Packet(4, 1)) << "the packet waited through the halt";

    ASSERT_TRUE(Bus().stall(0, 0x03));
    const Outcome stalled = Write(channel, 3, Packet(4, 2));
    EXPECT_FALSE(stalled.ok);
    EXPECT_EQ(stalled.result, ZQ645_RESULT_STALL);
    EXPECT_TRUE(ZQ645ClearHalt(channel, 0x03));
    EXPECT_EQ(Write(channel, 3, Packet(4, 2)).result, ZQ645_RESULT_COMPLETE);

    EXPECT_FALSE(ZQ645ClearHalt(INVALID_CHANNEL, 0x81));
    EXPECT_FALSE(ZQ645ClearHalt(channel, 0x80)) << "endpoint 0 is not a data endpoint";
}

TEST_F(Contract, ReleasedTransfersTellWhatReleasedThem)
{
    struct Case {
        const char *what;
        std::function<void()> release;
        int32_t result;
    } cases[] = {
        {"abort", [] { ZQ645AbortRead(0); }, ZQ645_RESULT_ABORTED},
        {"stall", [] { Bus().stall(0, 0x81); }, ZQ645_RESULT_STALL},
        {"close", [] { ZQ645CloseDevice(0); }, ZQ645_RESULT_NO_DEVICE},
        {"removal", [] { Bus().unplug(0); }, ZQ645_RESULT_NO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bus().reset();
        const ZQ645_HANDLE channel = plugAndOpen(0);
        AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
        ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
        c.release();
        const std::optional<Outcome> got = read.wait();
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->ok);
        EXPECT_EQ(got->result, c.result);
    }
}

// A bound short enough that a transfer nothing answers surely outlives it.
constexpr uint32_t kShortBoundMs = 50;

TEST_F(Contract, ABoundedTransferNothingAnswersTimesOutAndLosesNothing)
{
    struct Case {
        const char *what;
        bool holdWrites;
        bool queued;
        std::function<Outcome(ZQ645_HANDLE)> transfer;
    } cases[] = {
        {"read", false, false, [](ZQ645_HANDLE c) { return ReadNow(c, 1, 64); }},
        {"queued read", false, true, [](ZQ645_HANDLE c) { return ReadNow(c, 1, 64); }},
        {"held write", true, false, [](ZQ645_HANDLE c) { return Write(c, 1, Packet(16, 1)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bus().reset();
        const ZQ645_HANDLE channel = plugAndOpen(0);
        ASSERT_TRUE(ZQ645SetTransferTimeout(channel, kShortBoundMs));
        Bus().holdWrites(0, c.holdWrites);
        if (c.queued) {
            ASSERT_TRUE(ZQ645QueueReads(channel, 1, 1));
        }
        const Outcome got = c.transfer(channel);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.length, 0u);
        EXPECT_EQ(got.result, ZQ645_RESULT_TIMEOUT);
        EXPECT_EQ(got.systemError, ETIMEDOUT);
        // The endpoint works on: a packet that comes later is read whole.
        Bus().holdWrites(0, false);
        const std::vector<uint8_t> packet = Packet(12, 4);
        ASSERT_TRUE(Bus().sendIn(0, 1, packet));
        const Outcome next = ReadNow(channel, 1, 64);
        EXPECT_EQ(next.result, ZQ645_RESULT_SHORT);
        EXPECT_EQ(next.data, packet);
        if (c.queued) {
            EXPECT_TRUE(ZQ645QueueReads(channel, 1, 0));
        }
    }
}

TEST_F(Contract, TheBoundIsTheChannelsOwnAndLeavesAnsweredTransfersAlone)
{
    const ZQ645_HANDLE bounded = plugAndOpen(0);
    const ZQ645_HANDLE unbounded = OpenChannelOn(0);
    ASSERT_NE(unbounded, INVALID_CHANNEL);
    ASSERT_TRUE(ZQ645SetTransferTimeout(bounded, kShortBoundMs));

    // Data already there completes a bounded read as it would any other.
    const std::vector<uint8_t> packet = Packet(8, 2);
    ASSERT_TRUE(Bus().sendIn(0, 1, packet));
    const Outcome answered = ReadNow(bounded, 1, 8);
    EXPECT_EQ(answered.result, ZQ645_RESULT_COMPLETE);
    EXPECT_EQ(answered.data, packet);

    // Waiting since before the bounded read began, the other channel's read outlives its bound.
    AsyncTransfer waiting = AsyncTransfer::read(unbounded, 2, 64);
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    EXPECT_EQ(ReadNow(bounded, 1, 64).result, ZQ645_RESULT_TIMEOUT);
    ZQ645AbortRead(0);
    const std::optional<Outcome> got = waiting.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result, ZQ645_RESULT_ABORTED);

    // Back to no bound: only an abort ends the read.
    ASSERT_TRUE(ZQ645SetTransferTimeout(bounded, 0));
    AsyncTransfer unbound = AsyncTransfer::read(bounded, 1, 64);
    ASSERT_TRUE(Bus().waitBlocked(0, Direction::Read, 1, kBound));
    ZQ645AbortRead(0);
    const std::optional<Outcome> released = unbound.wait();
    ASSERT_TRUE(released);
    EXPECT_EQ(released->result, ZQ645_RESULT_ABORTED);

    ZQ645CloseChannel(unbounded);
    EXPECT_FALSE(ZQ645SetTransferTimeout(unbounded, kShortBoundMs)) << "a closed channel";
    EXPECT_FALSE(ZQ645SetTransferTimeout(INVALID_CHANNEL, kShortBoundMs));
}

TEST_F(Contract, FailedOpensSayWhy)
{
    ASSERT_TRUE(Bus().plug(0, kVendor, kProduct));
    struct Case {
        int32_t index;
        bool opens;
        int32_t reason;
    } cases[] = {
        {0, true, ZQ645_OPEN_OK},
        {0, false, ZQ645_OPEN_ALREADY_OPEN},
        {1, false, ZQ645_OPEN_NO_DEVICE},
        {-1, false, ZQ645_OPEN_NO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index);
        EXPECT_EQ(ZQ645OpenDevice(c.index) != INVALID_CHANNEL, c.opens);
        EXPECT_EQ(ZQ645GetLastOpenError(), c.reason);
    }
}

// Notices, recorded by a plain routine as the library requires.
struct Notice {
    int32_t event;
    std::thread::id thread;
    bool deviceOpens;  // whether the watched device could be opened inside the routine
};

struct NoticeLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notice> notices;
    std::atomic<int32_t> watchedIndex{0};
    bool gateOpen = true;  // while false, the routine waits inside its call

    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return notices.size() >= count; });
    }
    std::vector<Notice> snapshot()
    {
        std::lock_guard lock(mutex);
        return notices;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        notices.clear();
        watchedIndex = 0;
        gateOpen = true;
    }
    void setGate(bool open)
    {
        std::lock_guard lock(mutex);
        gateOpen = open;
        changed.notify_all();
    }
};
// Static: the routine may still be returning from a notice when a test ends.
NoticeLog g_log;

void RecordNotice(int32_t event)
{
    const int32_t index = g_log.watchedIndex.load();
    const ZQ645_HANDLE marker = ZQ645OpenDevice(index);
    if (marker != INVALID_CHANNEL)
        ZQ645CloseDevice(index);
    std::unique_lock lock(g_log.mutex);
    g_log.notices.push_back({event, std::this_thread::get_id(), marker != INVALID_CHANNEL});
    g_log.changed.notify_all();
    g_log.changed.wait(lock, [] { return g_log.gateOpen; });
}

class Notices : public Contract {
protected:
    void SetUp() override
    {
        Contract::SetUp();
        m_log.clear();
        ASSERT_TRUE(ZQ645SetDeviceNotify(0, nullptr, RecordNotice));
    }
    void TearDown() override
    {
        m_log.setGate(true);
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        Contract::TearDown();
    }
    NoticeLog &m_log = g_log;
};

TEST_F(Notices, ArriveOnAnotherThreadAfterTheChange)
{
    m_log.watchedIndex = 5;
    ASSERT_TRUE(Bus().plug(5, kVendor, kProduct));
    ASSERT_TRUE(m_log.waitFor(1));
    ASSERT_TRUE(Bus().unplug(5));
    ASSERT_TRUE(m_log.waitFor(2));
    const std::vector<Notice> notices = m_log.snapshot();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].event, ZQ645_EVENT_ARRIVED);
    EXPECT_TRUE(notices[0].deviceOpens) << "arrival noticed before the device could be opened";
    EXPECT_EQ(notices[1].event, ZQ645_EVENT_REMOVED);
    EXPECT_FALSE(notices[1].deviceOpens) << "removal noticed while the device could still be opened";
    for (const Notice &n : notices)
        EXPECT_NE(n.thread, std::this_thread::get_id());
}

TEST_F(Notices, AreDeliveredInOrder)
{
    m_log.watchedIndex = 2;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Bus().plug(2, kVendor, kProduct));
        ASSERT_TRUE(Bus().unplug(2));
    }
    ASSERT_TRUE(m_log.waitFor(6));
    const std::vector<Notice> notices = m_log.snapshot();
    for (size_t i = 0; i < notices.size(); ++i)
        EXPECT_EQ(notices[i].event, i % 2 == 0 ? ZQ645_EVENT_ARRIVED : ZQ645_EVENT_REMOVED) << "notice " << i;
}

TEST_F(Notices, ABlockedRoutineHoldsUpNothingButLaterNotices)
{
    m_log.watchedIndex = 15;
    m_log.setGate(false);
    ASSERT_TRUE(Bus().plug(3, kVendor, kProduct));
    ASSERT_TRUE(m_log.waitFor(1));  // the routine now waits inside its call

    // The library keeps working meanwhile, plugging included.
    ASSERT_TRUE(Bus().plug(4, kVendor, kProduct));
    ASSERT_TRUE(Bus().unplug(4));
    ASSERT_NE(ZQ645OpenDevice(3), INVALID_CHANNEL);
    const ZQ645_HANDLE channel = OpenChannelOn(3);
    const std::vector<uint8_t> packet = Packet(5, 1);
    ASSERT_TRUE(Write(channel, 1, packet).ok);
    EXPECT_EQ(Read(channel, 1, 64).data, packet);
    AsyncTransfer read = AsyncTransfer::read(channel, 1, 64);
    ASSERT_TRUE(Bus().waitBlocked(3, Direction::Read, 1, kBound));
    ZQ645AbortRead(3);
    const std::optional<Outcome> got = read.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(m_log.snapshot().size(), 1u) << "a later notice overtook the running one";

    m_log.setGate(true);
    ASSERT_TRUE(m_log.waitFor(3));
    const std::vector<Notice> notices = m_log.snapshot();
    EXPECT_EQ(notices[1].event, ZQ645_EVENT_ARRIVED);
    EXPECT_EQ(notices[2].event, ZQ645_EVENT_REMOVED);
}

TEST_F(Notices, ChangesWithoutARoutineSendNothingLater)
{
    ZQ645SetDeviceNotify(0, nullptr, nullptr);
    ASSERT_TRUE(Bus().plug(8, kVendor, kProduct));
    ASSERT_TRUE(ZQ645SetDeviceNotify(0, nullptr, RecordNotice));
    ASSERT_TRUE(Bus().unplug(8));
    ASSERT_TRUE(m_log.waitFor(1));
    const std::vector<Notice> notices = m_log.snapshot();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].event, ZQ645_EVENT_REMOVED);
}

}  // namespace
