/*
 * Holds one device open for a run and carries its transfers, repeating those that a lost device or
 * a tolerated timeout spoiled. A failed transfer first goes to RidesOut, which may reopen the
 * device; what it declines goes to Check, which counts it and, unless the run goes on past it,
 * ends the run through Fail. Loops on several threads share the channel, and a generation number
 * tells them whether it was replaced since their transfer began. Open must succeed before the
 * loops start, while Tick runs beside them and reads the counters.
 */
#include "Session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include <unistd.h>

#include "CommonOptions.h"
#include "DeviceSelector.h"
#include "DeviceText.h"
#include "DeviceWait.h"
#include "ExitCode.h"
#include "OpenFailureText.h"
#include "ReceivePath.h"
#include "SendPath.h"
#include "TransferCodes.h"
#include "zq645_sim.h"

// The options are kept by reference and must outlive the session. With ownTimeLimit the control
// gets 0, no limit, and leaves the timing to the command.
Session::Session(const CtlOptions &opts)
    : options(opts), control(opts.index, opts.ownTimeLimit ? 0 : opts.seconds)
{
    m_progress = opts.progress && isatty(STDERR_FILENO) == 1;
    // The unread count is this run's.
    taps.ClearUp();
}

Session::~Session()
{
    CloseDevice();
}

void Session::CloseDevice()
{
    // The exchange marks the channel gone before it is closed, so a second call, such as the
    // destructor's, closes nothing twice. The channel goes before its device.
    if (m_channel.load() != INVALID_CHANNEL)
        ZQ645CloseChannel(m_channel.exchange(INVALID_CHANNEL));
    if (m_device.IsOpen())
        m_device.Close();
}

// Serves both the first open and each reconnect. Members describing the open device change only on
// success, and a failure closes whatever was opened here.
int Session::OpenAt(int32_t index, std::string &error)
{
    if (!m_device.Open(index)) {
        error = OpenFailureMessage(index, m_device.OpenError());
        return kExitNoDevice;
    }
    // Read once it is ours: what is open must be the device chosen.
    DeviceIdentity identity;
    const bool known = ReadDeviceIdentity(index, identity);
    // While no identity is stored, the selector decides, and only if the index came from a
    // selection. Afterwards the device must be the same as before, since another may now sit at
    // that index.
    const bool chosen = m_generation.load() == 0 && m_identity.port.empty()
                            ? !options.indexFromSelection || SelectorOf(options).Matches(identity)
                            : SameDevice(identity, m_identity);
    if (!known || !chosen) {
        m_device.Close();
        error = "序号 " + std::to_string(index) + " 上的设备不是所选的设备（" + SelectionText(options) + "）";
        return kExitNoDevice;
    }
    const ZQ645_HANDLE channel = m_device.OpenChannel();
    if (channel == INVALID_CHANNEL || (options.timeoutMs && !ZQ645SetTransferTimeout(channel, options.timeoutMs))) {
        if (channel != INVALID_CHANNEL)
            ZQ645CloseChannel(channel);
        m_device.Close();
        error = OpenFailureMessage(index, ZQ645_OPEN_FAILED);
        return kExitNoDevice;
    }
    if (options.simSource)
        for (int endpoint = 1; endpoint <= ZQ645_MAX_ENDPOINT; ++endpoint)
            zq645_sim_source(index, endpoint, options.simSource);
    // m_identity is what Reconnect later looks for, and SetIndex makes a stop abort transfers at
    // the index now in use.
    m_identity = identity;
    m_channel = channel;
    control.SetIndex(index);
    return kExitOk;
}

int Session::Open()
{
    if (const int code = OpenAt(options.index, m_error))
        return code;
    out.endpoint = options.outEndpoint;
    in.endpoint = options.inEndpoint;
    // Created after the device is open, so a run without its device leaves no capture file behind.
    if (!options.pcapPath.empty()) {
        auto pcap = std::make_shared<PcapTrace>();
        if (!pcap->Open(options.pcapPath.c_str(), options.index)) {
            m_error = "无法创建 pcap 文件 " + options.pcapPath + "：" + pcap->Error();
            return kExitUsage;
        }
        taps.SetPcap(std::move(pcap));
    }
    // The averages count from here, not from the start of the process.
    out.meter.Clear();
    in.meter.Clear();
    return kExitOk;
}

bool Session::Write(const uint8_t *data, uint32_t &length, bool random)
{
    const uint32_t asked = length;
    for (;;) {
        // Each attempt asks for the full length again: if 20 of 64 bytes moved before a timeout,
        // the repeat sends all 64.
        length = asked;
        // Read before Channel(). The other way round, a loop could pair the old channel with the
        // new generation and make RidesOut close a device just reopened.
        const uint64_t generation = Generation();
        const TracedResult result = SendPacket(taps, Channel(), out.endpoint, data, &length, random);
        length = result.moved;
        // A failure ridden out skips Check, so it does not add to Errors().
        if (RidesOut(result, generation))
            continue;
        if (Check(false, result) || !GoesOn(result))
            return result.ok;
    }
}

bool Session::Read(uint8_t *buffer, uint32_t &length)
{
    const uint32_t asked = length;
    for (;;) {
        length = asked;
        const uint64_t generation = Generation();
        const TracedResult result = ReadPacket(taps, Channel(), in.endpoint, buffer, &length);
        length = result.moved;
        if (RidesOut(result, generation))
            continue;
        if (Check(true, result) || !GoesOn(result))
            return result.ok;
    }
}

bool Session::QueueReads(bool on)
{
    if (on && !ZQ645SetInFlight(options.inFlight))
        return false;
    // Remembered so that Reconnect can turn queueing on again for the new channel.
    m_queued = on;
    return ZQ645QueueReads(Channel(), in.endpoint, on ? 1 : 0) != 0;
}

bool Session::RidesOut(const TracedResult &result, uint64_t generation)
{
    if (result.ok || !options.reconnect || result.outcome != LinkOutcome::DeviceGone || control.Stopping())
        return false;
    // Held throughout Reconnect, so loops that fail meanwhile wait here.
    const std::lock_guard<std::mutex> guard(m_reconnectLock);
    // Two loops fail at generation 0; the first reconnects and makes it 1, and the second sees the
    // difference and simply repeats its transfer.
    if (m_generation.load() != generation)
        return true;  // another loop brought it back
    // Once one loop has waited out the bound, the others give up without waiting again.
    if (m_notBack || control.Stopping() || !Reconnect())
        return false;
    m_generation.fetch_add(1);
    return true;
}

// Called with m_reconnectLock held. The caller raises the generation only after this returns true,
// when the new channel is in place.
bool Session::Reconnect()
{
    using namespace std::chrono;
    const steady_clock::time_point start = steady_clock::now();
    const auto bound = milliseconds(static_cast<int64_t>(options.reconnectSeconds * 1000));
    if (m_channel.load() != INVALID_CHANNEL)
        ZQ645CloseChannel(m_channel.exchange(INVALID_CHANNEL));
    m_device.Close();
    m_waiting = true;
    const auto same = [this](const DeviceIdentity &listed) { return SameDevice(listed, m_identity); };
    const auto pause = [this](milliseconds time) { return control.WaitForStop(time); };
    for (;;) {
        // Worked out anew each round, so failed opens do not extend the bound: with 10 s allowed
        // and 4 s gone, 6 s remain.
        const auto left = bound - duration_cast<milliseconds>(steady_clock::now() - start);
        const DeviceWaitResult back = WaitForDevice(same, std::max(left, milliseconds(0)), pause);
        if (back.stopped) {
            m_waiting = false;
            return false;
        }
        std::string error;
        if (back.found && OpenAt(back.index, error) == kExitOk)
            break;
        // Gone again, or taken, before it could be opened: wait on within the bound.
        if (!back.found || steady_clock::now() - start >= bound) {
            m_waiting = false;
            m_notBack = true;
            Fail("设备（" + DeviceIdentityText(m_identity) + "）" + SecondsText(options.reconnectSeconds) +
                 " 秒内没有回来");
            return false;
        }
    }
    if (m_queued)
        ZQ645QueueReads(Channel(), in.endpoint, 1);
    Gap gap;
    if (options.verify)
        gap.bytesLost = taps.check.Gap();
    gap.verifiedBefore = options.verify ? taps.check.Report().bytesVerified : 0;
    gap.ms = static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
    {
        // Tick copies the gaps from another thread while this one appends.
        const std::lock_guard<std::mutex> guard(m_gapLock);
        m_gaps.push_back(gap);
    }
    m_waiting = false;
    return true;
}

std::vector<Session::Gap> Session::Gaps() const
{
    const std::lock_guard<std::mutex> guard(m_gapLock);
    return m_gaps;
}

bool Session::Check(bool isIn, const TracedResult &result)
{
    // Once the run is stopping, failures are expected from the aborts and are not counted.
    if (result.ok || control.Stopping())
        return result.ok;
    // Counted before GoesOn is asked, so timeouts the run continues past still reach --max-errors.
    m_errors.fetch_add(1);
    if (GoesOn(result))
        return false;
    const std::string what = isIn ? "上传失败：" : "下传失败：";
    if (result.outcome == LinkOutcome::TimedOut)
        Fail(what + TransferCodeOf(result.outcome).text + "（" + std::to_string(options.timeoutMs) +
             " 毫秒内未完成）");
    else
        Fail(what + TransferFailureText(result.outcome, ZQ645GetLastSystemError()));
    return false;
}

bool Session::GoesOn(const TracedResult &result) const
{
    return !result.ok && options.keepGoing && result.outcome == LinkOutcome::TimedOut && !control.Stopping();
}

void Session::Fail(const std::string &reason)
{
    {
        const std::lock_guard<std::mutex> guard(m_errorLock);
        if (!m_failed)
            m_error = reason;
        m_failed = true;
    }
    // Outside the lock, because the first Stop runs the OnStop action on this very thread.
    control.Stop();
}

bool Session::ClosePcap()
{
    // This copy keeps the trace alive after the taps let go of it, for Close and for its error
    // text. Having no trace counts as success.
    const std::shared_ptr<PcapTrace> pcap = taps.Pcap();
    taps.SetPcap(nullptr);
    if (!pcap || pcap->Close())
        return true;
    Fail("pcap 文件未能写完：" + pcap->Error());
    return false;
}

void Session::Tick(bool last)
{
    // A pcap file that cannot be whole ends the run now, not at its end.
    if (const std::shared_ptr<PcapTrace> pcap = taps.Pcap(); pcap && pcap->Failed() && !Failed())
        Fail("pcap 文件写入失败：" + pcap->Error());
    // Sampled even when no progress is drawn, so the meters do not depend on a terminal.
    for (Direction *direction : {&out, &in})
        direction->meter.Sample(direction->counters.Packets(), direction->counters.Bytes());
    if (!m_progress)
        return;
    if (last) {
        std::fputs("\r\x1b[K", stderr);
        return;
    }
    std::string line = "\r";
    if (m_waiting) {
        std::fputs(("\r设备已断开，等它回来……（已重连 " + std::to_string(Gaps().size()) + " 次）\x1b[K").c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    for (auto [direction, name] : {std::pair{&out, "下传"}, std::pair{&in, "上传"}}) {
        if (direction->endpoint == 0)
            continue;
        line += std::string(name) + " " + SiText(static_cast<double>(direction->counters.Bytes()), "B") + " " +
                SiText(direction->meter.Now().bytesPerSecond, "B/s") + "  ";
    }
    // Taken from the taps' counters, not from m_errors, so the two figures need not agree.
    const uint64_t errors = FailureCount(out.counters.Read()) + FailureCount(in.counters.Read());
    line += "错误 " + std::to_string(errors);
    if (const size_t reconnects = Gaps().size())
        line += "  已重连 " + std::to_string(reconnects) + " 次";
    // Clears what a longer previous line left to the right.
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
