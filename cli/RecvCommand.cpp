// recv: packets from one endpoint as the window's hex lines, and the capture
// file in the window's format.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "CaptureFile.h"
#include "CaptureSink.h"
#include "AllDevices.h"
#include "CommandArguments.h"
#include "CtlCommand.h"
#include "ExitCode.h"
#include "PayloadText.h"
#include "RawCapture.h"
#include "Session.h"
#include "Summary.h"
#include "ReceivePath.h"

// Reads packets in a loop and hands each to the sinks that were asked for: the capture file, the
// raw file and the hex lines. RunRecv opens the session and then the files, runs ReceiveLoop under
// the session's control, closes the files and only then finishes the run, since closing can still
// turn up a failure. The loop ends on a stop, on the packet count, on a read failure the session
// will not go on from, or on a sink that fails. With --all, RunRecv passes itself to
// RunOnEveryDevice instead.
int RunRecv(const CtlOptions &options);

namespace {

constexpr CtlArgument kRecvArguments[] = {kIndexArgument, kEndpointArgument};
constexpr CtlOption kRecvOptions[] = {
    {"length", "每次读的字节数（1 到 1048576，默认 1026；与 --capture 同用时至多 1026）", "N"},
    kCountOption,
    kSecondsOption,
    {"quiet", "不在标准输出写数据行"},
    {"capture", "把每包追加到记录文件，格式与窗口的相同", "FILE"},
    {"raw", "把收到的字节原样写到文件（不分包，不加记录；文件已有的内容清掉）", "FILE"},
    {"in-flight",
     "在 USB 设备上保持 N 个接收传输在途（1 到 64，默认 1：一次读一个）；高速设备用 8 或更多，主机的往返就不会让总线"
     "空闲。结束时在途传输收到的字节计入汇总的“关闭时未读出”",
     "N"},
    kReconnectOption,
    kReconnectTimeoutOption,
    kAllOption,
};

QString CheckRecv(const CtlArguments &arguments, CtlOptions &options)
{
    if (QString error = ReadIndex(arguments.positional[0], options.index); !error.isEmpty())
        return error;
    if (QString error = ReadEndpoint(arguments.positional[1], options.inEndpoint); !error.isEmpty())
        return error;
    // Stands when --length is not given. The variable is used again for --in-flight, so
    // options.length has to be stored before that.
    uint64_t n = ZQ645_MAX_READ;
    if (arguments.IsSet("length") && !ReadOptionNumber(arguments, "length", 1, ZQ645_MAX_TRANSFER, n))
        return QStringLiteral("--length 应为 1 到 %1").arg(ZQ645_MAX_TRANSFER);
    options.length = static_cast<uint32_t>(n);
    // A single read may be as large as ZQ645_MAX_TRANSFER, but a capture entry may not: --length
    // 4096 is accepted alone and refused together with --capture.
    if (arguments.IsSet("capture") && n > ZQ645_MAX_READ)
        return QStringLiteral("与 --capture 同用时 --length 至多 %1（记录文件一条的上限）").arg(ZQ645_MAX_READ);
    if (arguments.IsSet("in-flight")) {
        if (!ReadOptionNumber(arguments, "in-flight", 1, ZQ645_MAX_IN_FLIGHT, n))
            return QStringLiteral("--in-flight 应为 1 到 %1").arg(ZQ645_MAX_IN_FLIGHT);
        options.inFlight = static_cast<int32_t>(n);
    }
    if (QString error = ReadRunLimits(arguments, options); !error.isEmpty())
        return error;
    if (QString error = ReadReconnect(arguments, options); !error.isEmpty())
        return error;
    options.quiet = arguments.IsSet("quiet");
    options.capturePath = OptionBytes(arguments, "capture");
    // An empty name is refused here because RunRecv takes an empty path to mean that no file was
    // asked for; without this check the option would be silently ignored. --raw is treated the
    // same way below.
    if (arguments.IsSet("capture") && options.capturePath.empty())
        return QStringLiteral("--capture 需要文件名");
    options.rawPath = OptionBytes(arguments, "raw");
    if (arguments.IsSet("raw") && options.rawPath.empty())
        return QStringLiteral("--raw 需要文件名");
    return ReadAll(arguments, options);
}

}  // namespace

extern const CtlCommand kRecvCommand = {
    .name = "recv",
    .summary = "从端点 EP 上传，每包一行十六进制写到标准输出",
    .arguments = kRecvArguments,
    .options = kRecvOptions,
    .check = CheckRecv,
    .run = RunRecv,
};

namespace {

// The command line's own end of the receive path: the window's hex line,
// ended the Unix way, on standard output.
class StdoutSink : public PacketSink {
public:
    // The line buffer is sized once, so Take must not be given a packet longer than `largest`.
    explicit StdoutSink(uint32_t largest) : m_line(DumpLineLength(largest) + 1) {}
    bool Take(const uint8_t *bytes, uint32_t length) override
    {
        const size_t lineLength = FormatDumpLine(bytes, length, m_line.data());
        // The formatted line ends in a two-character line end. The first of the two becomes the
        // newline and the second is not written: a line of 60 characters goes out as 59.
        m_line[lineLength - 2] = '\n';
        return std::fwrite(m_line.data(), 1, lineLength - 1, stdout) == lineLength - 1;
    }

private:
    std::vector<char> m_line;
};

void ReceiveLoop(Session &session, CaptureFile &capture, RawCapture &raw, uint64_t &records)
{
    const CtlOptions &options = session.options;
    CaptureSink captureSink(capture);
    StdoutSink stdoutSink(options.length);
    ReceivePath path(session.taps, kCommandLineReceivePolicy);
    if (capture.IsOpen())
        path.AddSink(captureSink);
    if (!options.rawPath.empty())
        path.AddSink(raw);
    if (!options.quiet)
        path.AddSink(stdoutSink);
    std::vector<uint8_t> buffer(options.length);
    // A count of 0 means no limit. Only successful reads are counted, so with --count 5 a failed
    // read that the session rides out does not use up one of the five.
    for (uint64_t received = 0; !session.control.Stopping() && (options.count == 0 || received < options.count);) {
        // Taken before the read, so that a failure is handed to RidesOut with the generation the
        // read began under.
        const uint64_t generation = session.Generation();
        const Received packet = path.Receive(session.Channel(), session.in.endpoint, buffer.data(), options.length);
        if (packet.step == Received::ReadFailed) {
            // A failure is offered to RidesOut first, and the read is simply tried again if it
            // takes it. Only what it declines reaches Check, and GoesOn then decides whether the
            // loop continues.
            if (session.RidesOut(packet.transfer, generation))
                continue;
            session.Check(true, packet.transfer);
            if (session.GoesOn(packet.transfer))
                continue;
            break;
        }
        ++received;
        // The failed sink is recognised by its address; one that is neither file must be standard
        // output.
        if (packet.failedSink) {
            session.Fail(packet.failedSink == &captureSink ? "记录文件写入失败：" + options.capturePath
                         : packet.failedSink == &raw        ? "原始数据文件写入失败：" + options.rawPath + "：" + raw.Error()
                                                            : std::string("标准输出写入失败"));
            break;
        }
    }
    // Copied out because captureSink ends with this function, while RunRecv needs the count for
    // its results.
    records = captureSink.Records();
    // Reached from each way out of the loop, so a run that ends by count or by failure also stops
    // the session's control.
    session.control.Stop();
}

}  // namespace

int RunRecv(const CtlOptions &options)
{
    if (options.all)
        return RunOnEveryDevice(options, "recv", RunRecv);
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "recv", code, session.Error());
    // As the window does: the header when the run starts, the trailer when it ends.
    CaptureFile capture;
    // Both files are opened before the loop starts, so a bad path ends the run before this command
    // has received a packet.
    if (!options.capturePath.empty()) {
        if (!capture.Open(options.capturePath.c_str()) || !capture.WriteHeader(LocalCaptureTime()))
            return FinishEarly(options, "recv", kExitUsage, "无法打开记录文件：" + options.capturePath);
    }
    RawCapture raw;
    if (!options.rawPath.empty() && !raw.Open(options.rawPath.c_str()))
        return FinishEarly(options, "recv", kExitUsage, "无法创建原始数据文件：" + options.rawPath + "：" + raw.Error());
    uint64_t records = 0;
    // A capture that cannot go on (a pipe nobody reads, a stopped writer)
    // must not hold the run's end.
    session.control.OnStop([&capture] { capture.LimitWaits(kCaptureWaitAfterStop); });
    // Transfers kept in flight keep a real device's bus busy between reads.
    const bool queued = options.inFlight > 1 && session.QueueReads(true);
    session.control.RunLoops({[&] { ReceiveLoop(session, capture, raw, records); }},
                             [&session](bool last) { session.Tick(last); });
    if (queued)
        session.QueueReads(false);
    // Hex lines may still sit in the stdio buffer; they are pushed out before the files are closed
    // and the run is finished.
    std::fflush(stdout);
    // The writer of a file on disk may meet a failure after the last record.
    if (capture.IsOpen() && !(capture.WriteTrailer() && capture.Close()))
        session.Fail("记录文件写入失败：" + options.capturePath);
    if (!options.rawPath.empty() && !raw.Close())
        session.Fail("原始数据文件写入失败：" + options.rawPath + "：" + raw.Error());
    RunResults results;
    // Only what reached the file: a writer gone takes what it was handed with it.
    results.captureRecords = std::min(records, capture.RecordsWritten());
    return FinishRun(session, "recv", results);
}
