// stress: the stress matrix against loopback firmware, each step verified
// byte for byte (core/link/StressMatrix.h); the run fails on any step.
#include <chrono>

#include "CommandArguments.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "Session.h"
#include "StressMatrix.h"
#include "Summary.h"

// Reads the stress options, plans the steps from the endpoints' packet size, runs them over an
// open session and passes them to FinishRun. CheckStress works without a device, so stressPackets
// and stressRepeat are only stored there. RunStressCommand treats 0 in either as not given and
// picks the default once the device is open and the packet size is known. A run that cannot start
// ends through FinishEarly instead.
int RunStressCommand(const CtlOptions &options);

namespace {

// Every wait is bounded: without --timeout a transfer waits at most this long.
constexpr uint32_t kDefaultTimeoutMs = 1000;
constexpr uint32_t kDefaultPackets = 4;
constexpr uint32_t kDefaultRepeat = 32;
// --quick: about a second on a sound device.
constexpr uint32_t kQuickPackets = 2;
constexpr uint32_t kQuickRepeat = 2;
constexpr uint64_t kMostRepeat = 1000000;

constexpr CtlArgument kStressArguments[] = {kIndexArgument};
constexpr CtlOption kStressOptions[] = {
    {"out", "下传端点", "EP", CtlOption::Required},
    {"in", "上传端点", "EP", CtlOption::Required},
    {"packets", "长度取 k·M−1、k·M、k·M+1（M 为端点包长），k 从 1 到 K；默认取一次传输放得下的最大值，至多 4",
     "K"},
    {"repeat", "每步传输 N 次（默认 32）", "N"},
    {"quick", "约一秒的快速一轮：每步 2 次，k 至多 2"},
};

QString CheckStress(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    // Whatever ReadEndpoint finds wrong with either option is replaced by one message that names
    // both and gives the range.
    if (!ReadEndpoint(arguments.Value("out"), options.outEndpoint).isEmpty() ||
        !ReadEndpoint(arguments.Value("in"), options.inEndpoint).isEmpty())
        return QStringLiteral("stress 需要 --out EP 和 --in EP，") + EndpointRange();
    uint64_t n = 0;
    if (arguments.IsSet("packets")) {
        // Only a coarse limit: how many packets really fit depends on the endpoint, so
        // RunStressCommand checks the number again after opening the device.
        if (!ReadOptionNumber(arguments, "packets", 1, kStressMaxLength, n))
            return QStringLiteral("--packets 应为正整数");
        options.stressPackets = static_cast<uint32_t>(n);
    }
    if (arguments.IsSet("repeat")) {
        // kMostRepeat also keeps the value within uint32_t, so the cast below loses nothing.
        if (!ReadOptionNumber(arguments, "repeat", 1, kMostRepeat, n))
            return QStringLiteral("--repeat 应为 1 到 %1").arg(kMostRepeat);
        options.stressRepeat = static_cast<uint32_t>(n);
    }
    options.quick = arguments.IsSet("quick");
    if (options.timeoutMs == 0)
        options.timeoutMs = kDefaultTimeoutMs;
    return {};
}

// The packet size both endpoints take; 0 when either is not there.
uint32_t MaxPacketOf(const CtlOptions &options)
{
    ZQ645_ENDPOINT_INFO endpoints[ZQ645_MAX_INTERFACE_ENDPOINTS];
    // The clamp keeps the loop inside the array. A negative result runs it zero times, both sizes
    // stay 0 and the caller reports the endpoints as not there.
    const int32_t count = std::min(ZQ645GetEndpoints(options.index, endpoints, ZQ645_MAX_INTERFACE_ENDPOINTS),
                                   ZQ645_MAX_INTERFACE_ENDPOINTS);
    uint32_t out = 0, in = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (endpoints[i].address == options.outEndpoint)
            out = endpoints[i].max_packet_size;
        // The IN bit is added before comparing, so --in matches with or without it; the OUT
        // address is compared as given.
        if (endpoints[i].address == (options.inEndpoint | ZQ645_ENDPOINT_IN))
            in = endpoints[i].max_packet_size;
    }
    // One length is used for both ways, so the smaller size counts: 512 and 64 give 64.
    return std::min(out, in);
}

}  // namespace

// Without extern, here or on an earlier declaration, a const at namespace scope would be visible
// in this file only.
extern const CtlCommand kStressCommand = {
    .name = "stress",
    .summary = "压力测试回环固件：长度、零长包、间隔、取消、端点停止逐项核对",
    .arguments = kStressArguments,
    .options = kStressOptions,
    .check = CheckStress,
    .run = RunStressCommand,
};

int RunStressCommand(const CtlOptions &options)
{
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "stress", code, session.Error());
    StressPlan plan;
    plan.maxPacket = MaxPacketOf(options);
    if (plan.maxPacket == 0)
        return FinishEarly(options, "stress", kExitFailure,
                           "设备没有下传端点 " + std::to_string(options.outEndpoint) + " 或上传端点 " +
                               std::to_string(options.inEndpoint));
    const uint32_t most = MostStressPackets(plan.maxPacket);
    if (options.stressPackets > most)
        return FinishEarly(options, "stress", kExitUsage,
                           "--packets 至多为 " + std::to_string(most) + "（端点包长 " +
                               std::to_string(plan.maxPacket) + " 字节，一次传输至多 " +
                               std::to_string(kStressMaxLength) + " 字节）");
    // An explicit --packets wins over --quick. Otherwise the default is cut to what fits: when
    // most is 3, a normal run takes 3 and a quick one 2.
    plan.packets = options.stressPackets ? options.stressPackets
                                         : std::min(most, options.quick ? kQuickPackets : kDefaultPackets);
    plan.repeat = options.stressRepeat ? options.stressRepeat : options.quick ? kQuickRepeat : kDefaultRepeat;
    std::vector<StressStep> steps = PlanStress(plan);
    if (steps.empty())
        return FinishEarly(options, "stress", kExitFailure,
                           "端点包长 " + std::to_string(plan.maxPacket) + " 字节：没有放得下的长度");

    const StressLink link{session.taps,        session.Channel(), options.index,    options.outEndpoint,
                          options.inEndpoint, plan.maxPacket,    options.timeoutMs};
    // Lets RunStress ask whether the run is to stop; steps that are not done by then are reported
    // as not run, not as failed.
    const std::function<bool()> stopping = [&session] { return session.control.Stopping(); };
    session.control.RunLoops({[&] { RunStress(link, steps, stopping); }}, [&](bool last) { session.Tick(last); });
    // Fail must come before FinishRun, which reads the session's failure for the verdict and the
    // error text.
    if (const StressStep *failed = FirstStressFailure(steps))
        session.Fail("首个失败的组合：" + StressStepText(*failed) + "：" + failed->failure);
    RunResults results;
    results.stress = &steps;
    results.stressPacketSize = plan.maxPacket;
    return FinishRun(session, "stress", results);
}
