#include "Session.h"

#include <cstdio>
#include <utility>

#include <unistd.h>

#include "DeviceText.h"
#include "ExitCode.h"
#include "OpenFailureText.h"
#include "ReceivePath.h"
#include "SendPath.h"
#include "TransferCodes.h"
#include "zq645_sim.h"

Session::Session(const CtlOptions &opts)
    : options(opts), control(opts.index, opts.ownTimeLimit ? 0 : opts.seconds)
{
    m_progress = isatty(STDERR_FILENO) == 1;
    // The unread count is this run's.
    taps.ClearUp();
}

Session::~Session()
{
    CloseDevice();
}

void Session::CloseDevice()
{
    if (m_channel != INVALID_CHANNEL)
        ZQ645CloseChannel(std::exchange(m_channel, INVALID_CHANNEL));
    if (m_device.IsOpen())
        m_device.Close();
}

int Session::Open()
{
    if (!m_device.Open(options.index)) {
        m_error = OpenFailureMessage(options.index, m_device.OpenError());
        return kExitNoDevice;
    }
    m_channel = m_device.OpenChannel();
    if (m_channel == INVALID_CHANNEL) {
        m_error = OpenFailureMessage(options.index, ZQ645_OPEN_FAILED);
        return kExitNoDevice;
    }
    if (options.simSource)
        for (int endpoint = 1; endpoint <= ZQ645_MAX_ENDPOINT; ++endpoint)
            zq645_sim_source(options.index, endpoint, options.simSource);
    if (options.timeoutMs && !ZQ645SetTransferTimeout(m_channel, options.timeoutMs)) {
        m_error = OpenFailureMessage(options.index, ZQ645_OPEN_FAILED);
        return kExitNoDevice;
    }
    out.endpoint = options.outEndpoint;
    in.endpoint = options.inEndpoint;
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
        length = asked;
        const TracedResult result = SendPacket(taps, m_channel, out.endpoint, data, &length, random);
        length = result.moved;
        if (Check(false, result) || !GoesOn(result))
            return result.ok;
    }
}

bool Session::Read(uint8_t *buffer, uint32_t &length)
{
    const uint32_t asked = length;
    for (;;) {
        length = asked;
        const TracedResult result = ReadPacket(taps, m_channel, in.endpoint, buffer, &length);
        length = result.moved;
        if (Check(true, result) || !GoesOn(result))
            return result.ok;
    }
}

bool Session::QueueReads(bool on)
{
    if (on && !ZQ645SetInFlight(options.inFlight))
        return false;
    return ZQ645QueueReads(m_channel, in.endpoint, on ? 1 : 0) != 0;
}

bool Session::Check(bool isIn, const TracedResult &result)
{
    if (result.ok || control.Stopping())
        return result.ok;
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
    control.Stop();
}

bool Session::ClosePcap()
{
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
    for (Direction *direction : {&out, &in})
        direction->meter.Sample(direction->counters.Packets(), direction->counters.Bytes());
    if (!m_progress)
        return;
    if (last) {
        std::fputs("\r\x1b[K", stderr);
        return;
    }
    std::string line = "\r";
    for (auto [direction, name] : {std::pair{&out, "下传"}, std::pair{&in, "上传"}}) {
        if (direction->endpoint == 0)
            continue;
        line += std::string(name) + " " + SiText(static_cast<double>(direction->counters.Bytes()), "B") + " " +
                SiText(direction->meter.Now().bytesPerSecond, "B/s") + "  ";
    }
    const uint64_t errors = FailureCount(out.counters.Read()) + FailureCount(in.counters.Read());
    line += "错误 " + std::to_string(errors) + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
