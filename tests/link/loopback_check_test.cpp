/*
 * Feeds hand-built sent and received byte streams to a LoopbackCheck and compares the counters in
 * its report with figures worked out beforehand. The report then goes to LoopbackText for the
 * wording and to JudgeLoopback for the pass or fail sentence, and both are checked as well. Most
 * table cases become a list of steps that Play turns into Sent and Received calls. Streams shorter
 * than 16 bytes line up only after EndSending, so a test with so little data has to call it before
 * Report. The tests share no check object, only constant packets.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "LoopbackCheck.h"
#include "LoopbackVerdict.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet as the random download makes it: the sequence value, then 1..255.
Bytes RandomPacket(uint8_t sequence, size_t length)
{
    Bytes packet(length);
    // Written without a look at the length, so a packet needs at least one byte.
    packet[0] = sequence;
    // The remainder plus one is never 0, so a zero in such a stream can only be a sequence value.
    // The sequence shifts the pattern as well: byte 1 is 14 in packet 0 and 21 in packet 1.
    for (size_t i = 1; i < length; ++i)
        packet[i] = static_cast<uint8_t>((sequence * 7 + i * 13) % 255 + 1);
    return packet;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Counting(size_t length, uint8_t first = 0)
{
    Bytes bytes(length);
    // The counter is a uint8_t, so it goes from 255 back to 0 and longer blocks repeat every 256
    // bytes.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// One call on the check. SendRandom is a Sent call with its last argument true, which marks the
// bytes as a packet led by a sequence value.
struct Step {
    enum Kind { Send, SendRandom, Receive } kind;
    Bytes bytes;
};

// `received` handed in chunks of the given sizes (the last takes the rest).
std::vector<Step> ReceiveInChunks(const Bytes &received, std::initializer_list<size_t> sizes)
{
    // The sizes may not add up to more than the received bytes, or the iterators would run past
    // the end.
    std::vector<Step> steps;
    size_t at = 0;
    for (size_t size : sizes) {
        steps.push_back({Step::Receive, Bytes(received.begin() + at, received.begin() + at + size)});
        at += size;
    }
    // For the 155 bytes of p0 to p4 cut at 3, 50, 1 and 60, this last chunk has 41.
    steps.push_back({Step::Receive, Bytes(received.begin() + at, received.end())});
    return steps;
}

std::vector<Step> SendAllRandom(std::initializer_list<Bytes> packets)
{
    std::vector<Step> steps;
    for (const Bytes &packet : packets)
        steps.push_back({Step::SendRandom, packet});
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b)
{
    // `a` is a copy, so it can grow and be returned. Joined this way, all the sends come before
    // the first receive.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The cases fill this by position, and all fields have one type, so a changed order would still
// compile and compare the wrong counters.
struct Expect {
    uint64_t verified, mismatched, skipped, packetsVerified, lost, duplicated, outOfOrder;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    Expect expect;
};

// Sending is not ended here, so the report shows the check as it stands after the last step. The
// check belongs to the caller, who can go on using it, for example to call EndSending.
LoopbackReport Play(const std::vector<Step> &steps, LoopbackCheck &check)
{
    for (const Step &step : steps) {
        if (step.kind == Step::Receive)
            check.Received(step.bytes.data(), step.bytes.size());
        else
            check.Sent(step.bytes.data(), step.bytes.size(), step.kind == Step::SendRandom);
    }
    return check.Report();
}

// The sequence values are consecutive and the lengths all differ (17, 64, 1, 40, 33), so a byte
// count tells which packet is missing. p2 is nothing but its sequence value.
const Bytes p0 = RandomPacket(0, 17), p1 = RandomPacket(1, 64), p2 = RandomPacket(2, 1), p3 = RandomPacket(3, 40),
            p4 = RandomPacket(4, 33);

}  // namespace

TEST(LoopbackCheck, Cases)
{
    const Bytes fixed = Counting(100);
    const Bytes all = Concat({p0, p1, p2, p3, p4});
    const size_t allSize = all.size();
    // Without p2, 155 - 1 = 154 bytes are verified, in 4 packets with 1 lost. A packet that comes
    // late counts as out of order, not as lost, and its bytes are not verified: with p1 after p2,
    // 155 - 64 = 91. The second echo of p1 adds one duplicate and nothing to the verified bytes.
    // Stale bytes before the first send and between it and the echo are both skipped, 5 + 7 = 12.
    const Case cases[] = {
        {"equal streams, same boundaries",
         {{Step::Send, fixed}, {Step::Receive, fixed}, {Step::Send, fixed}, {Step::Receive, fixed}},
         {200, 0, 0, 0, 0, 0, 0}},
        {"received split and merged across packets",
         SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(all, {3, 50, 1, 60}),
         {allSize, 0, 0, 5, 0, 0, 0}},
        {"received ahead of what was sent",
         {{Step::Send, Counting(10)}, {Step::Receive, Counting(30)}, {Step::Send, Counting(20, 10)}},
         {30, 0, 0, 0, 0, 0, 0}},
        {"a corrupted byte",
         {{Step::Send, fixed}, {Step::Receive, Concat({Counting(37), {0xEE}, Counting(62, 38)})}},
         {99, 1, 0, 0, 0, 0, 0}},
        {"a corrupted byte once lined up",
         {{Step::Send, fixed},
          {Step::Receive, Counting(20)},
          {Step::Receive, Concat({Counting(17, 20), {0xEE}, Counting(62, 38)})}},
         {99, 1, 0, 0, 0, 0, 0}},
        {"a corrupted byte in a random packet",
         SendAllRandom({p0, p1, p2}) +
             std::vector<Step>{{Step::Receive, p0}, {Step::Receive, Concat({Bytes(p1.begin(), p1.end() - 1), {0}})},
                               {Step::Receive, p2}},
         {p0.size() + p1.size() - 1 + p2.size(), 1, 0, 2, 0, 0, 0}},
        {"a dropped random packet",
         SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(Concat({p0, p1, p3, p4}), {p0.size(), p1.size()}),
         {allSize - p2.size(), 0, 0, 4, 1, 0, 0}},
        {"a dropped random packet, boundaries differing",
         SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(Concat({p0, p1, p3, p4}), {5, 70, 2, 1}),
         {allSize - p2.size(), 0, 0, 4, 1, 0, 0}},
        {"two dropped in a row",
         SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(Concat({p0, p3, p4}), {p0.size()}),
         {p0.size() + p3.size() + p4.size(), 0, 0, 3, 2, 0, 0}},
        {"a duplicated random packet",
         SendAllRandom({p0, p1, p2, p3}) + ReceiveInChunks(Concat({p0, p1, p1, p2, p3}), {20, 64, 30}),
         {p0.size() + p1.size() + p2.size() + p3.size(), 0, 0, 4, 0, 1, 0}},
        {"two random packets swapped",
         SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(Concat({p0, p2, p1, p3, p4}), {p0.size(), 1}),
         {allSize - p1.size(), 0, 0, 4, 0, 0, 1}},
        {"two random packets late",
         SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(Concat({p0, p3, p1, p2, p4}), {p0.size(), p3.size()}),
         {p0.size() + p3.size() + p4.size(), 0, 0, 3, 0, 0, 2}},
        {"echoes from before the start are skipped",
         {{Step::Receive, Counting(5, 200)}, {Step::Send, fixed}, {Step::Receive, Counting(7, 90)},
          {Step::Receive, fixed}},
         {100, 0, 12, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackCheck check;
        const LoopbackReport r = Play(c.steps, check);
        EXPECT_EQ(r.bytesVerified, c.expect.verified);
        EXPECT_EQ(r.bytesMismatched, c.expect.mismatched);
        // The flag has to agree with the counter, in the cases without a mismatch too.
        EXPECT_EQ(r.hasMismatch, c.expect.mismatched > 0);
        EXPECT_EQ(r.bytesSkipped, c.expect.skipped);
        EXPECT_EQ(r.packetsVerified, c.expect.packetsVerified);
        EXPECT_EQ(r.packetsLost, c.expect.lost);
        EXPECT_EQ(r.packetsDuplicated, c.expect.duplicated);
        EXPECT_EQ(r.packetsOutOfOrder, c.expect.outOfOrder);
        EXPECT_EQ(r.overflows, 0u);
    }
}

TEST(LoopbackCheck, FirstMismatchTellsOffsetsAndTheBytesAroundIt)
{
    LoopbackCheck check;
    const Bytes sent = Counting(100);
    Bytes received = sent;
    received[37] = 0xEE;
    received[60] = 0xEE;  // later ones leave the first one as it is
    // The cuts differ on purpose: byte 37 lies in the second sent packet but in the first received
    // chunk, so the offset must come from the whole stream and not from a packet.
    check.Sent(sent.data(), 30, false);
    check.Sent(sent.data() + 30, 70, false);
    check.Received(received.data(), 40);
    check.Received(received.data() + 40, 60);
    const LoopbackReport r = check.Report();
    ASSERT_TRUE(r.hasMismatch);
    EXPECT_EQ(r.bytesMismatched, 2u);
    const LoopbackMismatch &m = r.firstMismatch;
    EXPECT_EQ(m.sentOffset, 37u);
    EXPECT_EQ(m.receivedOffset, 37u);
    // Four bytes of context come first, so index 4 of both arrays is the byte that differs.
    EXPECT_EQ(m.before, 4u);
    // Expected has four bytes before the mismatch and eight from it on, values 33 to 44. Just the
    // first expectedCount entries are compared.
    EXPECT_EQ(Bytes(m.expected.begin(), m.expected.begin() + m.expectedCount), Counting(12, 33));
    // The received side had only three bytes from the mismatch on.
    EXPECT_EQ(Bytes(m.received.begin(), m.received.begin() + m.receivedCount),
              (Bytes{33, 34, 35, 36, 0xEE, 38, 39}));
    // The text gives offsets in decimal and bytes in hex: 33 reads 21, and the expected 37 reads
    // [25].
    const std::string text = LoopbackText(r);
    EXPECT_NE(text.find("下传流偏移 37"), std::string::npos) << text;
    EXPECT_NE(text.find("期望 21 22 23 24 [25] 26"), std::string::npos) << text;
    EXPECT_NE(text.find("收到 21 22 23 24 [EE] 26 27"), std::string::npos) << text;
}

TEST(LoopbackCheck, UnsentBytesAreNotExpected)
{
    LoopbackCheck check;
    const Bytes packet = Counting(10);
    // The ticket names this packet, so a later Unsent can tell whether it is still the last one
    // sent.
    const uint64_t ticket = check.Sent(packet.data(), packet.size(), false);
    // The last four bytes are taken back, which leaves 0 to 5 to be expected.
    check.Unsent(ticket, 4);
    check.Sent(packet.data(), 3, false);
    check.Unsent(ticket, 3);  // another packet came since: nothing taken back
    check.Received(packet.data(), 6);
    check.Received(packet.data(), 3);
    check.EndSending();  // nine bytes in all: too few to line up on before
    const LoopbackReport r = check.Report();
    EXPECT_EQ(r.bytesVerified, 9u);
    EXPECT_EQ(r.bytesMismatched, 0u);
    // 6 + 3: bytes taken back do not count as sent.
    EXPECT_EQ(r.bytesSent, 9u);
    EXPECT_EQ(r.pendingSent, 0u);
}

TEST(LoopbackCheck, PassingTheMemoryBoundIsReportedAndComparingStartsAgain)
{
    LoopbackCheck check(1024);
    const Bytes block = Counting(200);
    // Nothing comes back: the fifth block and its records pass the bound.
    for (int i = 0; i < 6; ++i)
        check.Sent(block.data(), block.size(), false);
    LoopbackReport r = check.Report();
    EXPECT_EQ(r.overflows, 1u);
    // Everything held goes at once, the block that passed the bound included: 5 x 200. The sixth
    // block is then pending alone.
    EXPECT_EQ(r.bytesDiscarded, 1000u);
    EXPECT_EQ(r.pendingSent, 200u);
    EXPECT_FALSE(r.lined);
    EXPECT_NE(LoopbackText(r).find("上限 1 次"), std::string::npos) << LoopbackText(r);

    // The block has more than 16 bytes, so it lines up with the pending one at once, without an
    // end of sending.
    check.Received(block.data(), block.size());
    r = check.Report();
    EXPECT_TRUE(r.lined);
    EXPECT_EQ(r.bytesVerified, 200u);
    // The count of overflows stays after the streams have lined up again.
    EXPECT_EQ(r.overflows, 1u);
    EXPECT_EQ(r.bytesMismatched, 0u);
}

// The bound both front ends get: nothing back, and it is passed after 64 MiB,
// whichever side runs ahead, not before.
TEST(LoopbackCheck, TheDefaultBoundIsSixtyFourMebibytes)
{
    // 64 KiB, so 16 blocks make one MiB.
    const Bytes block = Counting(64 * 1024);
    for (const bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "sent ahead" : "received ahead");
        LoopbackCheck check;
        // Bytes that arrive before anything was sent are skipped and not kept, so without this
        // small packet the received side would not fill the memory.
        if (!sending)
            check.Sent(block.data(), 16, false);
        auto feed = [&](size_t blocks) {
            for (size_t i = 0; i < blocks; ++i) {
                if (sending)
                    check.Sent(block.data(), block.size(), false);
                else
                    check.Received(block.data(), block.size());
            }
        };
        feed(60 * 16);  // 60 MiB
        EXPECT_EQ(check.Report().overflows, 0u);
        // The bound is passed on the way, and what is fed after that is far too little to pass it
        // a second time.
        feed(8 * 16);  // 68 MiB
        EXPECT_EQ(check.Report().overflows, 1u);
        EXPECT_EQ(check.Report().memoryLimit, size_t{64} << 20);
    }
}

TEST(LoopbackCheck, ReceivedAheadCountsAgainstTheBoundToo)
{
    LoopbackCheck check(1024);
    const Bytes block = Counting(200);
    // Sent first so that the received blocks are kept. They come to 1200 bytes, which passes 1024
    // once.
    check.Sent(block.data(), 10, false);
    for (int i = 0; i < 6; ++i)
        check.Received(block.data(), block.size());
    EXPECT_EQ(check.Report().overflows, 1u);
}

TEST(LoopbackCheck, TwoWorkersAtOnce)
{
    LoopbackCheck check;
    constexpr int kPackets = 20000;
    // The number of packets already handed to Sent. The receiver waits on it, so the echo of
    // packet i is not given to the check before the packet itself.
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < kPackets; ++i) {
            const Bytes packet = RandomPacket(static_cast<uint8_t>(i), 1 + i % 64);
            check.Sent(packet.data(), packet.size(), true);
            // Stored after the Sent call; with release here and acquire in the receiver, that call
            // is complete once the new number is seen.
            sent.store(i + 1, std::memory_order_release);
        }
    });
    std::thread receiver([&] {
        for (int i = 0; i < kPackets; ++i) {
            while (sent.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            // Made again from the same index rather than shared between the threads. The sequence
            // value starts over every 256 packets, and lengths run from 1 to 64.
            const Bytes packet = RandomPacket(static_cast<uint8_t>(i), 1 + i % 64);
            check.Received(packet.data(), packet.size());
        }
    });
    sender.join();
    receiver.join();
    const LoopbackReport r = check.Report();
    EXPECT_EQ(r.packetsVerified, uint64_t{kPackets});
    // Every sent byte has to come back verified, so nothing is lost or counted twice while both
    // threads are inside the check.
    EXPECT_EQ(r.bytesVerified, r.bytesSent);
    EXPECT_EQ(r.bytesMismatched, 0u);
}

TEST(LoopbackCheck, AStreamThatNeverLinesUpIsNotSkippedAway)
{
    LoopbackCheck check;
    const Bytes packet = RandomPacket(0, 64);
    // Bytes rising by 1, unlike the packet body, which rises by 13, so no position fits. 100
    // rounds make 25600 bytes received against 6400 sent.
    const Bytes source = Counting(256);
    for (int i = 0; i < 100; ++i) {
        check.Sent(packet.data(), packet.size(), true);
        check.Received(source.data(), source.size());
    }
    check.EndSending();
    const LoopbackReport r = check.Report();
    EXPECT_FALSE(r.linedOnce);
    EXPECT_EQ(r.bytesVerified, 0u);
    // Judged as interrupted, which can excuse bytes still on their way, and it still fails because
    // the streams have not lined up once.
    const LoopbackVerdict verdict = JudgeLoopback(r, true);
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.text, "收到的 25600 字节与下传数据始终对不上（下传 6400 字节未收回）");
    EXPECT_EQ(LoopbackText(r).find("未发现不一致"), std::string::npos) << LoopbackText(r);
}

TEST(LoopbackCheck, LiningUp)
{
    // Values 100 to 163, so the one-byte packet below is 120 and also occurs inside these 64
    // bytes.
    const Bytes stale = Counting(64, 100);
    // A one-byte packet whose value the stale bytes hold.
    const Bytes shortPacket{static_cast<uint8_t>(stale[20])};
    struct LineUpCase {
        const char *name;
        std::vector<Step> steps;
        bool endSending;
        uint64_t verified, skipped, lost;
    };
    // Lining up on the lone 120 would take a stale byte for the echo, so the check waits for more
    // data and then skips all 64. With p1 lost, the stream lines up on p3 and verifies 40 + 33
    // bytes. Five bytes are too few while more may be sent: they stay uncounted until the end of
    // sending, and in the third case 2 x 64 stale bytes are then skipped.
    const LineUpCase cases[] = {
        {"the first echo lost: on the next packet",
         SendAllRandom({p1, p3, p4}) + ReceiveInChunks(Concat({p3, p4}), {p3.size()}), false,
         p3.size() + p4.size(), 0, 1},
        {"a short first packet does not line up on an older echo",
         std::vector<Step>{{Step::SendRandom, shortPacket}, {Step::Receive, stale}, {Step::SendRandom, p1},
                           {Step::Receive, shortPacket}, {Step::Receive, p1}},
         false, 1 + p1.size(), stale.size(), 0},
        {"a stale packet, then fewer than 16 bytes in all: once sending ended",
         {{Step::Receive, stale}, {Step::Send, Counting(5)}, {Step::Receive, stale}, {Step::Receive, Counting(5)}},
         true, 5, 2 * stale.size(), 0},
        {"fewer than 16 bytes wait for the end of sending",
         {{Step::Send, Counting(5)}, {Step::Receive, Counting(5)}}, false, 0, 0, 0},
    };
    for (const LineUpCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackCheck check;
        Play(c.steps, check);
        // Left to the case, since whether short data lines up depends on this call.
        if (c.endSending)
            check.EndSending();
        const LoopbackReport r = check.Report();
        EXPECT_EQ(r.bytesVerified, c.verified);
        EXPECT_EQ(r.bytesSkipped, c.skipped);
        EXPECT_EQ(r.packetsLost, c.lost);
        EXPECT_EQ(r.bytesMismatched, 0u);
        EXPECT_EQ(r.bytesForeign, 0u);
    }
}

TEST(LoopbackCheck, AForeignPacketIsOneStretchNotLossesAndDuplicates)
{
    LoopbackCheck check;
    // Values 7 to 70 in steps of 1, a run that none of the five packets contains.
    const Bytes foreign = Counting(64, 7);
    Play(SendAllRandom({p0, p1, p2, p3, p4}) + ReceiveInChunks(Concat({p0, p1, foreign, p2, p3, p4}), {17, 64, 64, 1}),
         check);
    const LoopbackReport r = check.Report();
    EXPECT_EQ(r.foreignStretches, 1u);
    EXPECT_EQ(r.bytesForeign, 64u);
    EXPECT_EQ(r.packetsVerified, 5u);
    // The counters are unsigned, so a sum of 0 means that none of these faults was reported
    // alongside the foreign stretch.
    EXPECT_EQ(r.packetsLost + r.packetsDuplicated + r.packetsOutOfOrder + r.bytesMismatched, 0u);
    const LoopbackVerdict verdict = JudgeLoopback(r, false);
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.text, "混入不属于下传数据的上传数据 1 段，共 64 字节");
}

TEST(LoopbackCheck, AfterSkippedBytesTheMismatchOffsetsDifferByThem)
{
    LoopbackCheck check;
    const Bytes stale = Counting(10, 200);
    check.Received(stale.data(), stale.size());  // before anything was sent
    const Bytes sent = Counting(100);
    Bytes received = sent;
    received[37] = 0xEE;
    check.Sent(sent.data(), sent.size(), false);
    check.Received(stale.data(), 3);  // after: kept until the streams line up
    check.Received(received.data(), received.size());
    const LoopbackReport r = check.Report();
    ASSERT_TRUE(r.hasMismatch);
    EXPECT_EQ(r.bytesMismatched, 1u);
    EXPECT_EQ(r.bytesSkipped, 13u);
    EXPECT_EQ(r.firstMismatch.sentOffset, 37u);
    // This offset counts every byte received, the skipped ones too: 10 + 3 + 37 = 50. The sent
    // offset stays 37.
    EXPECT_EQ(r.firstMismatch.receivedOffset, 50u);
    EXPECT_NE(LoopbackText(r).find("下传流偏移 37（上传流偏移 50）"), std::string::npos) << LoopbackText(r);
}

// The device went and came back: what was on its way is lost, and the
// stream after it lines up again instead of reading as wrong bytes.
TEST(LoopbackCheck, AGapLosesWhatWasOnItsWayAndLinesUpAfter)
{
    // The four ranges do not overlap, so bytes sent after the gap cannot be taken for ones lost
    // before it. fixedA comes again after the gap, once its first echo has been verified.
    const Bytes fixedA = Counting(64, 0), fixedB = Counting(64, 64), fixedC = Counting(64, 128),
                fixedD = Counting(64, 192);
    struct GapCase {
        const char *name;
        bool random;
        std::vector<Bytes> before;  // sent before the gap
        size_t backBefore;          // bytes of them back before it
        std::vector<Bytes> after;   // sent and all back after it
        uint64_t lostBytes;
        uint64_t lostPackets;
    };
    // A packet that came back in part loses bytes but does not count as a lost packet: with 10 of
    // the 64 bytes of p1 back, 54 bytes and 0 packets are lost. Cut after p0, 64 + 1 bytes and 2
    // packets are. Fixed-size data reports no lost packets, just the 44 + 64 bytes.
    const GapCase cases[] = {
        {"random, between packets", true, {p0, p1, p2}, p0.size(), {p3, p4}, p1.size() + p2.size(), 2},
        {"random, inside a packet", true, {p0, p1}, p0.size() + 10, {p3, p4}, p1.size() - 10, 0},
        {"random, nothing back", true, {p0, p1}, 0, {p3}, p0.size() + p1.size(), 2},
        {"random, all back", true, {p0, p1}, p0.size() + p1.size(), {p3}, 0, 0},
        {"fixed size, inside a packet", false, {fixedA, fixedB, fixedC}, 64 + 20, {fixedD, fixedA}, 44 + 64, 0},
    };
    for (const GapCase &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackCheck check;
        Bytes sentBefore;
        for (const Bytes &packet : c.before) {
            check.Sent(packet.data(), packet.size(), c.random);
            sentBefore.insert(sentBefore.end(), packet.begin(), packet.end());
        }
        check.Received(sentBefore.data(), c.backBefore);
        // Gap returns the bytes given up by this gap, which must match the later report.
        EXPECT_EQ(check.Gap(), c.lostBytes);
        const LoopbackReport atGap = check.Report();
        uint64_t afterBytes = 0;
        for (const Bytes &packet : c.after) {
            check.Sent(packet.data(), packet.size(), c.random);
            check.Received(packet.data(), packet.size());
            afterBytes += packet.size();
        }
        check.EndSending();
        const LoopbackReport r = check.Report();
        EXPECT_FALSE(r.hasMismatch);
        EXPECT_EQ(r.bytesMismatched, 0u);
        EXPECT_EQ(r.bytesLost, c.lostBytes);
        EXPECT_EQ(r.packetsLost, c.lostPackets);
        // The verified count runs on across the gap, so the part before it is subtracted. Every
        // byte sent afterwards has to be verified.
        EXPECT_EQ(r.bytesVerified - atGap.bytesVerified, afterBytes);
        EXPECT_EQ(r.bytesForeign, 0u);
        EXPECT_EQ(r.gaps, 1u);
        // Equal to the total loss above, so nothing was lost outside the gap.
        EXPECT_EQ(r.bytesLostAtGaps, c.lostBytes);
        EXPECT_EQ(r.packetsLostAtGaps, c.lostPackets);
        EXPECT_TRUE(check.AllBack());
        // Loss at a gap leaves the verdict good, while plain loss fails it, as the lost and
        // duplicated case of the verdict test shows.
        EXPECT_TRUE(JudgeLoopback(r, false).ok) << JudgeLoopback(r, false).text;
    }
}

TEST(LoopbackVerdict, SaysWhatHappened)
{
    // A flawless run from which each case departs. The peak of 640 bytes in flight is the limit
    // for what an interrupted run may still have outstanding.
    LoopbackReport perfect;
    perfect.bytesSent = perfect.bytesReceived = perfect.bytesVerified = 6400;
    perfect.lined = perfect.linedOnce = true;
    perfect.inFlightPeak = 640;
    struct VerdictCase {
        const char *name;
        std::function<void(LoopbackReport &)> change;
        bool interrupted;
        bool ok;
        const char *text;
    };
    // After an interruption 640 pending bytes equal the peak and pass, while 704 exceed it and
    // fail. A run that ended normally fails with 64. Several faults are joined in one sentence.
    const VerdictCase cases[] = {
        {"all back", [](LoopbackReport &) {}, false, true, "一致：核对 6400 字节"},
        {"nothing sent", [](LoopbackReport &r) { r = {}; }, false, false, "没有下传数据，未核对"},
        {"nothing back",
         [](LoopbackReport &r) {
             r.bytesReceived = r.bytesVerified = 0;
             r.lined = r.linedOnce = false;
             r.pendingSent = 6400;
         },
         true, false, "没有收到回环数据（下传 6400 字节未收回）"},
        {"interrupted with what was in flight on its way",
         [](LoopbackReport &r) {
             r.bytesVerified -= 640;
             r.pendingSent = 640;
         },
         true, true, "一致：核对 5760 字节，中断时 640 字节仍在路上"},
        {"interrupted with more outstanding than was ever in flight",
         [](LoopbackReport &r) {
             r.bytesVerified -= 704;
             r.pendingSent = 704;
         },
         true, false, "下传 704 字节未收回"},
        {"ended with bytes outstanding",
         [](LoopbackReport &r) {
             r.bytesVerified -= 64;
             r.pendingSent = 64;
         },
         false, false, "下传 64 字节未收回"},
        {"a compared mismatch",
         [](LoopbackReport &r) {
             r.bytesVerified -= 1;
             r.bytesMismatched = 1;
             r.hasMismatch = true;
             r.firstMismatch.sentOffset = 37;
             // Differs from the sent offset, so the text has to name both and in the right places.
             r.firstMismatch.receivedOffset = 101;
         },
         false, false, "首个不一致在下传流偏移 37（上传流偏移 101），共 1 字节不一致"},
        {"lost and duplicated",
         [](LoopbackReport &r) {
             r.packetsLost = 2;
             r.bytesLost = 80;
             r.packetsDuplicated = 1;
         },
         false, false, "丢失随机包 2 个；重复随机包 1 个"},
        {"lined up, nothing verified yet",
         [](LoopbackReport &r) {
             // With 64 bytes pending, within the peak, the interruption alone would pass, so the
             // failure comes from having nothing verified.
             r.bytesVerified = 0;
             r.pendingSent = 64;
         },
         true, false, "没有比对一致的数据"},
        {"bytes past the end of what was sent",
         [](LoopbackReport &r) { r.pendingReceived = 3; }, false, false, "多收到 3 字节，无法与下传数据比对"},
    };
    for (const VerdictCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy, so the change of one case does not reach the next.
        LoopbackReport r = perfect;
        c.change(r);
        const LoopbackVerdict verdict = JudgeLoopback(r, c.interrupted);
        EXPECT_EQ(verdict.ok, c.ok);
        EXPECT_EQ(verdict.text, c.text);
    }
}
