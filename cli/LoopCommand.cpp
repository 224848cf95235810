// loop: sends and receives at once, and with --verify checks that what comes
// back is what went out.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "BlockRandom.h"
#include "AllDevices.h"
#include "CommandArguments.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "LoopbackCheck.h"
#include "LoopbackVerdict.h"
#include "PayloadText.h"
#include "RandomPacket.h"
#include "Session.h"
#include "Summary.h"

int RunLoop(const CtlOptions &options);

namespace {

constexpr CtlArgument kLoopArguments[] = {kIndexArgument};
constexpr CtlOption kLoopOptions[] = {
    {"out", "下传端点", "EP", CtlOption::Required},
    {"in", "上传端点", "EP", CtlOption::Required},
    {"length", "每包字节数（1 到 1048576，即 1 MiB）", "N", CtlOption::OneOf},
    {"random", "发本工具的随机包（0 到 64 字节，首字节为序号）", nullptr, CtlOption::OneOf},
    kSecondsOption,
    kCountOption,
    {"verify", "把收到的数据流与发出的逐字节核对"},
    {"max-lost", "与 --verify 同用：丢失的包多于 N 个时失败（退出码 1），不多于 N 个不算核对不一致", "N"},
    kReconnectOption,
    kReconnectTimeoutOption,
    kAllOption,
};

QString CheckLoop(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    if (!ReadEndpoint(arguments.Value("out"), options.outEndpoint).isEmpty() ||
        !ReadEndpoint(arguments.Value("in"), options.inEndpoint).isEmpty())
        return QStringLiteral("loop 需要 --out EP 和 --in EP，") + EndpointRange();
    options.random = arguments.IsSet("random");
    uint64_t n = 0;
    if (arguments.IsSet("length")) {
        if (!ReadOptionNumber(arguments, "length", 1, ZQ645_MAX_TRANSFER, n))
            return QStringLiteral("--length 应为 1 到 %1").arg(ZQ645_MAX_TRANSFER);
        options.length = static_cast<uint32_t>(n);
    }
    if (arguments.IsSet("length") == options.random)
        return QStringLiteral("loop 需要 --length N 或 --random 中的一个");
    if (QString error = ReadRunLimits(arguments, options); !error.isEmpty())
        return error;
    if (QString error = ReadReconnect(arguments, options); !error.isEmpty())
        return error;
    if (QString error = ReadAll(arguments, options); !error.isEmpty())
        return error;
    options.verify = arguments.IsSet("verify");
    if (arguments.IsSet("max-lost")) {
        if (!options.verify || !ReadOptionNumber(arguments, "max-lost", 0, UINT64_MAX, n))
            return QStringLiteral("--max-lost 需要 --verify 和 0 或正整数");
        options.maxLost = n;
    }
    options.ownTimeLimit = true;
    return {};
}

}  // namespace

extern const CtlCommand kLoopCommand = {
    .name = "loop",
    .summary = "同时下传与上传",
    .arguments = kLoopArguments,
    .options = kLoopOptions,
    .check = CheckLoop,
    .run = RunLoop,
};

namespace {

// What comes back after the last packet went out may take this long.
constexpr double kDrainSeconds = 1.0;

struct LoopState {
    Session &session;
    LoopbackCheck *check;  // null without --verify
    std::atomic<bool> sendingDone{false};

    bool TimeUp() const
    {
        const double limit = session.options.seconds;
        return limit > 0 && session.control.ElapsedSeconds() >= limit;
    }
    // Sending is done and every byte came back. The check knows which
    // received bytes were echoes; without it, stale ones count too.
    bool AllBack() const
    {
        if (!sendingDone)
            return false;
        return check ? check->AllBack() : session.in.counters.Bytes() >= session.out.counters.Bytes();
    }
    // How far the run has come back: with the check, the sent bytes it has
    // accounted for, so that bytes that never line up (an endless source)
    // do not hold up the end.
    uint64_t Returned() const
    {
        if (!check)
            return session.in.counters.Bytes();
        const LoopbackReport report = check->Report();
        return report.bytesSent - report.pendingSent;
    }
};

// The tool's random packet, or one of the given size: a sequence byte, then
// random bytes, so that a lost or repeated stretch cannot look right.
uint32_t NextPacket(const CtlOptions &options, uint8_t &sequence, BlockRandom &random, uint8_t *packet)
{
    if (options.random)
        return DrawRandomPacket(packet);
    packet[0] = sequence++;
    random.Fill(packet + 1, options.length - 1);
    return options.length;
}

void SendLoop(LoopState &state)
{
    const CtlOptions &options = state.session.options;
    SeedRandom(static_cast<uint32_t>(std::time(nullptr)));
    BlockRandom random(static_cast<uint64_t>(std::time(nullptr)));
    std::vector<uint8_t> packet(std::max<uint32_t>(options.length, MAX_RANDOM_VALUES));
    uint8_t sequence = 0;
    for (uint64_t sent = 0;
         !state.session.control.Stopping() && !state.TimeUp() && (options.count == 0 || sent < options.count);
         ++sent) {
        const uint32_t size = NextPacket(options, sequence, random, packet.data());
        uint32_t length = size;
        if (!state.session.Write(packet.data(), length, options.random))
            break;
    }
    if (state.check)
        state.check->EndSending();
    state.sendingDone = true;
    if (state.AllBack())
        state.session.control.Stop();
}

void ReceiveLoop(LoopState &state)
{
    // Reads as large as the packets sent, so that each takes one back whole.
    const uint32_t request = std::max<uint32_t>(state.session.options.length, ZQ645_MAX_READ);
    std::vector<uint8_t> buffer(request);
    while (!state.session.control.Stopping()) {
        uint32_t length = request;
        if (!state.session.Read(buffer.data(), length))
            break;
        if (state.AllBack())
            break;
    }
    state.session.control.Stop();
}

// Once sending is done, the run ends when nothing more came for a while
// (the receiving loop ends it as soon as every byte is back).
class Drain {
public:
    void Check(LoopState &state)
    {
        Session &session = state.session;
        const double now = session.control.ElapsedSeconds();
        if (!state.sendingDone) {
            // A write the device never takes holds up the end: abort it.
            if (state.TimeUp() && now >= session.options.seconds + kDrainSeconds)
                session.control.Stop();
            return;
        }
        const uint64_t received = state.Returned();
        if (received != m_received || m_since == 0) {
            m_received = received;
            m_since = now;
        }
        if (now - m_since >= kDrainSeconds)
            session.control.Stop();
    }

private:
    uint64_t m_received = 0;
    double m_since = 0;
};

// Random packets are told apart one by one; packets of a fixed size are
// counted from the bytes passed over, each part of one a packet lost.
uint64_t LostPackets(const LoopbackReport &report, const CtlOptions &options)
{
    // Not what was on its way when the device went (--reconnect).
    if (options.random)
        return report.packetsLost - report.packetsLostAtGaps;
    return (report.bytesLost - report.bytesLostAtGaps + options.length - 1) / options.length;
}

}  // namespace

int RunLoop(const CtlOptions &options)
{
    if (options.all)
        return RunOnEveryDevice(options, "loop", RunLoop);
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "loop", code, session.Error());
    // The taps hand every packet each way to the check.
    session.taps.SetChecking(options.verify);
    LoopbackCheck *check = options.verify ? &session.taps.check : nullptr;
    LoopState state{session, check};
    Drain drain;
    session.control.RunLoops({[&state] { SendLoop(state); }, [&state] { ReceiveLoop(state); }},
                             [&](bool last) {
                                 drain.Check(state);
                                 session.Tick(last);
                             });
    RunResults results;
    LoopbackReport report;
    if (check) {
        check->EndSending();
        report = check->Report();
        results.loopback = &report;
        const LoopbackVerdict verdict =
            JudgeLoopback(report, session.control.Interrupted(), options.maxLost.has_value());
        results.lost = LostPackets(report, options);
        results.loopbackOk = verdict.ok;
        results.loopbackVerdict = verdict.text;
        if (!verdict.ok && session.Error().empty())
            session.Fail("回环核对不一致：" + verdict.text);
    }
    return FinishRun(session, "loop", results);
}
