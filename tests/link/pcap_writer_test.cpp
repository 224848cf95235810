#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PcapTrace.h"
#include "PcapWriter.h"
#include "TempDir.h"
#include "TsharkEvents.h"
#include "zq645_sim.h"

namespace {

std::vector<uint8_t> Pattern(size_t size, int seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

class PcapWriterTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
    std::string Path() const { return m_dir.path() + "/link.pcap"; }
    std::vector<TsharkEvent> Read()
    {
        std::string error;
        std::vector<TsharkEvent> events = ReadWithTshark(ZQ_TSHARK, Path(), error);
        EXPECT_EQ(error, "");
        return events;
    }

    TempDir m_dir{"pcap_writer_test"};
};

struct Transfer {
    UsbTransferType type;
    bool in;
    uint8_t number;
    uint32_t requested;
    uint32_t actual;
    int32_t status;
};

TEST_F(PcapWriterTest, TsharkDecodesEachTransferAsSubmitAndCompletion)
{
    const Transfer transfers[] = {
        {UsbTransferType::Bulk, false, 1, 0, 0, 0},
        {UsbTransferType::Bulk, false, 1, 1, 1, 0},
        {UsbTransferType::Bulk, false, 3, 1026, 1026, 0},
        {UsbTransferType::Bulk, true, 1, 1026, 0, 0},
        {UsbTransferType::Bulk, true, 1, 64, 1, 0},
        {UsbTransferType::Bulk, true, 8, 1026, 1026, 0},
        {UsbTransferType::Interrupt, false, 2, 0, 0, 0},
        {UsbTransferType::Interrupt, false, 2, 64, 64, 0},
        {UsbTransferType::Interrupt, false, 2, 1026, 1026, 0},
        {UsbTransferType::Interrupt, true, 2, 16, 0, 0},
        {UsbTransferType::Interrupt, true, 2, 16, 1, 0},
        {UsbTransferType::Interrupt, true, 2, 1026, 1026, 0},
        // Ended without data: stalled, aborted by the host.
        {UsbTransferType::Bulk, true, 1, 64, 0, -EPIPE},
        {UsbTransferType::Bulk, false, 1, 5, 0, -ENOENT},
    };
    PcapWriter writer;
    ASSERT_TRUE(writer.Open(Path().c_str())) << writer.Error();
    int seed = 0;
    for (const Transfer &t : transfers) {
        PcapEndpoint endpoint;
        endpoint.bus = 3;
        endpoint.address = 17;
        endpoint.number = t.number;
        endpoint.in = t.in;
        endpoint.type = t.type;
        endpoint.interval = 4;
        const std::vector<uint8_t> out = Pattern(t.requested, ++seed);
        const std::vector<uint8_t> in = Pattern(t.actual, seed);
        const PcapSubmitted submitted = writer.Submit(endpoint, t.in ? nullptr : out.data(), t.requested);
        writer.Complete(submitted, t.status, t.in ? in.data() : nullptr, t.actual);
    }
    ASSERT_TRUE(writer.Close()) << writer.Error();

    const std::vector<TsharkEvent> events = Read();
    ASSERT_EQ(events.size(), 2 * std::size(transfers));
    seed = 0;
    for (size_t i = 0; i < std::size(transfers); ++i) {
        const Transfer &t = transfers[i];
        const TsharkEvent &submit = events[2 * i];
        const TsharkEvent &complete = events[2 * i + 1];
        SCOPED_TRACE(testing::Message() << "transfer " << i);
        ++seed;
        for (const TsharkEvent *e : {&submit, &complete}) {
            EXPECT_EQ(e->transferType, static_cast<int>(t.type));
            EXPECT_EQ(e->endpoint, t.number | (t.in ? 0x80 : 0));
            EXPECT_EQ(e->device, 17);
            EXPECT_EQ(e->bus, 3);
            // The header's microseconds are the record's.
            ASSERT_EQ(e->time.size(), std::string("1798106715.438701000").size()) << e->time;
            EXPECT_EQ(std::stoi(e->time.substr(11, 6)), std::stoi(e->usec));
        }
        EXPECT_EQ(submit.type, 'S');
        EXPECT_EQ(complete.type, 'C');
        EXPECT_EQ(submit.urbId, complete.urbId);
        EXPECT_LE(std::stod(submit.time), std::stod(complete.time));
        EXPECT_EQ(submit.status, -115);
        EXPECT_EQ(complete.status, t.status);
        EXPECT_EQ(submit.urbLength, t.requested);
        EXPECT_EQ(complete.urbLength, t.actual);
        // The data go with the submit for OUT, with the completion for IN.
        const TsharkEvent &withData = t.in ? complete : submit;
        const TsharkEvent &without = t.in ? submit : complete;
        const uint32_t bytes = t.in ? t.actual : t.requested;
        EXPECT_EQ(withData.dataLength, bytes);
        EXPECT_EQ(withData.data, HexOf(Pattern(bytes, seed)));
        EXPECT_EQ(without.dataLength, 0u);
        EXPECT_EQ(without.data, "");
    }
}

// The status each outcome completes with, as usbmon gives it, written by the
// trace's own mapping and read back by tshark.
TEST_F(PcapWriterTest, EachOutcomeCompletesWithItsUsbmonStatus)
{
    struct Case {
        LinkOutcome outcome;
        int32_t systemError;
        int status;
    };
    const Case cases[] = {
        {LinkOutcome::Complete, 0, 0},
        {LinkOutcome::Short, 0, 0},
        {LinkOutcome::Stalled, 0, -EPIPE},
        {LinkOutcome::Overflow, 0, -EOVERFLOW},
        {LinkOutcome::DeviceGone, 0, -ENODEV},
        {LinkOutcome::Aborted, 0, -ENOENT},
        {LinkOutcome::NoEndpoint, 0, -EINVAL},
        {LinkOutcome::TimedOut, ETIMEDOUT, -ETIMEDOUT},
        {LinkOutcome::Other, 0, -EPROTO},
        {LinkOutcome::TimedOut, 0, -ETIMEDOUT},
        {LinkOutcome::Other, EIO, -EIO},  // the system's own code when it gave one
        // Only Other takes the system's code.
        {LinkOutcome::Stalled, EIO, -EPIPE},
    };
    std::vector<bool> covered(kLinkOutcomeCount);
    for (const Case &c : cases)
        covered[static_cast<size_t>(c.outcome)] = true;
    EXPECT_EQ(std::count(covered.begin(), covered.end(), true), static_cast<long>(kLinkOutcomeCount));

    PcapTrace trace;
    ASSERT_TRUE(trace.Open(Path().c_str(), 0)) << trace.Error();
    const std::vector<uint8_t> data = Pattern(8, 1);
    for (const Case &c : cases) {
        for (const bool in : {false, true}) {
            const PcapSubmitted submitted = trace.Submit(1, in, in ? nullptr : data.data(), 8);
            trace.Complete(submitted, c.outcome, c.systemError, in ? data.data() : nullptr, 8);
        }
    }
    ASSERT_TRUE(trace.Close()) << trace.Error();

    const std::vector<TsharkEvent> events = Read();
    ASSERT_EQ(events.size(), 4 * std::size(cases));
    for (size_t i = 0; i < events.size(); i += 2) {
        const Case &c = cases[i / 4];
        SCOPED_TRACE(testing::Message() << "case " << i / 4 << (i % 4 ? " IN" : " OUT"));
        ASSERT_EQ(events[i + 1].type, 'C');
        EXPECT_EQ(events[i + 1].status, c.status);
        // A failed transfer moved nothing.
        EXPECT_EQ(events[i + 1].urbLength, c.status == 0 ? 8u : 0u);
    }
}

TEST_F(PcapWriterTest, TransfersFromTwoThreadsAreAllInTheFileWhole)
{
    constexpr int kPerThread = 2000;
    PcapWriter writer;
    ASSERT_TRUE(writer.Open(Path().c_str()));
    auto run = [&writer](bool in) {
        PcapEndpoint endpoint;
        endpoint.in = in;
        const std::vector<uint8_t> bytes = Pattern(100, in);
        for (int i = 0; i < kPerThread; ++i) {
            const PcapSubmitted submitted = writer.Submit(endpoint, bytes.data(), 100);
            writer.Complete(submitted, 0, bytes.data(), 100);
        }
    };
    std::thread out(run, false), in(run, true);
    out.join();
    in.join();
    ASSERT_TRUE(writer.Close());

    const std::vector<TsharkEvent> events = Read();
    ASSERT_EQ(events.size(), 4u * kPerThread);
    std::vector<int> seen(2 * kPerThread + 1);
    std::string last;
    for (const TsharkEvent &e : events) {
        // In time order, whichever thread wrote (equal-length texts compare as numbers).
        EXPECT_LE(last, e.time);
        last = e.time;
        ASSERT_LT(e.urbId, seen.size());
        ++seen[e.urbId];
        if (!e.data.empty()) {
            EXPECT_EQ(e.data, HexOf(Pattern(100, e.endpoint == 0x81)));
        }
    }
    for (size_t id = 1; id < seen.size(); ++id)
        EXPECT_EQ(seen[id], 2) << id;
}

// Records of every size up to 64 KiB from two threads: many times what the
// writer holds before it writes, each record whole and in time order.
TEST_F(PcapWriterTest, LargeTransfersFromTwoThreadsComeOutWholeAndInOrder)
{
    constexpr int kPerThread = 150;
    auto size = [](int i, bool in) { return static_cast<uint32_t>((i * 7919 + (in ? 4099 : 0)) % 65536 + 1); };
    PcapWriter writer;
    ASSERT_TRUE(writer.Open(Path().c_str()));
    auto run = [&](bool in) {
        PcapEndpoint endpoint;
        endpoint.in = in;
        for (int i = 0; i < kPerThread; ++i) {
            const std::vector<uint8_t> bytes = Pattern(size(i, in), i);
            const PcapSubmitted submitted = writer.Submit(endpoint, bytes.data(), size(i, in));
            writer.Complete(submitted, 0, bytes.data(), size(i, in));
        }
    };
    std::thread out(run, false), in(run, true);
    out.join();
    in.join();
    ASSERT_TRUE(writer.Close());

    const std::vector<TsharkEvent> events = Read();
    ASSERT_EQ(events.size(), 4u * kPerThread);
    std::vector<int> next(2);  // the transfer each direction is at
    std::string last;
    for (const TsharkEvent &e : events) {
        EXPECT_LE(last, e.time);
        last = e.time;
        const bool in = e.endpoint == 0x81;
        const int i = next[in];
        // The data goes with the OUT submit and the IN completion.
        if (e.type == (in ? 'C' : 'S')) {
            ASSERT_EQ(e.data, HexOf(Pattern(size(i, in), i))) << (in ? "IN " : "OUT ") << i;
        }
        if (e.type == 'C')
            ++next[in];
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);
}

// The window closes the trace while its workers may still be in a transfer:
// what they write after the close is left out, the file stays whole.
TEST_F(PcapWriterTest, AClosedWriterTakesNothingMoreFromThreadsStillTracing)
{
    PcapWriter writer;
    ASSERT_TRUE(writer.Open(Path().c_str()));
    std::atomic<int> transfers{0};
    std::atomic<bool> stop{false};
    auto run = [&](bool in) {
        PcapEndpoint endpoint;
        endpoint.in = in;
        const std::vector<uint8_t> bytes = Pattern(1000, in);
        while (!stop) {
            writer.Complete(writer.Submit(endpoint, bytes.data(), 1000), 0, bytes.data(), 1000);
            ++transfers;
        }
    };
    std::thread out(run, false), in(run, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (transfers < 3000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const bool closed = writer.Close();
    const int atClose = transfers;
    while (transfers < atClose + 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    out.join();
    in.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(writer.IsOpen());

    const std::vector<TsharkEvent> events = Read();
    // Each thread's transfer under way at the close may lack its completion.
    EXPECT_GE(events.size(), 2u * 3000 - 2);
    EXPECT_LE(events.size(), 2u * static_cast<size_t>(atClose) + 2);
    for (const TsharkEvent &e : events) {
        if (!e.data.empty()) {
            ASSERT_EQ(e.data, HexOf(Pattern(1000, e.endpoint == 0x81)));
        }
    }
}

TEST_F(PcapWriterTest, AFileThatCannotBeCreatedIsReported)
{
    PcapWriter writer;
    EXPECT_FALSE(writer.Open((m_dir.path() + "/no/such/folder.pcap").c_str()));
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_NE(writer.Error(), "");
    // Transfers after a failed open are dropped, not a crash.
    const PcapSubmitted submitted = writer.Submit({}, nullptr, 0);
    writer.Complete(submitted, 0, nullptr, 0);
}

}  // namespace

TEST_F(PcapWriterTest, AFullDiskIsKnownAtTheWriteThatFailedWithItsOwnReason)
{
    PcapWriter writer;
    ASSERT_TRUE(writer.Open("/dev/full")) << writer.Error();
    const std::vector<uint8_t> data = Pattern(1000, 1);
    PcapEndpoint out;
    int events = 0;
    // Far less than a run: the file is written a buffer at a time.
    for (; events < 200 && !writer.Failed(); ++events)
        writer.Complete(writer.Submit(out, data.data(), uint32_t(data.size())), 0, nullptr, uint32_t(data.size()));
    EXPECT_TRUE(writer.Failed());
    EXPECT_LT(events, 200);
    // Another call on this thread changes errno; the reason stays the write's.
    errno = ENOTTY;
    EXPECT_EQ(writer.Error(), "No space left on device");
    EXPECT_FALSE(writer.Close());
    EXPECT_EQ(writer.Error(), "No space left on device");
}

TEST_F(PcapWriterTest, APipeIsRefusedAtOnceWhetherOrNotItHasAReader)
{
    const std::string fifo = m_dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PcapWriter writer;
    // Nobody reads: the open would wait for ever.
    EXPECT_FALSE(writer.Open(fifo.c_str()));
    EXPECT_EQ(writer.Error(), "No such device or address");
    // A reader that may stop reading would hold up every transfer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(writer.Open(fifo.c_str()));
    EXPECT_EQ(writer.Error(), "不是普通文件或设备");
    close(reader);
    // A device is fine.
    EXPECT_TRUE(writer.Open("/dev/null")) << writer.Error();
    EXPECT_TRUE(writer.Close());
}

// A read is traced at the length the USB backend submits for it (whole max
// packets), so that a trace from either backend replays against the USB one;
// an OUT transfer at the length sent.
TEST_F(PcapWriterTest, ReadsAreTracedAtTheLengthTheUsbBackendSubmits)
{
    struct Case {
        uint16_t maxPacket;
        uint32_t asked;
        uint32_t submitted;
    };
    const Case rule[] = {
        {512, 0, 0},    {512, 1, 512},     {512, 16, 512},   {512, 512, 512},
        {512, 513, 1024}, {512, 1026, 1536}, {64, 65, 128},    {16, 1026, 1040},
        {0, 16, 16},  // undeclared: as asked
    };
    for (const Case &c : rule)
        EXPECT_EQ(InTransferLength(c.maxPacket, c.asked), c.submitted) << c.maxPacket << " " << c.asked;

    // The simulated device's bulk endpoints take 512-byte packets.
    ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    PcapTrace trace;
    ASSERT_TRUE(trace.Open(Path().c_str(), 0)) << trace.Error();
    const std::vector<uint8_t> data = Pattern(16, 3);
    for (const bool in : {true, false}) {
        const PcapSubmitted submitted = trace.Submit(1, in, in ? nullptr : data.data(), 16);
        trace.Complete(submitted, LinkOutcome::Complete, 0, in ? data.data() : nullptr, 16);
    }
    ASSERT_TRUE(trace.Close()) << trace.Error();
    zq645_sim_unplug(0);
    const std::vector<TsharkEvent> events = Read();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].urbLength, 512u);  // IN submit
    EXPECT_EQ(events[1].urbLength, 16u);   // what came
    EXPECT_EQ(events[2].urbLength, 16u);   // OUT submit
    EXPECT_EQ(events[3].urbLength, 16u);
}
