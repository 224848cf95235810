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
// The streams line up where 16 received bytes equal 16 sent ones from the
// start of a sent packet (fewer only once sending has ended): bytes received
// before it (echoes of packets sent while the check was off, or left in the
// device by an earlier run) are skipped, packets sent before it are lost.
// When the received stream later leaves the sent one at a packet start, a few
// wrong bytes are a mismatch; else it lines up again the same way, and what
// it passes over on the received side is foreign. What waits for the other
// side is bounded; going past the bound is counted, what waited is dropped
// and comparing starts again at the next match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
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
    uint64_t bytesForeign = 0;  // received, not sent: passed over once lined up
    uint64_t foreignStretches = 0;  // runs of such bytes
    uint64_t bytesLost = 0;         // sent, passed over at a lining up, not seen since
    uint64_t gaps = 0;              // times the device went and came back
    uint64_t bytesLostAtGaps = 0;   // of bytesLost: on their way when it went
    uint64_t packetsLostAtGaps = 0;  // of packetsLost
    uint64_t packetsVerified = 0;  // random packets matched whole, in order
    uint64_t packetsLost = 0;      // random packets passed over, not seen since
    uint64_t packetsDuplicated = 0;
    uint64_t packetsOutOfOrder = 0;  // passed over, seen later
    uint64_t pendingSent = 0;        // waiting for the other side
    uint64_t pendingReceived = 0;
    uint64_t overflows = 0;       // times the bound was passed
    uint64_t bytesDiscarded = 0;  // dropped unmatched then
    // Most bytes sent and not yet back when bytes came back lined up: what
    // was in flight.
    uint64_t inFlightPeak = 0;
    size_t memoryLimit = 0;
    bool lined = false;        // the streams are lined up
    bool linedOnce = false;    // and were at some time
    bool sendingEnded = false;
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
    // Nothing more will be sent: the streams may line up on fewer bytes.
    void EndSending();

    // The device went and came back: what was sent and not back yet will
    // never come. Counts it lost (what came back and was not compared,
    // foreign) and lines up again on what comes next. Returns the bytes lost.
    uint64_t Gap();

    // Sending has ended and every byte sent came back (or was passed over).
    bool AllBack() const;
    // Forgets everything; the next packet sent starts the streams.
    void Clear();
    LoopbackReport Report() const;

private:
    struct Packet {
        uint64_t ticket;
        uint64_t offset;  // in the sent stream
        uint32_t length;
        bool random;
    };
    // The first kLineUpBytes bytes of the sent stream from a packet start.
    struct Key {
        uint64_t low, high;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key &key) const { return key.low * 0x9E3779B97F4A7C15ull ^ key.high; }
    };
    // A random packet kept by content: one received (to know a duplicate)
    // or one passed over (to know it when it comes late).
    struct Kept {
        uint8_t length = 0;
        uint8_t bytes[64];
    };
    static constexpr size_t kKeptPackets = 256;
    enum class Resync { Done, Waiting, Corrupted, Lost };
    enum class Match { None, Prefix, Whole };
    enum class State { Unlined, Lined, Realigning };
    enum class Place { Found, Waiting, NoStart };

    void Process();
    bool LineUp();
    Place PlaceAt(const uint8_t *received, size_t available, size_t &packet);
    void IndexPackets();
    bool IndexHoldsFirstTwo(const uint8_t *bytes) const;
    void ClearIndex();
    size_t PacketAt(uint64_t offset) const;
    const uint8_t *SentAt(uint64_t offset) const { return m_sent.data() + m_sentHead + (offset - m_sentOffset); }
    uint64_t SentEnd() const { return m_sentOffset + PendingSent(); }
    Resync ResyncAtPacket();
    Match MatchReceived(const uint8_t *bytes, size_t length) const;
    Match GoesOn(size_t skip, uint64_t offset) const;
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
    State m_state = State::Unlined;
    bool m_stretchOpen = false;  // foreign bytes were passed over last
    bool m_sendingEnded = false;
    // While not lined up: the keys of the first pending packets, to the
    // earliest packet with each; the first two bytes of each as a bit set.
    std::unordered_map<Key, uint64_t, KeyHash> m_index;
    std::vector<uint64_t> m_indexFirstTwo;
    size_t m_indexedPackets = 0;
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
