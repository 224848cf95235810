// Endpoint 0 as the contract promises it on every backend: control transfers
// and descriptors as bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "ContractBus.h"
#include "ContractSupport.h"
#include "zq645.h"

namespace {

// Sends control transfers to endpoint 0 of whichever bus Bus() returns and checks success, byte
// count, result and system error together. Control and ControlIn turn one library call into an
// Outcome, while the fixture resets the bus around each test and gives out an open channel.
// Requests that are held run in an AsyncTransfer, so the test keeps control and can release them
// or bound the wait. The last test reads descriptors by device index, without a channel, and
// compares them with the bytes endpoint 0 returns.
constexpr uint16_t kVendor = 0x1209;
constexpr uint16_t kProduct = 0x0001;
// A request type byte joins a direction, a kind and a recipient. The two vendor values differ in
// direction alone, which decides whether the buffer is sent or filled.
constexpr uint8_t kStandardIn = ZQ645_REQUEST_IN | ZQ645_REQUEST_STANDARD | ZQ645_RECIPIENT_DEVICE;
constexpr uint8_t kVendorOut = ZQ645_REQUEST_OUT | ZQ645_REQUEST_VENDOR | ZQ645_RECIPIENT_DEVICE;
constexpr uint8_t kVendorIn = ZQ645_REQUEST_IN | ZQ645_REQUEST_VENDOR | ZQ645_RECIPIENT_DEVICE;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kVendorWrite = 1;  // the loopback pair every bus's device answers
constexpr uint8_t kVendorRead = 2;

// value and index default to zero, so a braced list may stop after the request code, as
// {kVendorIn, kVendorRead} does. The length is not kept here because Control takes it from its
// data.
struct Request {
    uint8_t requestType;
    uint8_t request;
    uint16_t value = 0;
    uint16_t index = 0;
};

// Takes data by value because the one vector is both the bytes sent and the buffer filled, and it
// ends up moved into the Outcome.
Outcome Control(ZQ645_HANDLE channel, const Request &s, std::vector<uint8_t> data, uint32_t timeoutMs = 0)
{
    Outcome out;
    out.length = static_cast<uint32_t>(data.size());
    // An empty vector goes in as a null buffer with length 0, which is a request without a data
    // stage.
    out.ok = ZQ645ControlTransfer(channel, s.requestType, s.request, s.value, s.index,
                                  data.empty() ? nullptr : data.data(), &out.length, timeoutMs);
    // Read straight after the transfer and on the same thread: the last result belongs to the
    // thread, and a later transfer would replace it.
    out.result = ZQ645GetLastTransferResult();
    out.systemError = ZQ645GetLastSystemError();
    // Trims to what was transferred: 64 asked and 18 received leaves 18 bytes. A failure leaves
    // none, so filler is not mistaken for data.
    data.resize(out.ok ? out.length : 0);
    out.data = std::move(data);
    return out;
}

// The 0xEE fill makes a byte that is counted but was not written stand out, where a zero could
// pass for real data.
Outcome ControlIn(ZQ645_HANDLE channel, const Request &s, uint32_t length, uint32_t timeoutMs = 0)
{
    return Control(channel, s, std::vector<uint8_t>(length, 0xEE), timeoutMs);
}

class ControlContract : public ::testing::Test {
protected:
    void SetUp() override { Bus().reset(); }
    void TearDown() override { Bus().reset(); }

    // Uses EXPECT because the ASSERT macros need a void function. After a failure the test
    // therefore goes on, possibly with INVALID_CHANNEL.
    static ZQ645_HANDLE plugAndOpen(int32_t index)
    {
        EXPECT_TRUE(Bus().plug(index, kVendor, kProduct));
        EXPECT_NE(ZQ645OpenDevice(index), INVALID_CHANNEL);
        const ZQ645_HANDLE channel = OpenChannelOn(index);
        EXPECT_NE(channel, INVALID_CHANNEL);
        return channel;
    }
};

TEST_F(ControlContract, StandardRequestsReadWhatTheDeviceDeclares)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    // The value's high byte is the descriptor type and its low byte the index, so 0x0100 asks for
    // type 1, index 0.
    const Request device{kStandardIn, kGetDescriptor, 0x0100};
    struct Case {
        const char *what;
        uint32_t asked;
        uint32_t got;
        int32_t result;
    } cases[] = {
        {"whole", 18, 18, ZQ645_RESULT_COMPLETE},
        {"its first two bytes", 2, 2, ZQ645_RESULT_COMPLETE},
        {"more than it has", 64, 18, ZQ645_RESULT_SHORT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = ControlIn(channel, device, c.asked);
        // Asserted, like the length below, because the checks after them index into data, which is
        // empty after a failure.
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.result, c.result);
        ASSERT_EQ(got.length, c.got);
        // The first byte gives the descriptor's full length, so it is 18 even when two bytes were
        // asked for.
        EXPECT_EQ(got.data[0], 18);
        EXPECT_EQ(got.data[1], ZQ645_DESCRIPTOR_DEVICE);
        if (c.got == 18) {
            // The ids are sent low byte first: 0x09 then 0x12 gives 0x09 | 0x12 << 8, which is
            // 0x1209. They lie past the end of the two-byte read, hence the condition.
            EXPECT_EQ(got.data[8] | got.data[9] << 8, kVendor);
            EXPECT_EQ(got.data[10] | got.data[11] << 8, kProduct);
        }
    }
    // Nine bytes are the fixed head of a configuration descriptor, before its interfaces and
    // endpoints.
    const Outcome config = ControlIn(channel, {kStandardIn, kGetDescriptor, 0x0200}, 9);
    ASSERT_TRUE(config.ok);
    EXPECT_EQ(config.data[1], ZQ645_DESCRIPTOR_CONFIGURATION);
    const Outcome status = ControlIn(channel, {kStandardIn, 0 /* GET_STATUS */}, 2);
    ASSERT_TRUE(status.ok);
    EXPECT_EQ(status.length, 2u);
}

TEST_F(ControlContract, VendorDataGoesOutAndComesBack)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    // The empty write comes last, after the largest one, so it passes only if it replaces the
    // stored bytes with nothing.
    const std::vector<uint8_t> sizes[] = {Packet(1, 3), Packet(64, 9), Packet(ZQ645_MAX_CONTROL, 5), {}};
    for (const std::vector<uint8_t> &data : sizes) {
        SCOPED_TRACE(data.size());
        const Outcome out = Control(channel, {kVendorOut, kVendorWrite, 0x1234, 0}, data);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.length, data.size());
        EXPECT_EQ(out.result, ZQ645_RESULT_COMPLETE);
        // Asks for the maximum each time, so the length that returns is the device's own. Only the
        // write of ZQ645_MAX_CONTROL bytes fills the buffer; the others end short.
        const Outcome back = ControlIn(channel, {kVendorIn, kVendorRead}, ZQ645_MAX_CONTROL);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.data, data);
        EXPECT_EQ(back.result, data.size() == ZQ645_MAX_CONTROL ? ZQ645_RESULT_COMPLETE : ZQ645_RESULT_SHORT);
    }
    // An IN request with no data stage at all.
    const Outcome none = ControlIn(channel, {kVendorIn, kVendorRead}, 0);
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.length, 0u);
}

TEST_F(ControlContract, ARefusedRequestIsAStallAndEndpointZeroGoesOn)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    ASSERT_TRUE(Bus().stallRequest(0, kVendorIn, 0x33));
    struct Case {
        const char *what;
        Request setup;
    } cases[] = {
        {"scripted to stall", {kVendorIn, 0x33}},
        {"a request the device does not know", {kVendorIn, 0x77}},
        {"a descriptor it lacks", {kStandardIn, kGetDescriptor, 0x2200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome got = ControlIn(channel, c.setup, 8);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.length, 0u);
        EXPECT_EQ(got.result, ZQ645_RESULT_STALL);
        // A stall on endpoint 0 ends with the next request, so this must work without clearing a
        // halt.
        EXPECT_TRUE(ControlIn(channel, {kStandardIn, kGetDescriptor, 0x0100}, 18).ok);
    }
}

TEST_F(ControlContract, ClearingTheHaltOverEndpointZeroFreesADataEndpoint)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    // Address 0x01 is endpoint 1 OUT; the IN side of that number would be 0x81.
    ASSERT_TRUE(Bus().stall(0, 0x01));
    EXPECT_EQ(Write(channel, 1, Packet(4, 1)).result, ZQ645_RESULT_STALL);
    // No type flag is given because a standard request has zero in those bits. Value 0 selects the
    // endpoint halt feature, and the index carries the endpoint address.
    const Request clearHalt{ZQ645_REQUEST_OUT | ZQ645_RECIPIENT_ENDPOINT, 1 /* CLEAR_FEATURE */, 0, 0x01};
    ASSERT_TRUE(Control(channel, clearHalt, {}).ok);
    EXPECT_TRUE(Write(channel, 1, Packet(4, 1)).ok);
}

TEST_F(ControlContract, ATimeoutIsItsOwnOutcome)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    ASSERT_TRUE(Bus().holdRequest(0, kVendorIn, 0x40));
    AsyncTransfer held([=] { return ControlIn(channel, {kVendorIn, 0x40}, 4, 50); });
    // wait() gives an empty optional if the transfer has not ended, so a timeout that does not
    // work fails the test instead of hanging it.
    const std::optional<Outcome> got = held.wait();
    ASSERT_TRUE(got) << "the timeout did not end the transfer";
    EXPECT_FALSE(got->ok);
    EXPECT_EQ(got->length, 0u);
    EXPECT_EQ(got->result, ZQ645_RESULT_TIMEOUT);
    EXPECT_TRUE(ControlIn(channel, {kStandardIn, kGetDescriptor, 0x0100}, 18).ok);
}

TEST_F(ControlContract, AbortCloseAndRemovalReleaseAWaitingRequest)
{
    struct Case {
        const char *what;
        uint8_t requestType;
        // Names the blocked count to watch: a held request counts as a read or a write by the
        // direction of its data stage.
        Direction waits;
        std::function<void()> release;
        int32_t result;
    } cases[] = {
        {"abort of reads, IN data stage", kVendorIn, Direction::Read, [] { ZQ645AbortRead(0); },
         ZQ645_RESULT_ABORTED},
        {"abort of writes, OUT data stage", kVendorOut, Direction::Write, [] { ZQ645AbortWrite(0); },
         ZQ645_RESULT_ABORTED},
        {"close", kVendorIn, Direction::Read, [] { ZQ645CloseDevice(0); }, ZQ645_RESULT_NO_DEVICE},
        {"close, OUT", kVendorOut, Direction::Write, [] { ZQ645CloseDevice(0); }, ZQ645_RESULT_NO_DEVICE},
        {"removal", kVendorIn, Direction::Read, [] { Bus().unplug(0); }, ZQ645_RESULT_NO_DEVICE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Needed in each round, since the close and removal rows leave no usable channel and the
        // hold must start afresh.
        Bus().reset();
        const ZQ645_HANDLE channel = plugAndOpen(0);
        ASSERT_TRUE(Bus().holdRequest(0, c.requestType, 0x41));
        // For an IN request the 16 bytes serve only as a buffer. No timeout is passed, so the
        // release has to end the transfer.
        AsyncTransfer held([=] { return Control(channel, {c.requestType, 0x41}, Packet(16, 2)); });
        // The request must be waiting before the release, or an abort could come too early and
        // find nothing to end.
        ASSERT_TRUE(Bus().waitBlocked(0, c.waits, 1, kBound));
        c.release();
        const std::optional<Outcome> got = held.wait();
        ASSERT_TRUE(got) << "the request was not released";
        EXPECT_FALSE(got->ok);
        EXPECT_EQ(got->length, 0u);
        EXPECT_EQ(got->result, c.result);
    }
}

TEST_F(ControlContract, BadArgumentsAndStaleChannelsFailCleanly)
{
    const ZQ645_HANDLE channel = plugAndOpen(0);
    // One byte over the limit. The call must refuse it with EINVAL and set the length to 0.
    std::vector<uint8_t> big(ZQ645_MAX_CONTROL + 1);
    uint32_t length = static_cast<uint32_t>(big.size());
    EXPECT_FALSE(ZQ645ControlTransfer(channel, kVendorOut, kVendorWrite, 0, 0, big.data(), &length, 0));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_FAILED);
    EXPECT_EQ(ZQ645GetLastSystemError(), EINVAL);
    // Set again before each call because a failed one zeroes it.
    length = 4;
    EXPECT_FALSE(ZQ645ControlTransfer(channel, kVendorIn, kVendorRead, 0, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(ZQ645ControlTransfer(channel, kVendorIn, kVendorRead, 0, 0, big.data(), nullptr, 0));
    // Closing the device makes the channel stale; it must then fail just as INVALID_CHANNEL does.
    ZQ645CloseDevice(0);
    length = 4;
    EXPECT_FALSE(ZQ645ControlTransfer(channel, kStandardIn, kGetDescriptor, 0x0100, 0, big.data(), &length, 0));
    EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_NO_DEVICE);
    length = 4;
    EXPECT_FALSE(ZQ645ControlTransfer(INVALID_CHANNEL, kStandardIn, kGetDescriptor, 0x0100, 0, big.data(), &length, 0));
    EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_NO_DEVICE);
}

// Gives an empty vector when the call returns a negative value, so a missing descriptor fails the
// size checks.
std::vector<uint8_t> RawDescriptor(int32_t index, uint8_t type, uint8_t descIndex = 0, uint16_t language = 0)
{
    std::vector<uint8_t> bytes(ZQ645_MAX_CONTROL);
    const int32_t n = ZQ645GetRawDescriptor(index, type, descIndex, language, bytes.data(),
                                            static_cast<uint32_t>(bytes.size()));
    bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return bytes;
}

TEST_F(ControlContract, RawDescriptorsAreTheSameOpenOrNot)
{
    ASSERT_TRUE(Bus().plug(0, kVendor, kProduct));
    const std::vector<uint8_t> device = RawDescriptor(0, ZQ645_DESCRIPTOR_DEVICE);
    const std::vector<uint8_t> config = RawDescriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[8] | device[9] << 8, kVendor);
    ASSERT_GE(config.size(), 9u);
    // Bytes 2 and 3 hold the total length of the configuration with all that follows it, low byte
    // first, so the call must return more than the nine-byte head.
    EXPECT_EQ(config.size(), size_t(config[2] | config[3] << 8));

    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    const ZQ645_HANDLE channel = OpenChannelOn(0);
    EXPECT_EQ(RawDescriptor(0, ZQ645_DESCRIPTOR_DEVICE), device);
    EXPECT_EQ(RawDescriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION), config);
    EXPECT_EQ(ControlIn(channel, {kStandardIn, kGetDescriptor, 0x0100}, 18).data, device);

    // Too small a buffer still learns the whole length.
    uint8_t head[4] = {};
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION, 0, 0, head, sizeof head),
              int32_t(config.size()));
    EXPECT_EQ(head[1], ZQ645_DESCRIPTOR_CONFIGURATION);
    // The device has no configuration 7, no device is plugged at index 5, and index 16 is refused
    // too.
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION, 7, 0, head, sizeof head), -1);
    EXPECT_EQ(ZQ645GetRawDescriptor(5, ZQ645_DESCRIPTOR_DEVICE, 0, 0, head, sizeof head), -1);
    EXPECT_EQ(ZQ645GetRawDescriptor(16, ZQ645_DESCRIPTOR_DEVICE, 0, 0, head, sizeof head), -1);
}

}  // namespace
