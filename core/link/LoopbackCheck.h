// Compares what was sent with what came back from a loopback device as two
// byte streams in order; packet boundaries may differ between the two.
// Packets of random data (first byte a sequence value, see MakeRandomPacket)
// are also told apart, so a lost, duplicated or late packet is named as such
// instead of as a run of wrong bytes.
//
// The download worker hands each packet before writing it (so its echo can
// never come first) and takes back what the write did not send; the upload
// worker hands what it read. Each call does its comparing under a lock held
// for that call only; Report copies a few figures under it.
//
// Comparing starts where the sent stream starts: bytes received before it
// (echoes of packets sent while the check was off) are skipped. What waits
// for the other side is bounded; going past the bound is counted, what
// waited is dropped and comparing starts again at the next match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct LoopbackMismatch {
    static constexpr size_t kBefore = 4;
    static constexpr size_t kFrom = 8;
    uint64_t sentOffset = 0;      // in the sent stream, from the start
    uint64_t receivedOffset = 0;  // in the received stream
    // kBefore bytes at most before the mismatch (equal on both sides), then
    // kFrom at most from it on, as far as each side had them.
    size_t before = 0;
    std::array<uint8_t, kBefore + kFrom> expected{};
    size_t expectedCount = 0;
    std::array<uint8_t, kBefore + kFrom> received{};
    size_t receivedCount = 0;
};

struct LoopbackReport {
    uint64_t bytesSent = 0;  // handed since the start
    uint64_t bytesReceived = 0;
    uint64_t bytesVerified = 0;  // matched in order
    uint64_t bytesMismatched = 0;
    uint64_t bytesSkipped = 0;  // received before the streams lined up
    uint64_t packetsVerified = 0;  // random packets matched whole, in order
    uint64_t packetsLost = 0;      // random packets passed over, not seen since
    uint64_t packetsDuplicated = 0;
    uint64_t packetsOutOfOrder = 0;  // passed over, seen later
    uint64_t pendingSent = 0;        // waiting for the other side
    uint64_t pendingReceived = 0;
    uint64_t overflows = 0;       // times the bound was passed
    uint64_t bytesDiscarded = 0;  // dropped unmatched then
    size_t memoryLimit = 0;
    bool lined = false;  // the streams are lined up
    bool hasMismatch = false;
    LoopbackMismatch firstMismatch;
};

// The report as Chinese text lines, for the window and the command line.
std::string LoopbackText(const LoopbackReport &report);

class LoopbackCheck {
public:
    static constexpr size_t kDefaultMemoryLimit = size_t{64} << 20;
    explicit LoopbackCheck(size_t memoryLimit = kDefaultMemoryLimit);

    // A packet about to be sent; random: made by MakeRandomPacket. Returns a
    // ticket for Unsent.
    uint64_t Sent(const void *bytes, size_t length, bool random);
    // The last `count` bytes of the ticket's packet were not sent after all.
    // Does nothing when another packet came since or the bytes were matched.
    void Unsent(uint64_t ticket, size_t count);
    void Received(const void *bytes, size_t length);

    // Forgets everything; the next packet sent starts the streams.
    void Clear();
    LoopbackReport Report() const;

private:
    struct Packet {
        uint64_t ticket;
        uint32_t length;
        bool random;
    };
    // A random packet kept by content: one received (to know a duplicate)
    // or one passed over (to know it when it comes late).
    struct Kept {
        uint8_t length = 0;
        uint8_t bytes[64];
    };
    static constexpr size_t kKeptPackets = 256;
    enum class Resync { Done, Waiting, NoMatch };
    enum class Match { None, Prefix, Whole };

    void Process();
    bool LineUp();
    Resync ResyncAtPacket();
    Match MatchReceived(const uint8_t *bytes, size_t length) const;
    void SkipReceived(size_t count);
    void FinishFront();
    // Matched bytes, received ones from the kept buffer or not kept at all.
    void Verify(size_t count, bool keptReceived = true);
    size_t MatchDirectly(const uint8_t *data, size_t length);
    void Mismatch();
    void DropSentPackets(size_t count, bool keepAsPassed);
    void Keep(std::deque<Kept> &ring, const uint8_t *bytes, size_t length);
    void Compact();
    void CheckBound();
    size_t PendingSent() const { return m_sent.size() - m_sentHead; }
    size_t PendingReceived() const { return m_received.size() - m_receivedHead; }

    mutable std::mutex m_lock;  // guards everything below
    const size_t m_memoryLimit;
    std::vector<uint8_t> m_sent;  // from m_sentHead on: not yet matched
    size_t m_sentHead = 0;
    std::deque<Packet> m_packets;  // of the unmatched sent bytes
    uint32_t m_frontDone = 0;      // bytes of the first packet compared
    bool m_frontClean = true;      // and all of them matched
    std::vector<uint8_t> m_received;
    size_t m_receivedHead = 0;
    uint64_t m_sentOffset = 0;  // stream offsets of the two heads
    uint64_t m_receivedOffset = 0;
    uint64_t m_lastTicket = 0;
    uint8_t m_lastVerified[LoopbackMismatch::kBefore] = {};
    size_t m_lastVerifiedCount = 0;
    std::deque<Kept> m_recent;  // newest last
    std::deque<Kept> m_passed;
    LoopbackReport m_report;
};
