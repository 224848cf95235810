#include "Session.h"

#include <cstdio>
#include <utility>

#include <unistd.h>

#include "DeviceText.h"
#include "ExitCode.h"
#include "OpenFailureText.h"
#include "TracedTransfer.h"
#include "zq645_sim.h"

Session::Session(const CtlOptions &opts)
    : options(opts), control(opts.index, opts.ownTimeLimit ? 0 : opts.seconds)
{
    m_progress = isatty(STDERR_FILENO) == 1;
}

Session::~Session()
{
    CloseDevice();
}

void Session::CloseDevice()
{
    if (m_channel != INVALID_CHANNEL)
        ZQ645CloseChannel(std::exchange(m_channel, INVALID_CHANNEL));
    if (m_device != INVALID_CHANNEL) {
        m_device = INVALID_CHANNEL;
        ZQ645CloseDevice(options.index);
    }
}

int Session::Open()
{
    m_device = ZQ645OpenDevice(options.index);
    if (m_device == INVALID_CHANNEL) {
        m_error = OpenFailureMessage(options.index, ZQ645GetLastOpenError());
        return kExitNoDevice;
    }
    m_channel = ZQ645OpenChannel(ZQ645GetDeviceName(options.index));
    if (m_channel == INVALID_CHANNEL) {
        m_error = OpenFailureMessage(options.index, ZQ645_OPEN_FAILED);
        return kExitNoDevice;
    }
    if (options.simSource)
        for (int endpoint = 1; endpoint <= ZQ645_MAX_ENDPOINT; ++endpoint)
            zq645_sim_source(options.index, endpoint, options.simSource);
    out.endpoint = options.outEndpoint;
    in.endpoint = options.inEndpoint;
    if (!options.pcapPath.empty()) {
        m_pcap = std::make_unique<PcapTrace>();
        if (!m_pcap->Open(options.pcapPath.c_str(), options.index)) {
            m_error = "无法创建 pcap 文件 " + options.pcapPath + "：" + m_pcap->Error();
            return kExitUsage;
        }
    }
    // The averages count from here, not from the start of the process.
    out.meter.Clear();
    in.meter.Clear();
    return kExitOk;
}

bool Session::Write(const uint8_t *data, uint32_t &length)
{
    return Transfer(out, false, const_cast<uint8_t *>(data), length);
}

bool Session::Read(uint8_t *buffer, uint32_t &length)
{
    return Transfer(in, true, buffer, length);
}

bool Session::QueueReads(bool on)
{
    if (on && !ZQ645SetInFlight(options.inFlight))
        return false;
    return ZQ645QueueReads(m_channel, in.endpoint, on ? 1 : 0) != 0;
}

bool Session::Transfer(Direction &direction, bool isIn, uint8_t *buffer, uint32_t &length)
{
    const TracedResult result = isIn ? TracedRead(m_channel, direction.endpoint, buffer, &length,
                                                  direction.counters, m_pcap.get())
                                     : TracedWrite(m_channel, direction.endpoint, buffer, &length,
                                                   direction.counters, m_pcap.get());
    length = result.moved;
    if (!result.ok && !control.Stopping())
        Fail(std::string(isIn ? "上传失败：" : "下传失败：") +
             TransferFailureText(result.outcome, ZQ645GetLastSystemError()));
    return result.ok;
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
    if (!m_pcap || m_pcap->Close())
        return true;
    Fail("pcap 文件未能写完：" + m_pcap->Error());
    return false;
}

void Session::Tick(bool last)
{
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
