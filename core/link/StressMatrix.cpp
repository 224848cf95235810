/*
 * Plans and runs a series of loopback tests on a device that echoes what it is sent. PlanStress
 * lays out the steps: lengths around each packet boundary with each gap, then a cancelled read and
 * a halt of each endpoint. RunStress takes them in order through one Runner, which writes each
 * result into its step. The step kinds share Loop, which sends random bytes and compares the echo,
 * so every passed cycle also shows that the link still works. A failed step does not end the run:
 * Recover empties the device first, so that old bytes are not taken for the next step's echo.
 */
#include "StressMatrix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <thread>

#include "LinkText.h"
#include "ReceivePath.h"
#include "SendPath.h"
#include "TracedTransfer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSetFeature = 3;
constexpr uint16_t kEndpointHalt = 0;
// What is left in the device after a failed step is read away with this bound.
constexpr uint32_t kDrainMs = 20;
// Bounds the draining of a device that never stops sending.
constexpr int kMostDrainReads = 1 << 16;
// A cancelled read is aborted again this often until it has returned: the
// first abort may come before the read waits.
constexpr auto kAbortEvery = std::chrono::milliseconds(2);

std::string Hex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The system error is the library's last one at the time of this call, not part of the result, so
// call this right after the failed transfer.
std::string FailureOf(const TracedResult &result)
{
    return TransferFailureText(result.outcome, ZQ645GetLastSystemError());
}

// Keeps the buffers, the random sequence and the end of the last loop across steps. The link and
// the stopping function are held by reference and must outlive it.
class Runner {
public:
    Runner(const StressLink &link, const std::function<bool()> &stopping)
        : m_link(link), m_stopping(stopping), m_sent(kStressMaxLength), m_got(kStressMaxLength)
    {
    }

    void Run(StressStep &step)
    {
        switch (step.kind) {
        case StressStep::Length: RunLength(step); break;
        case StressStep::Cancel: RunCancel(step); break;
        case StressStep::HaltOut: RunHalt(step, m_link.outEndpoint); break;
        case StressStep::HaltIn: RunHalt(step, m_link.inEndpoint | ZQ645_ENDPOINT_IN); break;
        }
    }

    // Reads away what a failed step left and clears both halts.
    void Recover()
    {
        ZQ645ClearHalt(m_link.channel, m_link.outEndpoint);
        ZQ645ClearHalt(m_link.channel, m_link.inEndpoint | ZQ645_ENDPOINT_IN);
        // A limit of 500 ms becomes 20 and one of 5 stays 5. Zero is tested apart, since the
        // minimum would pass it on as 0 instead of the drain's bound.
        ZQ645SetTransferTimeout(m_link.channel, m_link.timeoutMs ? std::min(m_link.timeoutMs, kDrainMs) : kDrainMs);
        // Drained bytes are counted here and go past ReadPacket, so neither the taps' totals nor
        // the loopback check see them; the trace still does.
        TransferCounters drained;
        const std::shared_ptr<PcapTrace> pcap = m_link.taps.Pcap();
        for (int i = 0; i < kMostDrainReads; ++i) {
            // A packet at a time: a read with room for more waits on a device that does not end its transfers.
            uint32_t length = std::max<uint32_t>(m_link.maxPacket, 1);
            if (!TracedRead(m_link.channel, m_link.inEndpoint, m_got.data(), &length, drained, pcap.get()).ok)
                break;
        }
        ZQ645SetTransferTimeout(m_link.channel, m_link.timeoutMs);
        // The next loop then starts without a gap, as there is no echo to measure it from.
        m_lastEnd.reset();
    }

private:
    // Ends the step as failed with the reason; a transfer the run's own end
    // aborted leaves it not done instead.
    bool Failed(StressStep &step, std::string reason)
    {
        // A stopping run leaves done unset, so an aborted transfer is not reported as a failure.
        // The result is false either way, which lets Loop return this call directly.
        if (m_stopping())
            return false;
        step.done = true;
        step.ok = false;
        step.failure = std::move(reason);
        return false;
    }
    static void Passed(StressStep &step)
    {
        step.done = true;
        step.ok = true;
    }

    // The gap runs from the end of the last good echo, also one of an earlier step, to the next
    // send.
    void WaitGap(uint32_t gapUs)
    {
        if (gapUs == 0 || !m_lastEnd)
            return;
        // Spun, not slept: a sleep overshoots gaps this short by more than they last.
        const Clock::time_point until = *m_lastEnd + std::chrono::microseconds(gapUs);
        while (Clock::now() < until)
            std::this_thread::yield();
    }

    void RunLength(StressStep &step)
    {
        for (uint32_t i = 0; i < step.repeat; ++i) {
            if (m_stopping())
                return;
            WaitGap(step.gapUs);
            if (!Loop(step, step.length, step.zeroLength, {}))
                return;
        }
        Passed(step);
    }

    // Nothing has been sent when the read starts, so it should wait until it is aborted. The loop
    // after it shows that the cancel left the endpoints usable and no stray bytes behind.
    void RunCancel(StressStep &step)
    {
        for (uint32_t i = 0; i < step.repeat; ++i) {
            if (m_stopping())
                return;
            std::atomic<bool> returned{false};
            TracedResult cancelled;
            // The reader owns m_got and cancelled until the join; this thread touches neither
            // before that.
            std::thread reader([&] {
                uint32_t length = kStressMaxLength;
                cancelled = ReadPacket(m_link.taps, m_link.channel, m_link.inEndpoint, m_got.data(), &length);
                returned = true;
            });
            while (!returned) {
                // The sleep comes before the abort to give the read time to start waiting.
                std::this_thread::sleep_for(kAbortEvery);
                ZQ645AbortRead(m_link.index);
            }
            reader.join();
            if (cancelled.ok) {
                Failed(step, "被取消的读取收到了 " + std::to_string(cancelled.moved) + " 字节");
                return;
            }
            if (!Loop(step, step.length, false, "取消之后："))
                return;
        }
        Passed(step);
    }

    // Each cycle is a good loop, a halt set by request, a transfer that must stall, a clear and
    // another good loop. The first loop separates a link that was already broken from one the halt
    // broke. Two loops a cycle count, so 3 repeats add 6 transfers.
    void RunHalt(StressStep &step, int32_t address)
    {
        const bool in = address & ZQ645_ENDPOINT_IN;
        const std::string where = "端点 " + Hex(unsigned(address));
        for (uint32_t i = 0; i < step.repeat; ++i) {
            if (m_stopping())
                return;
            if (!Loop(step, step.length, false, "置停之前："))
                return;
            uint32_t none = 0;
            // A standard request to the endpoint without a data stage; its index is the endpoint
            // address, direction bit included, so that the right side of the endpoint number is
            // halted.
            const ControlSetup setFeature{ZQ645_REQUEST_OUT | ZQ645_REQUEST_STANDARD | ZQ645_RECIPIENT_ENDPOINT,
                                          kSetFeature, kEndpointHalt, static_cast<uint16_t>(address)};
            const std::shared_ptr<PcapTrace> pcap = m_link.taps.Pcap();
            const TracedResult set = TracedControl(m_link.channel, setFeature, nullptr, &none, m_link.timeoutMs,
                                                   pcap.get());
            if (!set.ok) {
                Failed(step, where + " 不接受 SET_FEATURE(ENDPOINT_HALT)：" + FailureOf(set));
                return;
            }
            uint32_t length = step.length;
            RandomFill(length);
            // Going through the taps also records the stalled endpoint there. The probe's bytes
            // are not added to the step's totals.
            const TracedResult probe =
                in ? ReadPacket(m_link.taps, m_link.channel, m_link.inEndpoint, m_got.data(), &length)
                   : SendPacket(m_link.taps, m_link.channel, m_link.outEndpoint, m_sent.data(), &length, false);
            if (probe.ok) {
                Failed(step, where + " 置停后传输仍然成功");
                return;
            }
            // A timeout or another error does not prove the halt, so a stall is the one outcome
            // accepted.
            if (probe.outcome != LinkOutcome::Stalled) {
                Failed(step, where + " 置停后传输应为 STALL，实际：" + FailureOf(probe));
                return;
            }
            if (!ZQ645ClearHalt(m_link.channel, address)) {
                Failed(step, where + " 清除停止失败");
                return;
            }
            if (!Loop(step, step.length, false, "清除停止之后："))
                return;
        }
        Passed(step);
    }

    void RandomFill(uint32_t length)
    {
        // Drawn as int, because the standard does not allow an 8-bit type for this distribution.
        std::uniform_int_distribution<int> byte(0, 255);
        for (uint32_t i = 0; i < length; ++i)
            m_sent[i] = static_cast<uint8_t>(byte(m_random));
    }

    // One transfer out, its zero-length packet, and the echo back compared.
    bool Loop(StressStep &step, uint32_t length, bool zeroLength, const std::string &context)
    {
        RandomFill(length);
        uint32_t sent = length;
        const TracedResult write =
            SendPacket(m_link.taps, m_link.channel, m_link.outEndpoint, m_sent.data(), &sent, false);
        if (!write.ok)
            return Failed(step, context + "下传失败：" + FailureOf(write));
        // A short write would leave the echo short as well; caught here, it is blamed on the send.
        if (write.moved != length)
            return Failed(step, context + "下传只送出 " + std::to_string(write.moved) + " 字节，应为 " +
                                    std::to_string(length));
        if (zeroLength) {
            uint32_t none = 0;
            const TracedResult zlp = SendPacket(m_link.taps, m_link.channel, m_link.outEndpoint, m_sent.data(),
                                                &none, false);
            if (!zlp.ok)
                return Failed(step, context + "零长包下传失败：" + FailureOf(zlp));
        }
        // After a zero-length packet the echo is read with room for one more:
        // it must end by a zero-length packet of its own too.
        const uint32_t room = zeroLength ? std::min(length + m_link.maxPacket, kStressMaxLength) : length;
        uint32_t got = 0;
        while (got < length) {
            uint32_t asked = room - got;
            const TracedResult read = ReadPacket(m_link.taps, m_link.channel, m_link.inEndpoint, m_got.data() + got,
                                                 &asked);
            if (!read.ok)
                return Failed(step, context + "回来 " + std::to_string(got) + " 字节，应为 " +
                                        std::to_string(length) + "，之后上传失败：" + FailureOf(read));
            // An empty read before the whole echo is in means that the device split it; going on
            // could also loop without progress.
            if (read.moved == 0)
                return Failed(step, context + "回来 " + std::to_string(got) + " 字节，应为 " +
                                        std::to_string(length) + "，之后来了零长包");
            got += read.moved;
        }
        // Possible where the room was larger than the length, in the zero-length case.
        if (got > length)
            return Failed(step, context + "回来 " + std::to_string(got) + " 字节，多于发出的 " +
                                    std::to_string(length) + " 字节");
        // Comparing just the sent length matters, as both buffers hold older bytes beyond it.
        const auto [expected, received] = std::mismatch(m_sent.begin(), m_sent.begin() + length, m_got.begin());
        if (expected != m_sent.begin() + length)
            return Failed(step, context + "第 " + std::to_string(expected - m_sent.begin()) + " 字节不同：应为 " +
                                    Hex(*expected) + "，收到 " + Hex(*received));
        // Set after the comparison, so the time that takes is not part of the gap. Loops that
        // failed count neither here nor in the totals.
        m_lastEnd = Clock::now();
        ++step.transfers;
        step.bytes += length;
        return true;
    }

    const StressLink &m_link;
    const std::function<bool()> &m_stopping;
    std::vector<uint8_t> m_sent;
    std::vector<uint8_t> m_got;
    // A fixed seed: a run that goes through the same steps sends the same bytes again.
    std::minstd_rand m_random{1};
    std::optional<Clock::time_point> m_lastEnd;
};

}  // namespace

// The longest planned length is one byte over the last full packet, hence the minus one. Were the
// limit 65536 and the packet 512, 65535 / 512 gives 127, whose 65025 bytes fit, while 128 would
// need 65537.
uint32_t MostStressPackets(uint32_t maxPacket)
{
    return maxPacket == 0 ? 0 : (kStressMaxLength - 1) / maxPacket;
}

// The number of packets is not limited here: keep it within MostStressPackets, as the Runner's
// buffers hold kStressMaxLength bytes. Two packets and three gaps give 2 * 4 * 3 length steps and
// 3 more, 27 in all. A zero packet size, count or repeat gives no steps.
std::vector<StressStep> PlanStress(const StressPlan &plan)
{
    std::vector<StressStep> steps;
    const uint32_t m = plan.maxPacket;
    if (m == 0 || plan.packets == 0 || plan.repeat == 0)
        return steps;
    for (uint32_t k = 1; k <= plan.packets; ++k) {
        // For a packet size of 512 and k of 1 these are 511, 512, 512 with a zero-length packet,
        // and 513: a short end, a full end, a full end marked as such, and one byte spilling over.
        const struct {
            uint32_t length;
            bool zeroLength;
        } lengths[] = {{k * m - 1, false}, {k * m, false}, {k * m, true}, {k * m + 1, false}};
        for (const auto &length : lengths)
            for (const uint32_t gap : plan.gapsUs) {
                StressStep step;
                step.length = length.length;
                step.zeroLength = length.zeroLength;
                step.gapUs = gap;
                step.repeat = plan.repeat;
                steps.push_back(step);
            }
    }
    // One byte over a packet, so the loop covers a full packet and a short one that ends the
    // transfer.
    const uint32_t fitting = std::min(m + 1, kStressMaxLength);
    for (const StressStep::Kind kind : {StressStep::Cancel, StressStep::HaltOut, StressStep::HaltIn}) {
        StressStep step;
        step.kind = kind;
        step.length = fitting;
        step.repeat = kind == StressStep::Cancel ? plan.repeat : std::min(plan.repeat, kMostHaltCycles);
        steps.push_back(step);
    }
    return steps;
}

// The repeat count is not in the key, so plans that differ in it alone give the same keys. An
// example is "length=512 zlp=yes gap=0us".
std::string StressStepKey(const StressStep &step)
{
    switch (step.kind) {
    case StressStep::Cancel: return "cancel";
    case StressStep::HaltOut: return "halt=out";
    case StressStep::HaltIn: return "halt=in";
    case StressStep::Length: break;
    }
    return "length=" + std::to_string(step.length) + " zlp=" + (step.zeroLength ? "yes" : "no") +
           " gap=" + std::to_string(step.gapUs) + "us";
}

std::string StressStepText(const StressStep &step)
{
    switch (step.kind) {
    case StressStep::Cancel: return "取消进行中的读取，再传 " + std::to_string(step.length) + " 字节";
    case StressStep::HaltOut: return "下传端点置停后清除";
    case StressStep::HaltIn: return "上传端点置停后清除";
    case StressStep::Length: break;
    }
    return "长度 " + std::to_string(step.length) + " 字节，" + (step.zeroLength ? "带" : "不带") + "零长包，间隔 " +
           std::to_string(step.gapUs) + " 微秒";
}

// Results are written into the steps in place, and transfers and bytes are added to what is there,
// so pass freshly planned steps. Once stopping, the steps left stay not done.
void RunStress(const StressLink &link, std::vector<StressStep> &steps, const std::function<bool()> &stopping)
{
    Runner runner(link, stopping);
    // What an earlier run left in the device is not this run's.
    runner.Recover();
    for (StressStep &step : steps) {
        if (stopping())
            return;
        const Clock::time_point start = Clock::now();
        runner.Run(step);
        // Taken before any recovery, so draining does not count as the step's time.
        step.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (step.done && !step.ok)
            runner.Recover();
    }
}

// Steps that were not done are passed over, so null means no failure was seen, not that every step
// ran. The pointer goes into the vector and lasts as long as its elements stay in place.
const StressStep *FirstStressFailure(const std::vector<StressStep> &steps)
{
    for (const StressStep &step : steps)
        if (step.done && !step.ok)
            return &step;
    return nullptr;
}
