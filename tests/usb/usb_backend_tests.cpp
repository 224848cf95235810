// The libusb backend against emulated devices, through the public calls.
#include "UsbTestEnvironment.h"
#include "zq645.h"
#include "zq645_usb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// How long a test waits on a future before it counts the call behind it as stuck. The waits poll
// readiness, so a passing test pays none of this time.
constexpr auto kBound = std::chrono::seconds(10);

// Byte i is seed + 13 * i modulo 256, so Pattern(3, 200) is 200, 213, 226. As 13 is odd, no value
// repeats within 256 bytes, and two patterns with different seeds differ at every position; lost,
// repeated or swapped data therefore shows up in a plain comparison.
Bytes Pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 13);
    return bytes;
}

// What one read gave, gathered on the thread that made it. The outcome travels along because many
// reads run through std::async, where the checking thread is not the reading one.
struct Result {
    int32_t ok;
    Bytes data;
    int32_t outcome;  // the reading thread's last transfer result
};

// Makes one read on the calling thread and checks what must hold for every read, failed ones
// included: the length reported does not exceed the request, and the bytes after the request are
// untouched.
Result ReadOn(ZQ645_HANDLE channel, int endpoint, uint32_t request)
{
    // The 64 bytes past the request are a guard area. The transfer below may be rounded up to
    // whole packets, so a backend that copied all of it out would overwrite the 0xEE here.
    Bytes buffer(request + 64, 0xEE);
    // In and out: the call takes the number of bytes wanted and leaves the number delivered.
    uint32_t length = request;
    const int32_t ok = ZQ645ReadEndP(channel, endpoint, buffer.data(), &length);
    EXPECT_LE(length, request);
    // Nothing beyond what was asked for may be touched.
    for (size_t i = request; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
    // A failed read yields empty data whatever length it left, so comparing data alone also
    // catches a failure when bytes were expected.
    buffer.resize(ok ? length : 0);
    return {ok, buffer, ZQ645GetLastTransferResult()};
}

// A read that should return: when it does not within the bound, the test
// fails saying what it waited for, and an abort releases the read.
Result ReadWithin(ZQ645_HANDLE channel, int endpoint, uint32_t request, const char *awaited)
{
    // std::launch::async is needed: a deferred task would not start until get(), and wait_for
    // would never report it ready. The arguments are captured by value, so the task holds no
    // reference to this frame.
    auto read = std::async(std::launch::async, [=] { return ReadOn(channel, endpoint, request); });
    if (read.wait_for(kBound) != std::future_status::ready) {
        // ADD_FAILURE does not leave the function, so the abort and the get() below still run.
        ADD_FAILURE() << "no read returned within the bound; missing: " << awaited;
        ZQ645AbortRead(0);  // the tests here use the device at index 0
    }
    // Also reached after a timeout; the result is then that of the aborted read, so a caller's own
    // check on ok or data normally fails as well.
    return read.get();
}

// Waits for a read that should be released; when it is not, fails saying
// why, and closes the device to release it, so the test ends.
bool Released(std::future<Result> &read, const char *why)
{
    // Only looks at readiness and leaves the result in the future; the caller still has to take it
    // with get().
    if (read.wait_for(kBound) == std::future_status::ready)
        return true;
    ADD_FAILURE() << why;
    // A close instead of an abort, because one caller gets here precisely when an abort did not
    // release the read.
    ZQ645CloseDevice(0);
    // The destructor of a future from std::async blocks until its task ends, so a read left
    // hanging here would hang the test on its way out.
    read.wait();
    return false;
}

// `count` reads that should each return at once.
std::vector<Bytes> ReadMany(ZQ645_HANDLE channel, int endpoint, uint32_t request, size_t count,
                            std::vector<int32_t> *outcomes = nullptr)
{
    // Stops at the first failed read and returns the shorter list, so a caller comparing it with
    // the expected list fails too instead of waiting out the bound for each remaining read.
    std::vector<Bytes> reads;
    for (size_t i = 0; i < count; ++i) {
        const Result r = ReadWithin(channel, endpoint, request, "a packet sent before the reads");
        if (!r.ok) {
            ADD_FAILURE() << "read " << i << " failed";
            break;
        }
        reads.push_back(r.data);
        // Taken from the Result, since ReadWithin made the read on another thread.
        if (outcomes)
            outcomes->push_back(r.outcome);
    }
    return reads;
}

// Concatenates in order. An empty part adds nothing, so a zero-length packet leaves no trace and
// two lists compare equal when their bytes do, wherever the boundaries fall.
Bytes Joined(const std::vector<Bytes> &parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The count handed back through `sent` is whatever the call left in length, and it is stored on
// failure as well as on success.
int32_t WriteOn(ZQ645_HANDLE channel, int endpoint, Bytes data, uint32_t *sent = nullptr)
{
    uint32_t length = uint32_t(data.size());
    const int32_t ok = ZQ645WriteEndP(channel, endpoint, data.data(), &length);
    if (sent)
        *sent = length;
    return ok;
}

// Opens a channel by the name of the device at the index. A device that is not open has no name,
// and the result is then INVALID_CHANNEL, with no attempt to open one.
ZQ645_HANDLE ChannelOn(int index)
{
    const char *name = ZQ645GetDeviceName(index);
    return name ? ZQ645OpenChannel(std::string(name).c_str()) : INVALID_CHANNEL;
}

// Notices as the routine received them, with the thread they came on.
struct NoticeLog {
    // Guards both members below: Record runs on the notify thread while the test thread counts and
    // reads the notices.
    std::mutex lock;
    std::vector<std::pair<int32_t, std::thread::id>> notices;
    // What a test wants done inside the notice, such as closing a device or blocking. Empty means
    // the notice is only logged.
    std::function<void(int32_t)> action;
};
NoticeLog g_log;

// The routine the tests register. It logs the notice first and runs the action second, so
// NoticeCount() already includes a notice whose action is still blocked.
void Record(int32_t event)
{
    // Copied out so that it runs with the lock released. An action that waits would otherwise
    // block NoticeCount() on the test thread, and the test could never get as far as letting it go
    // on.
    std::function<void(int32_t)> action;
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        g_log.notices.push_back({event, std::this_thread::get_id()});
        action = g_log.action;
    }
    if (action)
        action(event);
}

size_t NoticeCount()
{
    std::lock_guard<std::mutex> guard(g_log.lock);
    return g_log.notices.size();
}

// Gives each test an empty bus and a clean log. The backend, the emulation and g_log outlive a
// single test, so whatever a test changes there has to be undone in TearDown, or the next one
// would find its device at another index or its queue at another depth.
class UsbBackend : public testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        g_log.notices.clear();
        g_log.action = nullptr;
    }
    void TearDown() override
    {
        // First of all, as the unplugging below would otherwise produce notices for Record, whose
        // action may refer to locals of the test body that no longer exist.
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        // Goes through every index, since a test that stopped at an ASSERT may have left any of
        // them open.
        for (int index = 0; index < ZQ645_MAX_DEVICES; ++index)
            ZQ645CloseDevice(index);
        for (EmulatedDevice *device : plugged_)
            Emulation().Unplug(device);
        // Nothing may stay listed: the next test counts on its first device being at index 0.
        EXPECT_EQ(zq645_usb_device_count(), 0);
        // The depth is not tied to a device, so closing does not reset it; one test raises it to
        // 20.
        ZQ645SetInFlight(ZQ645_DEFAULT_IN_FLIGHT);
    }
    // Devices plugged through here are unplugged by TearDown, so a test need not do it, even when
    // it ends early.
    EmulatedDevice *Plug(EmulatedDeviceOptions options)
    {
        EmulatedDevice *device = Emulation().Plug(options);
        plugged_.push_back(device);
        return device;
    }
    void Unplug(EmulatedDevice *device)
    {
        // Taken off the list first, so that TearDown does not unplug the same device a second
        // time.
        std::erase(plugged_, device);
        Emulation().Unplug(device);
    }
    // One device at index 0, open, with a channel.
    ZQ645_HANDLE OpenOne(EmulatedDeviceOptions options = {})
    {
        // Index 0 is right only while no other listed device sorts before this one. Tests that add
        // a second device therefore do it after this call.
        device_ = Plug(options);
        EXPECT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
        const ZQ645_HANDLE channel = ChannelOn(0);
        EXPECT_NE(channel, INVALID_CHANNEL);
        return channel;
    }

    // The devices still plugged in, in the order they were added.
    std::vector<EmulatedDevice *> plugged_;
    // The device of the last OpenOne(); null in tests that plug their own.
    EmulatedDevice *device_ = nullptr;
};

// The order must come from the position on the bus, not from the order of arrival. The devices are
// plugged as 2-1, 1-7, 1-3 and expected as 1-3, 1-7, 2-1.
TEST_F(UsbBackend, ListsVendorSpecificDevicesByBusThenPortPath)
{
    // A device whose interface class is HID, not vendor specific. It must take no index: four
    // devices are plugged and three are counted.
    EmulatedDeviceOptions hid;
    hid.interfaceClass = 0x03;
    hid.port = 1;
    Plug(hid);
    const struct {
        uint8_t bus, port;
        uint16_t product;
    } plugs[] = {{2, 1, 0x0b21}, {1, 7, 0x0a17}, {1, 3, 0x0a13}};
    for (const auto &p : plugs) {
        EmulatedDeviceOptions o;
        o.bus = p.bus;
        o.port = p.port;
        o.product = p.product;
        Plug(o);
    }
    ASSERT_EQ(zq645_usb_device_count(), 3);
    const uint16_t expected[] = {0x0a13, 0x0a17, 0x0b21};
    for (int index = 0; index < 3; ++index) {
        ASSERT_NE(ZQ645OpenDevice(index), INVALID_CHANNEL) << index;
        // The vendor sits in the low 16 bits and the product in the high ones, so the first device
        // gives 0x0a131209.
        EXPECT_EQ(ZQ645GetUsbID(index), 0x1209u | uint32_t(expected[index]) << 16) << index;
    }
    // One past the last valid index, which is 2.
    EXPECT_EQ(ZQ645OpenDevice(3), INVALID_CHANNEL);
    EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_NO_DEVICE);
}

TEST_F(UsbBackend, IdsAndNameBelongToTheOpenDeviceOnly)
{
    EmulatedDeviceOptions o;
    o.vendor = 0x04d8;
    o.product = 0xfe3c;
    EmulatedDevice *device = Plug(o);
    // Listed but not open: being found on the bus is not enough to have an ID or a name.
    EXPECT_EQ(ZQ645GetUsbID(0), 0u);
    EXPECT_EQ(ZQ645GetDeviceName(0), nullptr);
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    // A second open is refused and must not disturb the first, whose ID and name are checked next.
    EXPECT_EQ(ZQ645OpenDevice(0), INVALID_CHANNEL) << "already open";
    EXPECT_EQ(ZQ645GetUsbID(0), 0xfe3c04d8u);
    const char *name = ZQ645GetDeviceName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), device->PathName());
    // Strictly less, which leaves room for the terminating zero in a buffer of ZQ645_NAME_SIZE.
    EXPECT_LT(std::strlen(name), size_t(ZQ645_NAME_SIZE));
    ZQ645CloseDevice(0);
    EXPECT_EQ(ZQ645GetUsbID(0), 0u);
    EXPECT_EQ(ZQ645GetDeviceName(0), nullptr);
    // Uses the pointer obtained before the close on purpose: callers may keep it, so the text has
    // to outlive the session even though it no longer opens anything.
    EXPECT_EQ(ZQ645OpenChannel(name), INVALID_CHANNEL) << "no open device has that name";
    EXPECT_EQ(std::string(name), device->PathName()) << "the text stays valid";
}

// Loopback through each endpoint kind; reads ask for whole packets of the endpoint.
TEST_F(UsbBackend, BulkAndInterruptOutAndIn)
{
    const ZQ645_HANDLE channel = OpenOne();
    // The last column is the request rounded up to whole packets, 64 bytes for bulk and 16 for
    // interrupt. A request of 1026 becomes 17 * 64 = 1088, 5000 becomes 79 * 64 = 5056, and 20 on
    // the interrupt endpoint becomes 2 * 16 = 32. A device sends whole packets, and one that does
    // not fit in what is left of the buffer is an overflow.
    const struct {
        int endpoint;
        size_t size;
        uint32_t request;
        int type;
        int submitted;
    } cases[] = {
        {kBulkEndpoint, 1, 1, 2, 64},
        {kBulkEndpoint, 64, 64, 2, 64},
        {kBulkEndpoint, 700, 1026, 2, 1088},
        {kBulkEndpoint, 5000, 5000, 2, 5056},
        {kBulkEndpoint, ZQ645_MAX_TRANSFER, ZQ645_MAX_TRANSFER, 2, ZQ645_MAX_TRANSFER},
        {kBulkEndpoint, 70000, ZQ645_MAX_TRANSFER + 1, 2, ZQ645_MAX_TRANSFER},  // asked beyond: capped
        {kInterruptEndpoint, 5, 5, 1, 16},
        {kInterruptEndpoint, 16, 20, 1, 32},
        {kInterruptEndpoint, 5000, 5000, 1, 5008},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "endpoint " << c.endpoint << ", " << c.size << " bytes");
        const Bytes sent = Pattern(c.size, uint8_t(c.size));
        // The device's record keeps growing from case to case, so only the bytes after this mark
        // belong to the current write.
        const size_t before = device_->Received(c.endpoint).size();
        uint32_t length = 0;
        ASSERT_TRUE(WriteOn(channel, c.endpoint, sent, &length));
        EXPECT_EQ(length, c.size);
        const Bytes received = device_->Received(c.endpoint);
        EXPECT_EQ(Bytes(received.begin() + long(before), received.end()), sent);
        const Result back = ReadOn(channel, c.endpoint, c.request);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(back.data, sent);
        const auto out = device_->OutSubmissions().back();
        EXPECT_EQ(out.endpoint, c.endpoint);
        EXPECT_EQ(out.type, c.type);
        // An OUT transfer carries exactly the bytes given and is not rounded; only the IN side
        // below is.
        EXPECT_EQ(out.length, int(c.size));
        const auto in = device_->InSubmissions().back();
        EXPECT_EQ(in.endpoint, c.endpoint);
        EXPECT_EQ(in.type, c.type);
        EXPECT_EQ(in.length, c.submitted);
    }
}

TEST_F(UsbBackend, EndpointsTheInterfaceLacksFail)
{
    const ZQ645_HANDLE channel = OpenOne();
    // Endpoint 0, numbers the interface does not have, and a negative one. All must be refused
    // with the same result, in both directions.
    for (int endpoint : {0, 3, 8, 9, -1}) {
        uint32_t length = 4;
        uint8_t buffer[4] = {1, 2, 3, 4};
        EXPECT_FALSE(ZQ645WriteEndP(channel, endpoint, buffer, &length)) << endpoint;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_NO_ENDPOINT) << endpoint;
        // Set again because the failed write has just brought it to 0; the read has to bring it
        // down by itself.
        length = 4;
        EXPECT_FALSE(ZQ645ReadEndP(channel, endpoint, buffer, &length)) << endpoint;
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_NO_ENDPOINT) << endpoint;
    }
}

// A failed IN transfer's URB status fails at once, so these read on this thread.
TEST_F(UsbBackend, TransferOutcomesFollowTheKernelsStatus)
{
    const ZQ645_HANDLE channel = OpenOne();
    // URB statuses are negative errno values, while the system error is expected as a positive
    // one. EPROTO does not come through as itself: it is reported as the general failure, with
    // EIO.
    const struct {
        int urbStatus;
        int32_t result;
        int32_t systemError;
    } cases[] = {
        {-EOVERFLOW, ZQ645_RESULT_OVERFLOW, EOVERFLOW},
        {-EPROTO, ZQ645_RESULT_FAILED, EIO},
        {-EPIPE, ZQ645_RESULT_STALL, EPIPE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.urbStatus);
        device_->FailNextIn(kBulkEndpoint, c.urbStatus);
        EXPECT_FALSE(ReadOn(channel, kBulkEndpoint, 64).ok);
        EXPECT_EQ(ZQ645GetLastTransferResult(), c.result);
        EXPECT_EQ(ZQ645GetLastSystemError(), c.systemError);
    }
    // Four bytes where 64 were asked is a success that ended short, not an error, and it clears
    // the system error the stall before it left behind.
    device_->Send(kBulkEndpoint, Pattern(4, 1));
    EXPECT_EQ(ReadOn(channel, kBulkEndpoint, 64).data, Pattern(4, 1)) << "each failed once";
    EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_SHORT);
    EXPECT_EQ(ZQ645GetLastSystemError(), 0);
}

TEST_F(UsbBackend, FactsComeFromTheDescriptorsAndTheKernel)
{
    const struct {
        const char *sysfsSpeed;
        int32_t speed;
        uint8_t interruptPackets;  // per interval, from the high-bandwidth bits at high speed only
    } cases[] = {
        {"1.5", ZQ645_SPEED_LOW, 1},
        {"12", ZQ645_SPEED_FULL, 1},
        {"480", ZQ645_SPEED_HIGH, 3},
        {"5000", ZQ645_SPEED_SUPER, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sysfsSpeed);
        EmulatedDeviceOptions o;
        o.bus = 2;
        o.port = 3;
        o.speed = c.sysfsSpeed;
        o.endpointNumbers = 2;
        // At high speed the descriptor holds the packet size and the extra transactions in one
        // field. 1024 bytes with 3 transactions must come out as 1024 and 3 at "480", and as 1024
        // and 1 at the other speeds, where those bits are not to be applied.
        o.interruptMaxPacket = 1024;
        o.interruptTransactions = 3;
        EmulatedDevice *device = Plug(o);
        ZQ645_DEVICE_INFO info;
        // Asked of a device that is listed but was never opened.
        ASSERT_TRUE(ZQ645GetDeviceInfo(0, &info));
        EXPECT_EQ(info.speed, c.speed);
        EXPECT_EQ(info.bus_number, 2);
        ASSERT_EQ(info.port_count, 1);
        EXPECT_EQ(info.port_path[0], 3);
        EXPECT_EQ(info.interface_number, 0);
        EXPECT_STREQ(info.manufacturer, "") << "declares none";

        ZQ645_ENDPOINT_INFO endpoints[4];
        ASSERT_EQ(ZQ645GetEndpoints(0, endpoints, 4), 4);
        // In descriptor order. Bit 0x80 of the address marks the IN direction, so 0x81 is the IN
        // side of endpoint 1.
        const struct {
            uint8_t address, type;
            uint16_t maxPacket;
            uint8_t packets, interval;
        } want[] = {
            {0x01, ZQ645_TYPE_BULK, 64, 1, 0},
            {0x81, ZQ645_TYPE_BULK, 64, 1, 0},
            {0x02, ZQ645_TYPE_INTERRUPT, 1024, c.interruptPackets, 1},
            {0x82, ZQ645_TYPE_INTERRUPT, 1024, c.interruptPackets, 1},
        };
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(endpoints[i].address, want[i].address) << i;
            EXPECT_EQ(endpoints[i].type, want[i].type) << i;
            EXPECT_EQ(endpoints[i].max_packet_size, want[i].maxPacket) << i;
            EXPECT_EQ(endpoints[i].packets_per_interval, want[i].packets) << i;
            EXPECT_EQ(endpoints[i].interval, want[i].interval) << i;
        }
        // The next case plugs its device at the same bus and port and expects it at index 0.
        Unplug(device);
    }
}

// Figures as the descriptors declare them, also where a well-formed device
// would never go: nothing wraps or is cut to what the bus allows.
TEST_F(UsbBackend, EndpointFiguresAreTheDescriptorsOwnEvenWhenMalformed)
{
    // The burst field counts the packets after the first, so 15 means 16 and 255 means 256, a
    // figure that would wrap to 0 in eight bits. In the last case, 2 endpoint numbers in both
    // directions give 4 descriptors and the list adds 28, which makes 32.
    const struct {
        const char *what;
        int maxBurst;
        std::vector<uint8_t> extra;
        int32_t endpoints;
        uint16_t packets;  // per interval of every endpoint
    } cases[] = {
        {"burst of 16, the most a well-formed companion declares", 15, {}, 4, 16},
        {"bMaxBurst 255", 255, {}, 4, 256},
        {"32 endpoint descriptors, two of them repeats", -1,
         {0x03, 0x83, 0x04, 0x84, 0x05, 0x85, 0x06, 0x86, 0x07, 0x87, 0x08, 0x88, 0x09, 0x89, 0x0A, 0x8A, 0x0B,
          0x8B, 0x0C, 0x8C, 0x0D, 0x8D, 0x0E, 0x8E, 0x0F, 0x8F, 0x0F, 0x8F},
         32, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedDeviceOptions o;
        o.speed = "5000";
        o.endpointNumbers = 2;
        o.companionMaxBurst = c.maxBurst;
        o.extraEndpoints = c.extra;
        EmulatedDevice *device = Plug(o);
        // More room than the largest case needs, so that a count above 32 would be seen as such.
        std::vector<ZQ645_ENDPOINT_INFO> endpoints(40);
        EXPECT_EQ(ZQ645GetEndpoints(0, nullptr, 0), c.endpoints) << "the count asked alone";
        ASSERT_EQ(ZQ645GetEndpoints(0, endpoints.data(), int32_t(endpoints.size())), c.endpoints);
        for (int32_t i = 0; i < c.endpoints; ++i)
            EXPECT_EQ(endpoints[size_t(i)].packets_per_interval, c.packets) << i;
        // The last entry must be the last descriptor. For the long list that is the repeated 0x8F,
        // which shows that repeats are kept and not merged.
        EXPECT_EQ(endpoints[size_t(c.endpoints - 1)].address, c.extra.empty() ? 0x82 : c.extra.back());
        ZQ645_ENDPOINT_INFO first[3];
        EXPECT_EQ(ZQ645GetEndpoints(0, first, 3), c.endpoints) << "more than capacity still tells them all";
        Unplug(device);
    }
}

// The 100-byte packet travels as 64 + 36. Asking for 10 submits 64 bytes, returns 10 and keeps 54.
// Asking for 100 then returns just those 54, without topping them up from the bus. The third read
// submits a new transfer and gets the 36.
TEST_F(UsbBackend, ReadKeepsWhatExceedsTheRequestForTheNextRead)
{
    const ZQ645_HANDLE channel = OpenOne();
    const Bytes packet = Pattern(100, 7);
    device_->Send(kBulkEndpoint, packet);
    device_->Send(kBulkEndpoint, Pattern(3, 200));
    Bytes got;
    const struct {
        uint32_t request;
        size_t expected;
        const char *awaited;
    } reads[] = {
        {10, 10, "the first 10 bytes of a 64-byte transfer"},
        {100, 54, "the 54 bytes kept from that transfer"},
        {100, 36, "the last 36 bytes of the packet"},
    };
    for (const auto &r : reads) {
        const Result back = ReadWithin(channel, kBulkEndpoint, r.request, r.awaited);
        ASSERT_TRUE(back.ok) << r.awaited;
        EXPECT_EQ(back.data.size(), r.expected) << r.awaited;
        got.insert(got.end(), back.data.begin(), back.data.end());
    }
    EXPECT_EQ(got, packet);
    // One transfer for the first read and one for the third.
    EXPECT_EQ(device_->InSubmissions().size(), 2u) << "the kept bytes need no transfer";
    const Result next = ReadWithin(channel, kBulkEndpoint, 64, "the 3-byte packet sent second");
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.data, Pattern(3, 200));
}

// A completion may claim more than its buffer held; no read may take, nor
// a write report, anything beyond the buffer the transfer was submitted with.
TEST_F(UsbBackend, CompletionsClaimingMoreThanTheirBufferAreCutToIt)
{
    const ZQ645_HANDLE channel = OpenOne();
    // Adds 1026 to the count the next completion reports, so this 64-byte write claims 1090; the
    // caller may be told 64 at most.
    device_->OverstateNextCompletion(ZQ645_MAX_READ);
    uint32_t sent = 0;
    ASSERT_TRUE(WriteOn(channel, kBulkEndpoint, Pattern(64, 1), &sent));
    EXPECT_EQ(sent, 64u);
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 64, "the written packet looped back").data, Pattern(64, 1));

    // 1026 asked, 1088 submitted, 1726 claimed: the buffer's 1088 at most.
    device_->OverstateNextCompletion(ZQ645_MAX_READ);
    const Bytes packet = Pattern(700, 5);
    device_->Send(kBulkEndpoint, packet);
    const Result first = ReadWithin(channel, kBulkEndpoint, ZQ645_MAX_READ, "the overstated transfer");
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.data.size(), size_t(ZQ645_MAX_READ));
    // Only the first 700 bytes came from the device. What follows is whatever the buffer held, so
    // its size is checked and its content is not.
    EXPECT_EQ(Bytes(first.data.begin(), first.data.begin() + 700), packet);
    const Result rest = ReadWithin(channel, kBulkEndpoint, ZQ645_MAX_READ, "what the buffer held past the first read");
    ASSERT_TRUE(rest.ok);
    // 1088 submitted less the 1026 already returned leaves 62, kept for this read.
    EXPECT_EQ(rest.data.size(), 1088u - ZQ645_MAX_READ);
    // Shows that the false count did not shift the stream: the next packet arrives whole.
    device_->Send(kBulkEndpoint, Pattern(9, 2));
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 64, "the packet after").data, Pattern(9, 2));
}

TEST_F(UsbBackend, AbortReleasesABlockedReadAndLeavesNoTrace)
{
    const ZQ645_HANDLE channel = OpenOne();
    auto read = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    // The abort must not come before the transfer is in flight. It would find nothing to cancel,
    // and the read would then block with nobody to release it.
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == 1; }));
    EXPECT_TRUE(ZQ645AbortWrite(0));
    EXPECT_EQ(device_->PendingIn(), 1) << "a write abort leaves reads alone";
    EXPECT_TRUE(ZQ645AbortRead(0));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(read.get().ok);
    // An abort with nothing to cancel still succeeds and must not be remembered, or it would fail
    // the read below.
    EXPECT_TRUE(ZQ645AbortRead(0)) << "nothing in flight";
    device_->Send(kBulkEndpoint, Pattern(8, 1));
    const Result after = ReadOn(channel, kBulkEndpoint, 8);
    EXPECT_TRUE(after.ok);
    EXPECT_EQ(after.data, Pattern(8, 1));
}

TEST_F(UsbBackend, AbortReleasesABlockedWrite)
{
    const ZQ645_HANDLE channel = OpenOne();
    // Held writes stay pending in the device, which is what makes the write below block.
    device_->HoldWrites(true);
    auto write = std::async(std::launch::async, [&] { return WriteOn(channel, kInterruptEndpoint, Pattern(16, 3)); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingOut() == 1; }));
    EXPECT_TRUE(ZQ645AbortRead(0));
    EXPECT_EQ(device_->PendingOut(), 1) << "a read abort leaves writes alone";
    EXPECT_TRUE(ZQ645AbortWrite(0));
    ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(write.get());
    device_->HoldWrites(false);
    EXPECT_TRUE(WriteOn(channel, kInterruptEndpoint, Pattern(4, 9)));
}

TEST_F(UsbBackend, CloseWithTransfersInFlightReleasesThemAndEndsTheSession)
{
    const ZQ645_HANDLE channel = OpenOne();
    // Without this the write would finish by itself, and the close would have only the read to
    // release.
    device_->HoldWrites(true);
    auto read = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    auto write = std::async(std::launch::async, [&] { return WriteOn(channel, kBulkEndpoint, Pattern(64, 1)); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == 1 && device_->PendingOut() == 1; }));
    ZQ645CloseDevice(0);
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(write.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(read.get().ok);
    EXPECT_FALSE(write.get());
    EXPECT_FALSE(WriteOn(channel, kBulkEndpoint, Pattern(4, 1))) << "the old channel is dead";
    device_->HoldWrites(false);
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL) << "the device can be opened again";
    // A channel belongs to the session it was opened in, not to the index. Reopening the same
    // device must not bring an old handle back to life.
    EXPECT_FALSE(WriteOn(channel, kBulkEndpoint, Pattern(4, 1))) << "and the old channel stays dead";
    EXPECT_TRUE(WriteOn(ChannelOn(0), kBulkEndpoint, Pattern(4, 1)));
}

TEST_F(UsbBackend, RemovalFailsABlockedReadAndEndsTheSession)
{
    const ZQ645_HANDLE channel = OpenOne();
    auto read = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == 1; }));
    // Copied while the session is alive, for the attempt below to open a channel by it.
    const std::string name = ZQ645GetDeviceName(0);
    Unplug(device_);
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(read.get().ok);
    EXPECT_FALSE(WriteOn(channel, kBulkEndpoint, Pattern(4, 1)));
    EXPECT_EQ(ZQ645OpenChannel(name.c_str()), INVALID_CHANNEL);
    // Product 0x0001 and vendor 0x1209. Removal ends the transfers, but the index stays taken and
    // keeps its ID until ZQ645CloseDevice.
    EXPECT_EQ(ZQ645GetUsbID(0), 0x00011209u) << "still open until closed";
    ZQ645CloseDevice(0);
    EXPECT_EQ(ZQ645OpenDevice(0), INVALID_CHANNEL) << "nothing left to open";
}

TEST_F(UsbBackend, QueuedReadsKeepTransfersInFlightAndServeThemInOrder)
{
    const ZQ645_HANDLE channel = OpenOne();
    // Turning the queue on submits nothing yet: the transfers must be as long as a read's own
    // would be, and no read has given a size so far.
    ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 1));
    EXPECT_TRUE(device_->InSubmissions().empty()) << "the first read sizes the transfers";
    std::vector<Bytes> sent;
    // The sizes run from 1 to 40 bytes, all below the 64-byte packet, so each packet is short and
    // ends a transfer of its own. Forty reads thus use up exactly forty transfers.
    for (int i = 0; i < 40; ++i) {
        sent.push_back(Pattern(size_t(i % 64 + 1), uint8_t(i)));
        device_->Send(kBulkEndpoint, sent.back());
    }
    EXPECT_EQ(ReadMany(channel, kBulkEndpoint, 64, sent.size()), sent);
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == ZQ645_DEFAULT_IN_FLIGHT; }));
    const auto submitted = device_->InSubmissions();
    // Each transfer used up was replaced by one new one: the 40 that were read plus the full depth
    // still waiting.
    EXPECT_EQ(submitted.size(), sent.size() + ZQ645_DEFAULT_IN_FLIGHT);
    for (const auto &transfer : submitted)
        EXPECT_EQ(transfer.length, 64);

    // The queue is stopped before the depth is changed and started again after, so the new queue
    // is built at the new depth of 20.
    ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 0));
    ASSERT_TRUE(ZQ645SetInFlight(20));
    ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 1));
    device_->Send(kBulkEndpoint, Pattern(5, 1));
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 64, "a packet on a deeper queue").data, Pattern(5, 1));
    EXPECT_TRUE(WaitFor([&] { return device_->PendingIn() == 20; }));
}

// Within a transfer, whole packets are told apart only by its end; so each
// queued transfer is the one a read of its own would submit, and a read
// returns exactly what that read would.
TEST_F(UsbBackend, QueuedReadsReturnWhatReadsOfTheirOwnWould)
{
    const ZQ645_HANDLE channel = OpenOne();
    std::vector<Bytes> packets;
    auto full = [&](int count, uint8_t seed) {
        for (int i = 0; i < count; ++i)
            packets.push_back(Pattern(64, uint8_t(seed + i)));
    };
    // A read of 1026 submits 1088 bytes, which is 17 packets. The first 17 of these 20 fill one
    // transfer, read as 1026 and then 62; the other 3 open the second transfer.
    full(20, 0);
    packets.push_back(Pattern(10, 100));  // short: ends the second transfer after 3 full ones
    full(5, 120);
    packets.push_back({});  // zero-length: ends the third
    full(17, 200);          // exactly fills the fourth
    packets.push_back(Pattern(1, 250));
    // After 1026 and 62 come 3 * 64 + 10 = 202, then 5 * 64 = 320 ended by the zero-length packet,
    // then 1026 and 62 from the 17 full packets, and the last single byte.
    const std::vector<size_t> sizes = {1026, 62, 202, 320, 1026, 62, 1};
    constexpr int32_t complete = ZQ645_RESULT_COMPLETE, shorter = ZQ645_RESULT_SHORT;
    // Complete means the read got all 1026 bytes it asked for; the 62 left over from a full
    // transfer count as short like any other smaller read.
    const std::vector<int32_t> outcomes = {complete, shorter, shorter, shorter, complete, shorter, shorter};
    std::vector<std::vector<Bytes>> results;
    // The same packets go through both ways, first without the queue to set the reference and then
    // with it.
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "one transfer per read");
        ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, queued));
        device_->SendOnBus(kBulkEndpoint, packets);
        std::vector<int32_t> got;
        results.push_back(ReadMany(channel, kBulkEndpoint, ZQ645_MAX_READ, sizes.size(), &got));
        EXPECT_EQ(got, outcomes);
        std::vector<size_t> gotSizes;
        for (const Bytes &read : results.back())
            gotSizes.push_back(read.size());
        EXPECT_EQ(gotSizes, sizes);
        EXPECT_EQ(Joined(results.back()), Joined(packets));
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(UsbBackend, StoppingAQueueHandsWhatItHeldToTheNextReadsInOrder)
{
    const ZQ645_HANDLE channel = OpenOne();
    ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 1));
    device_->Send(kBulkEndpoint, Pattern(40, 1));
    device_->Send(kBulkEndpoint, Pattern(30, 2));
    // Two full packets into the third transfer (of four packets), which waits for more.
    device_->SendOnBus(kBulkEndpoint, {Pattern(64, 3), Pattern(64, 4)});
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 200, "the first packet").data, Pattern(40, 1));
    // Noted before the stop, to prove that the next two reads are served from what was kept.
    const size_t submitted = device_->InSubmissions().size();
    ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 0));
    // Checked without waiting: the stop returns only when no transfer is left in flight.
    EXPECT_EQ(device_->PendingIn(), 0) << "the queue is cancelled";
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 200, "the completed second packet").data, Pattern(30, 2));
    // The 30 bytes and these 128 come from different transfers, so they stay two reads although
    // 158 would fit in the 200 asked.
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 200, "what the cancelled transfer had received").data,
              Joined({Pattern(64, 3), Pattern(64, 4)}));
    EXPECT_EQ(device_->InSubmissions().size(), submitted) << "the kept bytes need no transfer";
    device_->Send(kBulkEndpoint, Pattern(5, 9));
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 200, "a packet after the stop").data, Pattern(5, 9));
    ASSERT_EQ(device_->InSubmissions().size(), submitted + 1) << "one transfer per read again";
    // 200 rounded up to four 64-byte packets.
    EXPECT_EQ(device_->InSubmissions().back().length, 256);
}

TEST_F(UsbBackend, AbortReleasesAQueuedReadAndTheQueueGoesOn)
{
    const ZQ645_HANDLE channel = OpenOne();
    ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 1));
    auto blocked = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    // Waits for the full depth, not just one transfer, so that the abort has the whole queue to
    // cancel.
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == ZQ645_DEFAULT_IN_FLIGHT; }));
    EXPECT_TRUE(ZQ645AbortRead(0));
    ASSERT_TRUE(Released(blocked, "the abort left the read blocked"));
    const Result aborted = blocked.get();
    EXPECT_FALSE(aborted.ok);
    EXPECT_EQ(aborted.outcome, ZQ645_RESULT_ABORTED);
    EXPECT_EQ(device_->PendingIn(), 0) << "the whole queue is cancelled";

    // The queue was not turned off by the abort: this read fills it again, as the wait for the
    // full depth below confirms.
    device_->Send(kBulkEndpoint, Pattern(8, 1));
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 64, "a packet after the abort").data, Pattern(8, 1));
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == ZQ645_DEFAULT_IN_FLIGHT; }));
    // Now the queue is full but nobody is reading. The abort cancels the transfers, and no later
    // read may be made to pay for it.
    EXPECT_TRUE(ZQ645AbortRead(0));
    device_->Send(kBulkEndpoint, Pattern(8, 2));
    EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 64, "a packet after an abort between reads").data, Pattern(8, 2))
        << "an abort with no read waiting fails none";

    auto closed = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == ZQ645_DEFAULT_IN_FLIGHT; }));
    ZQ645CloseDevice(0);
    ASSERT_TRUE(Released(closed, "the close left the read blocked"));
    const Result ended = closed.get();
    EXPECT_FALSE(ended.ok);
    // A close is told apart from an abort, so a reader can see whether reading again makes sense.
    EXPECT_EQ(ended.outcome, ZQ645_RESULT_NO_DEVICE);
    EXPECT_EQ(device_->PendingIn(), 0);
}

// What the device delivered and no read took is never dropped unseen: a
// close counts it, the rest of a read's transfer, a completed transfer and
// one still in flight alike.
TEST_F(UsbBackend, CloseAndRemovalWithAQueueCountWhatNoReadTook)
{
    for (bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "removal" : "close");
        const ZQ645_HANDLE channel = OpenOne();
        // The 100 asked make transfers of 128 bytes. The first takes the 120-byte packet, of which
        // the read leaves 20; the second completes with 30; the third holds 64 and waits for more.
        ASSERT_TRUE(ZQ645QueueReads(channel, kBulkEndpoint, 1));
        device_->Send(kBulkEndpoint, Pattern(120, 1));
        device_->Send(kBulkEndpoint, Pattern(30, 2));
        device_->SendOnBus(kBulkEndpoint, {Pattern(64, 3)});  // into a transfer still in flight
        // The counter runs on across closes, so only the difference belongs to this one.
        const uint64_t before = ZQ645GetUnreadAtClose();
        EXPECT_EQ(ReadWithin(channel, kBulkEndpoint, 100, "the first packet").data.size(), 100u);
        if (unplug)
            Unplug(device_);
        // Needed after a removal too, as the device stays open until closed; the unread bytes must
        // be counted the same either way.
        ZQ645CloseDevice(0);
        EXPECT_EQ(ZQ645GetUnreadAtClose() - before, 20u + 30u + 64u);
        EXPECT_FALSE(ReadOn(channel, kBulkEndpoint, 100).ok);
        if (!unplug)
            Unplug(device_);
    }
}

// The kernel fails the transfers of a device pulled out before the removal
// is told. That failure alone must end the session, so the tool can take a
// failed read for an unplug, and keep quiet, before the notice comes.
TEST_F(UsbBackend, ATransferFailingForNoDeviceEndsTheSessionBeforeTheRemoval)
{
    const ZQ645_HANDLE channel = OpenOne();
    const std::string name = ZQ645GetDeviceName(0);
    auto read = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == 1; }));
    // Compared again after the read has failed, to prove that the failure came from the transfer
    // and not from a removal already handled.
    const uint64_t changes = zq645_usb_bus_changes();
    // Fails the transfers but sends no removal. The device stays among the plugged ones, so
    // TearDown still unplugs it.
    device_->Disconnect();
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(read.get().ok);
    ASSERT_EQ(zq645_usb_bus_changes(), changes) << "the removal is not sent yet";
    EXPECT_EQ(ZQ645GetDeviceName(0), nullptr);
    EXPECT_EQ(ZQ645OpenChannel(name.c_str()), INVALID_CHANNEL);
}

// The tool closes its open device inside any removal notice, transfers still
// in flight; that only completes when the notice leaves libusb's events free.
TEST_F(UsbBackend, RemovalNoticeMayCloseADeviceWithATransferInFlight)
{
    const ZQ645_HANDLE channel = OpenOne();
    EmulatedDeviceOptions other;
    other.port = 5;
    EmulatedDevice *second = Plug(other);
    std::atomic<bool> closed{false};
    // Set before Record is registered, as from then on the notify thread reads it.
    g_log.action = [&](int32_t event) {
        if (event != ZQ645_EVENT_REMOVED)
            return;
        ZQ645CloseDevice(0);
        // Set only once the close has returned, so waiting for it below shows that the close
        // finished and did not just begin.
        closed = true;
    };
    ZQ645SetDeviceNotify(0, nullptr, Record);
    auto read = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == 1; }));
    // It is the other device that goes. The open one is still present with its read pending, so
    // only the close inside the notice can release that read.
    Unplug(second);
    ASSERT_TRUE(WaitFor([&] { return closed.load(); }));
    ASSERT_EQ(read.wait_for(kBound), std::future_status::ready);
    EXPECT_FALSE(read.get().ok);
}

TEST_F(UsbBackend, PlugNoticesOfListedDevicesArriveOnTheNotifyThread)
{
    ZQ645SetDeviceNotify(0, nullptr, Record);
    EmulatedDeviceOptions hid;
    hid.interfaceClass = 0x03;
    // Coming and going, this device must cause no notice. One would make the count pass the 1 and
    // the 2 waited for below, or put the wrong event in the log.
    EmulatedDevice *unlisted = Plug(hid);
    Unplug(unlisted);
    EmulatedDeviceOptions o;
    o.port = 2;
    EmulatedDevice *device = Plug(o);
    ASSERT_TRUE(WaitFor([] { return NoticeCount() == 1; }));
    EXPECT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL) << "listed when the notice comes";
    Unplug(device);
    ASSERT_TRUE(WaitFor([] { return NoticeCount() == 2; }));
    std::lock_guard<std::mutex> guard(g_log.lock);
    EXPECT_EQ(g_log.notices[0].first, ZQ645_EVENT_ARRIVED);
    EXPECT_EQ(g_log.notices[1].first, ZQ645_EVENT_REMOVED);
    for (const auto &notice : g_log.notices)
        EXPECT_NE(notice.second, std::this_thread::get_id());
    EXPECT_EQ(g_log.notices[0].second, g_log.notices[1].second) << "one notify thread, in order";
}

TEST_F(UsbBackend, ABlockedRoutineHoldsUpOnlyLaterNotices)
{
    const ZQ645_HANDLE channel = OpenOne();
    std::promise<void> gate;
    // The action is stored in a std::function and copied by Record, so what it captures must be
    // copyable; a shared_future is, a promise is not.
    std::shared_future<void> opened = gate.get_future().share();
    g_log.action = [opened](int32_t event) {
        // Only the arrival blocks. The removal notice later on passes straight through.
        if (event == ZQ645_EVENT_ARRIVED)
            opened.wait();
    };
    ZQ645SetDeviceNotify(0, nullptr, Record);
    EmulatedDeviceOptions other;
    other.port = 9;
    Plug(other);
    ASSERT_TRUE(WaitFor([] { return NoticeCount() == 1; }));  // now waiting inside the routine
    auto read = std::async(std::launch::async, [&] { return ReadOn(channel, kBulkEndpoint, 64); });
    ASSERT_TRUE(WaitFor([&] { return device_->PendingIn() == 1; }));
    // The removal's notice has to queue behind the blocked routine, but the read must fail at
    // once; transfers may not depend on how long a routine takes.
    Unplug(device_);
    EXPECT_EQ(read.wait_for(kBound), std::future_status::ready) << "the removal waited for the routine";
    // Still one: the second notice is held back and not delivered on some other thread.
    EXPECT_EQ(NoticeCount(), 1u);
    // Lets the routine return, after which the removal held back so far is delivered.
    gate.set_value();
    EXPECT_TRUE(WaitFor([] { return NoticeCount() == 2; }));
    EXPECT_FALSE(read.get().ok);
}

TEST_F(UsbBackend, OpenFailuresSayWhy)
{
    // A kernel driver on the interface and a claim by someone else are reported alike, as busy.
    const struct {
        bool kernelDriver, claimedElsewhere;
    } cases[] = {{true, false}, {false, true}};
    for (const auto &c : cases) {
        EmulatedDeviceOptions o;
        o.kernelDriver = c.kernelDriver;
        o.claimedElsewhere = c.claimedElsewhere;
        EmulatedDevice *device = Plug(o);
        EXPECT_EQ(ZQ645OpenDevice(0), INVALID_CHANNEL);
        EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_BUSY);
        // The reason is that of the latest attempt: index 1 does not exist, and this must replace
        // the busy from the line before.
        EXPECT_EQ(ZQ645OpenDevice(1), INVALID_CHANNEL);
        EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_NO_DEVICE);
        Unplug(device);
    }
    // A successful open resets the reason, so an old failure is not read as a new one.
    OpenOne();
    EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_OK);
    EXPECT_EQ(ZQ645OpenDevice(0), INVALID_CHANNEL);
    EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_ALREADY_OPEN);
}

}  // namespace

// The program has a main of its own so that RunUsbTests runs the tests; its result becomes the
// exit code.
int main(int argc, char **argv)
{
    return RunUsbTests(argc, argv);
}
