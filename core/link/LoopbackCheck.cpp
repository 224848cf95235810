#include "LoopbackCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Bytes of the sent stream looked for to line the received one up with it.
constexpr size_t kLineUpBytes = 16;
// Unmatched bytes are moved to the front of their buffer once this many
// matched ones lie before them.
constexpr size_t kCompactBytes = size_t{64} << 10;

}  // namespace

LoopbackCheck::LoopbackCheck(size_t memoryLimit) : m_memoryLimit(memoryLimit) {}

uint64_t LoopbackCheck::Sent(const void *bytes, size_t length, bool random)
{
    std::lock_guard lock(m_lock);
    const uint64_t ticket = ++m_lastTicket;
    if (length == 0)
        return ticket;
    const auto *data = static_cast<const uint8_t *>(bytes);
    m_sent.insert(m_sent.end(), data, data + length);
    m_packets.push_back({ticket, static_cast<uint32_t>(length), random && length <= sizeof Kept::bytes});
    m_report.bytesSent += length;
    Process();
    CheckBound();
    Compact();
    return ticket;
}

void LoopbackCheck::Unsent(uint64_t ticket, size_t count)
{
    std::lock_guard lock(m_lock);
    if (m_packets.empty() || m_packets.back().ticket != ticket)
        return;
    Packet &last = m_packets.back();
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
    // Nothing sent to line up with (no download, or not since the start):
    // skipped at once, without keeping it.
    if (!m_report.lined && PendingSent() == 0) {
        m_report.bytesSkipped += length;
        m_receivedOffset += length;
        return;
    }
    const auto *data = static_cast<const uint8_t *>(bytes);
    // What matches straight away is never kept (the usual case: the packet
    // was handed before its echo came).
    if (m_report.lined && PendingReceived() == 0) {
        const size_t matched = MatchDirectly(data, length);
        data += matched;
        length -= matched;
    }
    if (length > 0) {
        m_received.insert(m_received.end(), data, data + length);
        Process();
        CheckBound();
    }
    Compact();
}

size_t LoopbackCheck::MatchDirectly(const uint8_t *data, size_t length)
{
    size_t matched = 0;
    while (matched < length && !m_packets.empty()) {
        const size_t n = std::min<size_t>(m_packets.front().length - m_frontDone, length - matched);
        const uint8_t *sent = m_sent.data() + m_sentHead;
        const size_t same = std::mismatch(sent, sent + n, data + matched).first - sent;
        Verify(same, false);
        matched += same;
        if (same < n)
            break;
    }
    return matched;
}

void LoopbackCheck::Clear()
{
    std::lock_guard lock(m_lock);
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

void LoopbackCheck::Process()
{
    for (;;) {
        if (!m_report.lined && !LineUp())
            return;
        if (m_packets.empty() || PendingReceived() == 0)
            return;
        const Packet &front = m_packets.front();
        const bool atRandomStart = front.random && m_frontDone == 0;
        const size_t n = std::min<size_t>(front.length - m_frontDone, PendingReceived());
        const uint8_t *sent = m_sent.data() + m_sentHead;
        const size_t same = std::mismatch(sent, sent + n, m_received.data() + m_receivedHead).first - sent;
        Verify(same);
        if (same == n)
            continue;
        if (atRandomStart && same == 0) {
            const Resync resync = ResyncAtPacket();
            if (resync == Resync::Waiting)
                return;
            if (resync == Resync::Done)
                continue;
        }
        Mismatch();
    }
}

bool LoopbackCheck::LineUp()
{
    if (PendingSent() == 0) {
        m_report.bytesSkipped += PendingReceived();
        SkipReceived(PendingReceived());
        return false;
    }
    const uint8_t *sent = m_sent.data() + m_sentHead;
    const size_t want = std::min(PendingSent(), kLineUpBytes);
    const uint8_t *received = m_received.data() + m_receivedHead;
    const uint8_t *end = received + PendingReceived();
    const uint8_t *found = std::search(received, end, sent, sent + want);
    // Not found: keep the tail that may still begin a match.
    const size_t skip = found != end ? found - received : PendingReceived() - std::min(PendingReceived(), want - 1);
    m_report.bytesSkipped += skip;
    SkipReceived(skip);
    m_report.lined = found != end;
    return m_report.lined;
}

void LoopbackCheck::SkipReceived(size_t count)
{
    m_receivedHead += count;
    m_receivedOffset += count;
}

LoopbackCheck::Match LoopbackCheck::MatchReceived(const uint8_t *bytes, size_t length) const
{
    const size_t have = std::min(length, PendingReceived());
    if (std::memcmp(bytes, m_received.data() + m_receivedHead, have) != 0)
        return Match::None;
    return have == length ? Match::Whole : Match::Prefix;
}

// The received stream does not go on with the random packet due. What it
// holds instead, in this order: a later packet (those between were lost), a
// packet passed over before (late), one received already (a duplicate).
// Waiting: a candidate matches as far as bytes were received.
LoopbackCheck::Resync LoopbackCheck::ResyncAtPacket()
{
    size_t offset = m_packets.front().length;
    for (size_t i = 1; i < m_packets.size() && i < kKeptPackets; offset += m_packets[i++].length) {
        if (!m_packets[i].random)
            continue;
        const Match match = MatchReceived(m_sent.data() + m_sentHead + offset, m_packets[i].length);
        if (match == Match::Prefix)
            return Resync::Waiting;
        if (match == Match::Whole) {
            DropSentPackets(i, true);
            return Resync::Done;
        }
    }
    for (std::deque<Kept> *ring : {&m_passed, &m_recent}) {
        for (auto kept = ring->rbegin(); kept != ring->rend(); ++kept) {
            const Match match = MatchReceived(kept->bytes, kept->length);
            if (match == Match::Prefix)
                return Resync::Waiting;
            if (match == Match::Whole) {
                SkipReceived(kept->length);
                if (ring == &m_passed) {
                    --m_report.packetsLost;
                    ++m_report.packetsOutOfOrder;
                    ring->erase(std::next(kept).base());
                } else {
                    ++m_report.packetsDuplicated;
                }
                return Resync::Done;
            }
        }
    }
    return Resync::NoMatch;
}

void LoopbackCheck::Verify(size_t count, bool keptReceived)
{
    if (count == 0)
        return;
    // The last few matched bytes, for the context of a mismatch.
    const uint8_t *sent = m_sent.data() + m_sentHead;
    constexpr size_t kKeep = LoopbackMismatch::kBefore;
    uint8_t last[2 * kKeep];
    std::memcpy(last, m_lastVerified, m_lastVerifiedCount);
    const size_t take = std::min(count, kKeep);
    std::memcpy(last + m_lastVerifiedCount, sent + count - take, take);
    const size_t total = m_lastVerifiedCount + take;
    m_lastVerifiedCount = std::min(total, kKeep);
    std::memcpy(m_lastVerified, last + total - m_lastVerifiedCount, m_lastVerifiedCount);

    m_sentHead += count;
    m_sentOffset += count;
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
    if (!m_report.hasMismatch) {
        m_report.hasMismatch = true;
        LoopbackMismatch &m = m_report.firstMismatch;
        m.sentOffset = m_sentOffset;
        m.receivedOffset = m_receivedOffset;
        m.before = m_lastVerifiedCount;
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
    m_frontDone = 0;
    m_frontClean = true;
}

// Called at the start of the first packet only (nothing of it compared).
void LoopbackCheck::DropSentPackets(size_t count, bool keepAsPassed)
{
    for (size_t i = 0; i < count; ++i) {
        const Packet &packet = m_packets.front();
        if (keepAsPassed && packet.random) {
            Keep(m_passed, m_sent.data() + m_sentHead, packet.length);
            ++m_report.packetsLost;
        }
        m_sentHead += packet.length;
        m_sentOffset += packet.length;
        m_packets.pop_front();
    }
    m_lastVerifiedCount = 0;
}

void LoopbackCheck::Keep(std::deque<Kept> &ring, const uint8_t *bytes, size_t length)
{
    if (ring.size() == kKeptPackets)
        ring.pop_front();
    Kept &kept = ring.emplace_back();
    kept.length = static_cast<uint8_t>(length);
    std::memcpy(kept.bytes, bytes, length);
}

void LoopbackCheck::CheckBound()
{
    const size_t used = PendingSent() + PendingReceived() + m_packets.size() * sizeof(Packet);
    if (used <= m_memoryLimit)
        return;
    ++m_report.overflows;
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
}

void LoopbackCheck::Compact()
{
    auto compact = [](std::vector<uint8_t> &buffer, size_t &head) {
        if (head == buffer.size()) {
            buffer.clear();
            head = 0;
        } else if (head >= kCompactBytes && head >= buffer.size() / 2) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    };
    compact(m_sent, m_sentHead);
    compact(m_received, m_receivedHead);
}

namespace {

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
    if (!r.lined && r.bytesVerified == 0 && !r.hasMismatch)
        text += r.bytesSent == 0 ? "等待下传数据开始比对\n" : "等待收到与下传数据对齐的数据\n";
    text += Line("已比对一致 %llu 字节，不一致 %llu 字节\n", r.bytesVerified, r.bytesMismatched);
    if (r.hasMismatch) {
        const LoopbackMismatch &m = r.firstMismatch;
        text += Line("首个不一致：下传流偏移 %llu（上传流偏移 %llu）\n", m.sentOffset, m.receivedOffset);
        text += "  期望 " + BytesText(m.expected, m.expectedCount, m.before) + "\n";
        text += "  收到 " + BytesText(m.received, m.receivedCount, m.before) + "\n";
    } else {
        text += "未发现不一致\n";
    }
    if (r.packetsVerified + r.packetsLost + r.packetsDuplicated + r.packetsOutOfOrder > 0)
        text += Line("随机包：一致 %llu，丢失 %llu，重复 %llu，乱序 %llu\n", r.packetsVerified, r.packetsLost,
                     r.packetsDuplicated, r.packetsOutOfOrder);
    text += Line("待比对：下传 %llu 字节，上传 %llu 字节\n", r.pendingSent, r.pendingReceived);
    if (r.bytesSkipped > 0)
        text += Line("对齐前跳过上传 %llu 字节\n", r.bytesSkipped);
    if (r.overflows > 0)
        text += Line("待比对数据超过 %llu MiB 上限 %llu 次，已丢弃 %llu 字节并重新对齐\n", r.memoryLimit >> 20,
                     r.overflows, r.bytesDiscarded);
    return text;
}
