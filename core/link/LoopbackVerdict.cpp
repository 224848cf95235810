/*
 * Turns the counters of a loopback report into pass or fail and one line of text. Runs with
 * nothing to compare return at once with a message of their own. Otherwise each kind of fault adds
 * a phrase, and one phrase is enough to fail. Only an empty list passes, and the text then also
 * names bytes still in flight and gaps.
 */
#include "LoopbackVerdict.h"

#include <cstdio>
#include <vector>

namespace {

// Every conversion in the format must be %llu, as all arguments are unsigned long long; those the
// format does not use are ignored. Text beyond 255 bytes is cut.
std::string Format(const char *format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

LoopbackVerdict JudgeLoopback(const LoopbackReport &r, bool interrupted, bool lossJudgedApart)
{
    if (r.bytesSent == 0)
        return {false, "没有下传数据，未核对"};
    if (r.bytesReceived == 0)
        return {false, Format("没有收到回环数据（下传 %llu 字节未收回）", r.bytesSent)};
    if (!r.linedOnce)
        return {false, Format("收到的 %llu 字节与下传数据始终对不上（下传 %llu 字节未收回）", r.bytesReceived,
                              r.pendingSent)};
    std::vector<std::string> faults;
    if (r.overflows > 0)
        faults.push_back(Format("待比对数据超过上限 %llu 次，丢弃 %llu 字节未核对", r.overflows, r.bytesDiscarded));
    if (r.hasMismatch)
        faults.push_back(Format("首个不一致在下传流偏移 %llu（上传流偏移 %llu），共 %llu 字节不一致",
                                r.firstMismatch.sentOffset, r.firstMismatch.receivedOffset, r.bytesMismatched));
    if (r.bytesForeign > 0)
        faults.push_back(Format("混入不属于下传数据的上传数据 %llu 段，共 %llu 字节", r.foreignStretches,
                                r.bytesForeign));
    // What was on its way when the device went is no fault of the link.
    const uint64_t packetsLost = r.packetsLost - r.packetsLostAtGaps;
    const uint64_t bytesLost = r.bytesLost - r.bytesLostAtGaps;
    // Bytes are named only when no random packet was lost, so one loss is not listed twice.
    if (packetsLost > 0 && !lossJudgedApart)
        faults.push_back(Format("丢失随机包 %llu 个", packetsLost));
    else if (bytesLost > 0 && !lossJudgedApart)
        faults.push_back(Format("下传数据 %llu 字节没有回来", bytesLost));
    if (r.packetsDuplicated > 0)
        faults.push_back(Format("重复随机包 %llu 个", r.packetsDuplicated));
    if (r.packetsOutOfOrder > 0)
        faults.push_back(Format("乱序随机包 %llu 个", r.packetsOutOfOrder));
    if (r.pendingReceived > 0)
        faults.push_back(Format("多收到 %llu 字节，无法与下传数据比对", r.pendingReceived));
    // Cut short by a signal: what was in flight then may be on its way, no more.
    const bool onItsWay = interrupted && r.lined && r.pendingSent <= r.inFlightPeak;
    // With an in-flight peak of 512, 300 pending bytes after an interruption are forgiven and 600
    // are a fault. Without an interruption, or with the streams no longer lined up, a single
    // pending byte is a fault.
    if (r.pendingSent > 0 && !onItsWay)
        faults.push_back(Format("下传 %llu 字节未收回", r.pendingSent));
    // Having lined up once does not prove that anything matched; without this, such a run would
    // pass with zero bytes verified.
    if (r.bytesVerified == 0 && faults.empty())
        faults.push_back("没有比对一致的数据");
    if (!faults.empty()) {
        std::string text = faults.front();
        for (size_t i = 1; i < faults.size(); ++i)
            text += "；" + faults[i];
        return {false, text};
    }
    std::string gaps;
    if (r.gaps > 0)
        gaps = Format("；设备断开 %llu 次，其间 %llu 字节没有回来", r.gaps, r.bytesLostAtGaps);
    // Pending bytes reach this point only when onItsWay held; otherwise they were a fault and
    // returned above.
    if (r.pendingSent > 0)
        return {true, Format("一致：核对 %llu 字节，中断时 %llu 字节仍在路上", r.bytesVerified, r.pendingSent) + gaps};
    return {true, Format("一致：核对 %llu 字节", r.bytesVerified) + gaps};
}
