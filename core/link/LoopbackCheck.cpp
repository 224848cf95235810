/*
 * Compares an echoed byte stream with the one sent while both are still running, and sorts the
 * differences into wrong, lost, repeated, late and foreign data. Sent queues bytes and a packet
 * entry; Received matches new bytes against the front packet and stores what it can't settle,
 * which Process works off. While the streams are not lined up, LineUp searches the received bytes
 * for a packet start. The public methods take m_lock and the private ones rely on it being held.
 * Sent belongs before the write, so that the echo finds its bytes queued; Unsent then takes back
 * what did not go out.
 */
#include "LoopbackCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Bytes of the sent stream looked for to line the received one up with it:
// on fewer, a short packet may match an older echo by chance.
constexpr size_t kLineUpBytes = 16;
// Packets from the first pending one that a lining up looks for.
constexpr size_t kLineUpPackets = size_t{1} << 16;
// Bytes from a packet start that may agree by chance when the streams have
// come apart.
constexpr size_t kChanceBytes = 4;
// Unmatched bytes are moved to the front of their buffer once this many
// matched ones lie before them.
constexpr size_t kCompactBytes = size_t{64} << 10;

// How many bytes from the start are the same; memcmp finds the usual whole
// match many bytes a step.
size_t SameBytes(const uint8_t *sent, const uint8_t *received, size_t n)
{
    if (std::memcmp(sent, received, n) == 0)
        return n;
    return static_cast<size_t>(std::mismatch(sent, sent + n, received).first - sent);
}

}  // namespace

LoopbackCheck::LoopbackCheck(size_t memoryLimit) : m_memoryLimit(memoryLimit) {}

uint64_t LoopbackCheck::Sent(const void *bytes, size_t length, bool random)
{
    std::lock_guard lock(m_lock);
    // An empty packet gets a ticket too but no queue entry, so a later Unsent with it finds no
    // match and does nothing.
    const uint64_t ticket = ++m_lastTicket;
    if (length == 0)
        return ticket;
    const auto *data = static_cast<const uint8_t *>(bytes);
    m_sent.insert(m_sent.end(), data, data + length);
    // bytesSent, before it grows, is the packet's offset in the sent stream. A packet too long for
    // Kept::bytes is treated as not random, because it could not be copied into a ring later.
    m_packets.push_back({ticket, m_report.bytesSent, static_cast<uint32_t>(length), random && length <= sizeof Kept::bytes});
    m_report.bytesSent += length;
    // Received bytes may have been waiting for more of the sent stream, so they are tried again
    // now.
    Process();
    CheckBound();
    Compact();
    return ticket;
}

void LoopbackCheck::Unsent(uint64_t ticket, size_t count)
{
    std::lock_guard lock(m_lock);
    // Bytes can be cut from the end of m_sent alone, so this works for the newest packet while it
    // is still queued.
    if (m_packets.empty() || m_packets.back().ticket != ticket)
        return;
    Packet &last = m_packets.back();
    // The index may hold a key made from bytes that are about to go.
    ClearIndex();
    // Bytes already compared stay. With 100 of 512 compared, Unsent(500) takes back 412 and leaves
    // a length of 100, which is complete and is finished below.
    const size_t unmatched = last.length - (m_packets.size() == 1 ? m_frontDone : 0);
    const size_t n = std::min(count, unmatched);
    m_sent.resize(m_sent.size() - n);
    last.length -= static_cast<uint32_t>(n);
    m_report.bytesSent -= n;
    if (last.length == 0)
        m_packets.pop_back();
    else if (m_packets.size() == 1 && m_frontDone == last.length)
        FinishFront();
}

void LoopbackCheck::Received(const void *bytes, size_t length)
{
    std::lock_guard lock(m_lock);
    m_report.bytesReceived += length;
    // Measured before this read is matched, while the bytes it brings back still count as in
    // flight.
    if (m_state == State::Lined)
        m_report.inFlightPeak = std::max<uint64_t>(m_report.inFlightPeak, PendingSent());
    // Nothing sent to line up with (no download, or not since the start):
    // skipped at once, without keeping it.
    if (m_state == State::Unlined && PendingSent() == 0) {
        m_report.bytesSkipped += length;
        m_receivedOffset += length;
        return;
    }
    const auto *data = static_cast<const uint8_t *>(bytes);
    // What matches straight away is never kept (the usual case: the packet
    // was handed before its echo came).
    if (m_state == State::Lined && PendingReceived() == 0) {
        // Allowed only with nothing pending in m_received: older bytes come first in the stream
        // and must be compared first.
        const size_t matched = MatchDirectly(data, length);
        data += matched;
        length -= matched;
    }
    // The rest starts at a difference or goes beyond what was sent. Process needs it in m_received
    // to judge it together with later bytes.
    if (length > 0) {
        m_received.insert(m_received.end(), data, data + length);
        Process();
        CheckBound();
    }
    Compact();
}

// Compares a read in place, without copying it to m_received, and returns how many bytes matched.
// It stops before the first difference and leaves judging that to Process.
size_t LoopbackCheck::MatchDirectly(const uint8_t *data, size_t length)
{
    size_t matched = 0;
    while (matched < length && !m_packets.empty()) {
        // A step ends at the packet's end or the read's end. With 500 of 512 bytes done, a 64-byte
        // read is compared as 12 bytes and then up to 52 of the next packet.
        const size_t n = std::min<size_t>(m_packets.front().length - m_frontDone, length - matched);
        const uint8_t *sent = m_sent.data() + m_sentHead;
        const size_t same = SameBytes(sent, data + matched, n);
        // Wrong near a packet start: the streams may have come apart.
        if (same < n && m_frontDone == 0 && same < kChanceBytes)
            break;
        // May finish the front packet and change m_frontDone, so the loop looks both up afresh on
        // each turn.
        Verify(same, false);
        matched += same;
        if (same < n)
            break;
    }
    return matched;
}

void LoopbackCheck::EndSending()
{
    std::lock_guard lock(m_lock);
    if (m_sendingEnded)
        return;
    m_sendingEnded = m_report.sendingEnded = true;
    // Decisions that waited for more sent bytes can now be made: a tail shorter than kLineUpBytes
    // is accepted once nothing can follow it.
    Process();
}

// Closes the books at a break in the stream: what is still pending on the sent side counts as
// lost, what is pending on the received side as foreign. Returns the number of lost bytes.
uint64_t LoopbackCheck::Gap()
{
    std::lock_guard lock(m_lock);
    // Matches what can be matched first, so that it is not counted as lost.
    Process();
    const uint64_t lost = PendingSent();
    const uint64_t packetsLostBefore = m_report.packetsLost;
    if (m_frontDone > 0) {
        // The part of the front packet not back yet.
        const Packet &front = m_packets.front();
        // A packet that came back in part adds its missing bytes but is not counted as a lost
        // packet. It has to be gone before DropSentPackets, which expects to begin at a packet
        // start.
        m_report.bytesLost += front.length - m_frontDone;
        m_sentHead += front.length - m_frontDone;
        m_sentOffset += front.length - m_frontDone;
        m_packets.pop_front();
        m_frontDone = 0;
        m_frontClean = true;
    }
    // The packets go to the passed ones, so a random one that still turns up can be counted as
    // late.
    DropSentPackets(m_packets.size(), true);
    if (PendingReceived() > 0) {
        m_report.bytesForeign += PendingReceived();
        ++m_report.foreignStretches;
        SkipReceived(PendingReceived());
    }
    ClearIndex();
    // In Realigning, unlike Unlined, received bytes that fit nowhere count as foreign and not as
    // skipped.
    m_state = State::Realigning;
    m_report.lined = false;
    m_stretchOpen = false;
    ++m_report.gaps;
    // These bytes are in bytesLost as well; the figure is a share of it, not an addition.
    m_report.bytesLostAtGaps += lost;
    m_report.packetsLostAtGaps += m_report.packetsLost - packetsLostBefore;
    return lost;
}

bool LoopbackCheck::AllBack() const
{
    std::lock_guard lock(m_lock);
    // Bytes passed over as lost are no longer pending, so true does not mean that each byte came
    // back.
    return m_sendingEnded && PendingSent() == 0;
}

void LoopbackCheck::Clear()
{
    std::lock_guard lock(m_lock);
    // m_lastTicket is left out on purpose of this reset's effect: tickets go on rising, so one
    // from before the clearing can't match a packet queued after it.
    m_sent.clear();
    m_sentHead = 0;
    m_packets.clear();
    m_frontDone = 0;
    m_frontClean = true;
    m_received.clear();
    m_receivedHead = 0;
    m_sentOffset = m_receivedOffset = 0;
    m_lastVerifiedCount = 0;
    m_recent.clear();
    m_passed.clear();
    m_report = {};
    m_state = State::Unlined;
    m_stretchOpen = false;
    m_sendingEnded = false;
    ClearIndex();
}

LoopbackReport LoopbackCheck::Report() const
{
    std::lock_guard lock(m_lock);
    LoopbackReport report = m_report;
    report.pendingSent = PendingSent();
    report.pendingReceived = PendingReceived();
    report.memoryLimit = m_memoryLimit;
    return report;
}

// Works through both queues until one runs out or more bytes are needed to decide. Each turn lines
// the streams up if they are not, then compares up to the end of the front packet or of the
// received bytes.
void LoopbackCheck::Process()
{
    for (;;) {
        if (m_state != State::Lined && !LineUp())
            return;
        if (m_packets.empty() || PendingReceived() == 0)
            return;
        const Packet &front = m_packets.front();
        const bool atStart = m_frontDone == 0;
        const size_t n = std::min<size_t>(front.length - m_frontDone, PendingReceived());
        const uint8_t *sent = m_sent.data() + m_sentHead;
        const size_t same = SameBytes(sent, m_received.data() + m_receivedHead, n);
        // Wrong near a packet start: a few bytes came wrong, or the streams
        // came apart (a first byte or so may agree by chance).
        if (same < n && atStart && same < kChanceBytes) {
            // Differences further into a packet are taken as wrong bytes; near its start another
            // packet may have come instead, which needs a closer look.
            const Resync resync = ResyncAtPacket();
            // Nothing has been consumed, so the next call meets the same bytes again with more
            // behind them.
            if (resync == Resync::Waiting)
                return;
            if (resync == Resync::Done)
                continue;
            if (resync == Resync::Lost) {
                // The next turn goes to LineUp, which searches the received bytes for a packet
                // start.
                m_state = State::Realigning;
                m_report.lined = false;
                continue;
            }
        }
        Verify(same);
        if (same == n)
            continue;
        // Steps over one byte on both sides. As m_frontDone is then above 0, or the packet is
        // finished, the rest of this packet is compared byte for byte without another resync.
        Mismatch();
    }
}

// Tries each received position in turn until one matches a packet start or might with more bytes.
// True means that both streams now stand at the same place.
bool LoopbackCheck::LineUp()
{
    if (m_state == State::Unlined && PendingSent() == 0) {
        m_report.bytesSkipped += PendingReceived();
        SkipReceived(PendingReceived());
        return false;
    }
    IndexPackets();
    const uint8_t *received = m_received.data() + m_receivedHead;
    const size_t available = PendingReceived();
    size_t at = 0;
    size_t packet = 0;
    Place place = Place::NoStart;
    for (; at < available; ++at) {
        place = PlaceAt(received + at, available - at, packet);
        if (place != Place::NoStart)
            break;
    }
    // The bytes before `at` can't begin a packet whatever follows, so they are dropped even when
    // the position itself has to wait.
    if (at > 0) {
        if (m_state == State::Unlined) {
            m_report.bytesSkipped += at;
        } else {
            m_report.bytesForeign += at;
            // An open stretch goes on across calls: foreign bytes arriving in three reads of 64
            // count as one stretch of 192 bytes.
            if (!m_stretchOpen)
                ++m_report.foreignStretches;
            m_stretchOpen = true;
        }
        SkipReceived(at);
    }
    if (place != Place::Found)
        return false;
    m_stretchOpen = false;
    // Packets ahead of the one found did not come back in their turn and count as lost.
    DropSentPackets(packet, true);
    ClearIndex();
    m_state = State::Lined;
    m_report.lined = m_report.linedOnce = true;
    return true;
}

// Whether the received bytes from here on begin with the sent stream from a
// packet start (the earliest one if more do), may yet do, or cannot.
LoopbackCheck::Place LoopbackCheck::PlaceAt(const uint8_t *received, size_t available, size_t &packet)
{
    const uint64_t end = SentEnd();
    // A cheap test that spares the hash lookup at most positions of unrelated data. A single byte
    // can't rule anything out.
    const bool keyMayStart = available < 2 || IndexHoldsFirstTwo(received);
    if (available >= kLineUpBytes && keyMayStart) {
        Key key;
        std::memcpy(&key, received, sizeof key);
        const auto found = m_index.find(key);
        if (found != m_index.end()) {
            packet = PacketAt(found->second);
            return Place::Found;
        }
    }
    // Packets too near the end of the sent stream for a whole key.
    size_t i = m_packets.size();
    // Walks back to the first packet that starts fewer than kLineUpBytes before the end. For
    // packets of 512, 8 and 4 bytes that is the second, with 12 bytes to the end.
    while (i > 0 && end - m_packets[i - 1].offset < kLineUpBytes)
        --i;
    for (; i < m_packets.size(); ++i) {
        const size_t rest = end - m_packets[i].offset;
        const size_t n = std::min(rest, available);
        if (std::memcmp(SentAt(m_packets[i].offset), received, n) != 0)
            continue;
        // A short match is accepted only if it reaches the end of a stream that has ended;
        // otherwise more bytes could still contradict it.
        if (n == rest && m_sendingEnded) {
            packet = i;
            return Place::Found;
        }
        return Place::Waiting;
    }
    // Fewer bytes than a key: one may match once they come.
    return available < kLineUpBytes && !m_index.empty() && keyMayStart ? Place::Waiting : Place::NoStart;
}

// One bit for each possible pair of first bytes. The bytes 12 34 make 0x1234 = 4660, which is bit
// 52 of word 72. A clear bit rules out every indexed packet; a set one only says that some packet
// begins so.
bool LoopbackCheck::IndexHoldsFirstTwo(const uint8_t *bytes) const
{
    const unsigned firstTwo = bytes[0] << 8 | bytes[1];
    return m_indexFirstTwo[firstTwo >> 6] >> (firstTwo & 63) & 1;
}

void LoopbackCheck::IndexPackets()
{
    if (m_indexFirstTwo.empty())
        m_indexFirstTwo.assign((size_t{1} << 16) / 64, 0);
    const uint64_t end = SentEnd();
    const size_t count = std::min(m_packets.size(), kLineUpPackets);
    // Goes on where the last call stopped, so repeated searches add just the packets that are new.
    for (; m_indexedPackets < count; ++m_indexedPackets) {
        const uint64_t offset = m_packets[m_indexedPackets].offset;
        // Offsets ascend, so the packets after this one are shorter of a whole key still. They are
        // indexed later, once more has been sent.
        if (end - offset < kLineUpBytes)
            break;
        const uint8_t *bytes = SentAt(offset);
        Key key;
        std::memcpy(&key, bytes, sizeof key);
        // emplace keeps an existing entry, so of packets with equal beginnings the earliest is
        // found.
        m_index.emplace(key, offset);
        const unsigned firstTwo = bytes[0] << 8 | bytes[1];
        m_indexFirstTwo[firstTwo >> 6] |= uint64_t{1} << (firstTwo & 63);
    }
}

// Needed whenever packets leave or shrink while indexed: m_indexedPackets counts from the front of
// the queue, and the keys point into its bytes. The early return saves refilling the bit table
// when it is clean already.
void LoopbackCheck::ClearIndex()
{
    if (m_indexedPackets == 0)
        return;
    m_index.clear();
    m_indexedPackets = 0;
    std::fill(m_indexFirstTwo.begin(), m_indexFirstTwo.end(), 0);
}

size_t LoopbackCheck::PacketAt(uint64_t offset) const
{
    // The index stores stream offsets because positions in the queue shift; offsets ascend, which
    // allows a binary search.
    const auto found = std::lower_bound(m_packets.begin(), m_packets.end(), offset,
                                        [](const Packet &packet, uint64_t at) { return packet.offset < at; });
    return static_cast<size_t>(found - m_packets.begin());
}

void LoopbackCheck::SkipReceived(size_t count)
{
    // Only moves the head; Compact frees the memory later. The offset keeps the place in the whole
    // stream.
    m_receivedHead += count;
    m_receivedOffset += count;
}

LoopbackCheck::Match LoopbackCheck::MatchReceived(const uint8_t *bytes, size_t length) const
{
    // Prefix means that the bytes at hand agree but the packet is not all there yet.
    const size_t have = std::min(length, PendingReceived());
    if (std::memcmp(bytes, m_received.data() + m_receivedHead, have) != 0)
        return Match::None;
    return have == length ? Match::Whole : Match::Prefix;
}

// The received stream does not go on with the packet due. For a random
// packet it may hold a later one (those between were lost, or come later),
// one passed over before (late) or one received already (a duplicate). Else
// when most of the next bytes agree, a few came wrong (Corrupted); failing
// that the streams line up again (Lost). Waiting: too few bytes yet to tell.
LoopbackCheck::Resync LoopbackCheck::ResyncAtPacket()
{
    const size_t n = std::min({kLineUpBytes, PendingSent(), PendingReceived()});
    // Fewer bytes than kLineUpBytes are enough only when they are the last of a stream that has
    // ended.
    if (n < kLineUpBytes && !(m_sendingEnded && n == PendingSent()))
        return Resync::Waiting;
    // A later random packet: those before it were lost, or come later.
    const bool random = m_packets.front().random;
    // The limit bounds the search and also keeps the number of packets dropped below what m_passed
    // can hold.
    for (size_t i = 1; random && i < m_packets.size() && i < kKeptPackets; ++i) {
        if (!m_packets[i].random)
            continue;
        Match match = MatchReceived(SentAt(m_packets[i].offset), m_packets[i].length);
        const size_t length = m_packets[i].length;
        if (match == Match::Whole && length < kLineUpBytes) {
            // Short: what follows must go on with the next packet or with
            // one passed over (then the next one).
            const uint64_t next = i + 1 < m_packets.size() ? m_packets[i + 1].offset : SentEnd();
            // If B comes while A is due in A B C, the bytes after it should be C (A lost) or A
            // (the two swapped). std::max picks between the answers by the numeric order of Match,
            // so that order matters.
            match = std::max(GoesOn(length, next), GoesOn(length, m_sentOffset));
            // Packets between the front and this one may follow it as well, so each is tried
            // whole, then together with the packet after `i` if the two are still too short.
            for (size_t j = 0; j < i && match == Match::None; ++j) {
                const size_t passed = m_packets[j].length;
                if (length + passed >= PendingReceived())
                    match = Match::Prefix;
                else if (std::memcmp(SentAt(m_packets[j].offset), m_received.data() + m_receivedHead + length,
                                     passed) == 0)
                    match = length + passed >= kLineUpBytes ? Match::Whole : GoesOn(length + passed, next);
            }
        }
        if (match == Match::Prefix)
            return Resync::Waiting;
        if (match == Match::Whole) {
            DropSentPackets(i, true);
            return Resync::Done;
        }
    }
    // Passed packets come first, so a late packet is not mistaken for a repeat of an equal one
    // received before.
    for (std::deque<Kept> *ring : {&m_passed, &m_recent}) {
        if (!random)
            break;
        for (auto kept = ring->rbegin(); kept != ring->rend(); ++kept) {
            Match match = MatchReceived(kept->bytes, kept->length);
            if (match == Match::Whole && kept->length < kLineUpBytes)
                match = GoesOn(kept->length, m_sentOffset);
            if (match == Match::Prefix)
                return Resync::Waiting;
            if (match == Match::Whole) {
                // Only the received side moves on; the packet that was due is still due.
                SkipReceived(kept->length);
                if (ring == &m_passed) {
                    // Takes back the loss booked when the packet was passed over. With B before A,
                    // packetsLost goes to 1 and returns to 0 when A comes, leaving one packet out
                    // of order.
                    --m_report.packetsLost;
                    m_report.bytesLost -= kept->length;
                    ++m_report.packetsOutOfOrder;
                    // Gives the forward iterator to the element the reverse one stands on. The
                    // erase invalidates the loop's iterators, so the function returns right after
                    // it.
                    ring->erase(std::next(kept).base());
                } else {
                    ++m_report.packetsDuplicated;
                }
                return Resync::Done;
            }
        }
    }
    const uint8_t *sent = m_sent.data() + m_sentHead;
    const uint8_t *received = m_received.data() + m_receivedHead;
    size_t equal = 0;
    for (size_t i = 0; i < n; ++i)
        equal += sent[i] == received[i];
    // At least half must agree: of 16 bytes, 8 equal ones mean Corrupted and 7 mean Lost. A single
    // differing byte is no evidence and counts as Lost.
    if (n > 1 && 2 * equal >= n)
        return Resync::Corrupted;
    return Resync::Lost;
}

// Whether the received bytes from `skip` on go on with the sent stream from
// `offset` far enough to make kLineUpBytes with the skipped ones.
LoopbackCheck::Match LoopbackCheck::GoesOn(size_t skip, uint64_t offset) const
{
    // `skip` has to be below kLineUpBytes or this wraps around; the callers check that first.
    const size_t want = kLineUpBytes - skip;
    const size_t sent = static_cast<size_t>(std::min<uint64_t>(want, SentEnd() - offset));
    const size_t received = PendingReceived() - std::min(skip, PendingReceived());
    const size_t n = std::min(sent, received);
    if (std::memcmp(SentAt(offset), m_received.data() + m_receivedHead + skip, n) != 0)
        return Match::None;
    // With 6 bytes skipped, 10 more are wanted. If the sent stream has ended with 4 left, those 4
    // are enough.
    if (n == want || (n == sent && m_sendingEnded))
        return Match::Whole;
    return Match::Prefix;  // more may come on either side
}

// Moves both streams past `count` equal bytes, which must not reach beyond the front packet.
// `keptReceived` is false for bytes compared straight from a read.
void LoopbackCheck::Verify(size_t count, bool keptReceived)
{
    if (count == 0)
        return;
    // The last few matched bytes, for the context of a mismatch.
    const uint8_t *sent = m_sent.data() + m_sentHead;
    constexpr size_t kKeep = LoopbackMismatch::kBefore;
    // Joins the earlier tail and the new one, then keeps the last kKeep bytes, so context builds
    // up even when matches come a few bytes at a time.
    uint8_t last[2 * kKeep];
    std::memcpy(last, m_lastVerified, m_lastVerifiedCount);
    const size_t take = std::min(count, kKeep);
    std::memcpy(last + m_lastVerifiedCount, sent + count - take, take);
    const size_t total = m_lastVerifiedCount + take;
    m_lastVerifiedCount = std::min(total, kKeep);
    std::memcpy(m_lastVerified, last + total - m_lastVerifiedCount, m_lastVerifiedCount);

    m_sentHead += count;
    m_sentOffset += count;
    // Bytes that were never put into m_received must not move its head, just the stream offset.
    if (keptReceived)
        SkipReceived(count);
    else
        m_receivedOffset += count;
    m_report.bytesVerified += count;
    m_frontDone += static_cast<uint32_t>(count);
    if (m_frontDone == m_packets.front().length)
        FinishFront();
}

void LoopbackCheck::Mismatch()
{
    // Only the first mismatch is recorded with its surroundings; later ones are counted.
    if (!m_report.hasMismatch) {
        m_report.hasMismatch = true;
        LoopbackMismatch &m = m_report.firstMismatch;
        m.sentOffset = m_sentOffset;
        m.receivedOffset = m_receivedOffset;
        m.before = m_lastVerifiedCount;
        // The bytes before the mismatch were equal on both sides, so one copy serves for both.
        std::memcpy(m.expected.data(), m_lastVerified, m.before);
        std::memcpy(m.received.data(), m_lastVerified, m.before);
        const size_t expected = std::min(PendingSent(), LoopbackMismatch::kFrom);
        std::memcpy(m.expected.data() + m.before, m_sent.data() + m_sentHead, expected);
        m.expectedCount = m.before + expected;
        const size_t received = std::min(PendingReceived(), LoopbackMismatch::kFrom);
        std::memcpy(m.received.data() + m.before, m_received.data() + m_receivedHead, received);
        m.receivedCount = m.before + received;
    }
    ++m_report.bytesMismatched;
    m_lastVerifiedCount = 0;
    ++m_sentHead;
    ++m_sentOffset;
    SkipReceived(1);
    // One wrong byte keeps the packet out of packetsVerified.
    m_frontClean = false;
    if (++m_frontDone == m_packets.front().length)
        FinishFront();
}

void LoopbackCheck::FinishFront()
{
    const Packet &front = m_packets.front();
    if (front.random && m_frontClean) {
        ++m_report.packetsVerified;
        Keep(m_recent, m_sent.data() + m_sentHead - front.length, front.length);
    }
    m_packets.pop_front();
    // The next packet starts with nothing compared and no wrong byte.
    m_frontDone = 0;
    m_frontClean = true;
}

// Called at the start of the first packet only (nothing of it compared):
// the packets before the one the streams line up with again.
void LoopbackCheck::DropSentPackets(size_t count, bool keepAsPassed)
{
    for (size_t i = 0; i < count; ++i) {
        const Packet &packet = m_packets.front();
        // Packets that are not random add to the lost bytes but not to the lost packets, as they
        // can't be told apart reliably by content.
        if (keepAsPassed && packet.random) {
            Keep(m_passed, m_sent.data() + m_sentHead, packet.length);
            ++m_report.packetsLost;
        }
        m_report.bytesLost += packet.length;
        m_sentHead += packet.length;
        m_sentOffset += packet.length;
        m_packets.pop_front();
    }
    // The matched bytes kept as context no longer lie directly before the next ones.
    m_lastVerifiedCount = 0;
}

void LoopbackCheck::Keep(std::deque<Kept> &ring, const uint8_t *bytes, size_t length)
{
    // A full ring gives up its oldest packet.
    if (ring.size() == kKeptPackets)
        ring.pop_front();
    Kept &kept = ring.emplace_back();
    // Sent marks a packet random only if it fits Kept::bytes, so the copy below stays within the
    // array.
    kept.length = static_cast<uint8_t>(length);
    std::memcpy(kept.bytes, bytes, length);
}

void LoopbackCheck::CheckBound()
{
    // Packet entries are counted too, so a great many tiny packets also reach the limit.
    const size_t used = PendingSent() + PendingReceived() + m_packets.size() * sizeof(Packet);
    if (used <= m_memoryLimit)
        return;
    ++m_report.overflows;
    // Both sides are thrown away together, since one without the other could not be compared.
    // These bytes count as discarded, not as lost.
    m_report.bytesDiscarded += PendingSent() + PendingReceived();
    m_sentOffset += PendingSent();
    SkipReceived(PendingReceived());
    m_sentHead = m_sent.size();
    m_packets.clear();
    m_frontDone = 0;
    m_frontClean = true;
    m_lastVerifiedCount = 0;
    m_recent.clear();
    m_passed.clear();
    m_report.lined = false;
    // Starts over as at the beginning: echoes of the discarded bytes are skipped and not reported
    // as foreign.
    m_state = State::Unlined;
    m_stretchOpen = false;
    ClearIndex();
}

void LoopbackCheck::Compact()
{
    auto compact = [](std::vector<uint8_t> &buffer, size_t &head) {
        // With nothing pending the buffer is emptied without moving a byte.
        if (head == buffer.size()) {
            buffer.clear();
            head = 0;
        } else if (head >= kCompactBytes && head >= buffer.size() / 2) {
            // At least half of the buffer is matched here, so no more bytes are moved than are
            // removed.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    };
    compact(m_sent, m_sentHead);
    compact(m_received, m_receivedHead);
}

namespace {

// Marks the byte at index `at`: with `at` 2, four bytes read "AA BB [CC] DD". If the bytes end
// before that index, a bracketed word stands in the place of the missing one.
std::string BytesText(const std::array<uint8_t, LoopbackMismatch::kBefore + LoopbackMismatch::kFrom> &bytes,
                      size_t count, size_t at)
{
    std::string text;
    char hex[8];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, i == at ? "[%02X]" : "%02X", bytes[i]);
        if (!text.empty())
            text += ' ';
        text += hex;
    }
    if (count <= at)
        text += text.empty() ? "[无]" : " [无]";
    return text;
}

// Passes four values whatever the format uses; printf ignores surplus arguments. Each placeholder
// must be %llu.
std::string Line(const char *format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0,
                 unsigned long long d = 0)
{
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    return line;
}

}  // namespace

std::string LoopbackText(const LoopbackReport &r)
{
    std::string text;
    // Before the first lining up the text tells whether data to send or its echo is awaited; after
    // it, only a loss of alignment is mentioned.
    if (!r.linedOnce)
        text += r.bytesSent == 0 ? "等待下传数据开始比对\n" : "等待收到与下传数据对齐的数据\n";
    else if (!r.lined)
        text += "上传数据已与下传数据错开，等待重新对齐\n";
    text += Line("已比对一致 %llu 字节，不一致 %llu 字节\n", r.bytesVerified, r.bytesMismatched);
    if (r.hasMismatch) {
        const LoopbackMismatch &m = r.firstMismatch;
        text += Line("首个不一致：下传流偏移 %llu（上传流偏移 %llu）\n", m.sentOffset, m.receivedOffset);
        text += "  期望 " + BytesText(m.expected, m.expectedCount, m.before) + "\n";
        text += "  收到 " + BytesText(m.received, m.receivedCount, m.before) + "\n";
    } else if (r.bytesVerified > 0) {
        text += "未发现不一致\n";
    }
    if (r.bytesForeign > 0)
        text += Line("混入不属于下传数据的上传数据 %llu 段，共 %llu 字节\n", r.foreignStretches, r.bytesForeign);
    if (r.bytesLost > 0)
        text += Line("下传数据 %llu 字节没有回来（对齐时越过）\n", r.bytesLost);
    // The packet line appears once a random packet has been counted in one of the four ways.
    if (r.packetsVerified + r.packetsLost + r.packetsDuplicated + r.packetsOutOfOrder > 0)
        text += Line("随机包：一致 %llu，丢失 %llu，重复 %llu，乱序 %llu\n", r.packetsVerified, r.packetsLost,
                     r.packetsDuplicated, r.packetsOutOfOrder);
    text += Line("待比对：下传 %llu 字节，上传 %llu 字节\n", r.pendingSent, r.pendingReceived);
    // The same count reads differently: skipped before alignment if the streams ever lined up,
    // otherwise data that could not be aligned at all.
    if (r.bytesSkipped > 0)
        text += Line(r.linedOnce ? "对齐前跳过上传 %llu 字节\n" : "上传 %llu 字节未能与下传数据对齐\n", r.bytesSkipped);
    // The shift by 20 turns bytes into MiB: 67108864 gives 64.
    if (r.overflows > 0)
        text += Line("待比对数据超过 %llu MiB 上限 %llu 次，已丢弃 %llu 字节并重新对齐\n", r.memoryLimit >> 20,
                     r.overflows, r.bytesDiscarded);
    return text;
}
