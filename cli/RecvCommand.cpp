// recv: packets from one endpoint as the window's hex lines, and the capture
// file in the window's format.
#include <cstdio>

#include "CaptureFile.h"
#include "CaptureSink.h"
#include "Commands.h"
#include "ExitCode.h"
#include "PayloadText.h"
#include "Session.h"
#include "Summary.h"
#include "ReceivePath.h"

namespace {

// The command line's own end of the receive path: the window's hex line,
// ended the Unix way, on standard output.
class StdoutSink : public PacketSink {
public:
    bool Take(const uint8_t *bytes, uint32_t length) override
    {
        const size_t lineLength = FormatDumpLine(bytes, length, m_line);
        m_line[lineLength - 2] = '\n';
        return std::fwrite(m_line, 1, lineLength - 1, stdout) == lineLength - 1;
    }

private:
    char m_line[DumpLineLength(ZQ645_MAX_READ) + 1];
};

void ReceiveLoop(Session &session, CaptureFile &capture, uint64_t &records)
{
    const CtlOptions &options = session.options;
    CaptureSink captureSink(capture);
    StdoutSink stdoutSink;
    ReceivePath path(session.taps, kCommandLineReceivePolicy);
    if (capture.IsOpen())
        path.AddSink(captureSink);
    if (!options.quiet)
        path.AddSink(stdoutSink);
    uint8_t buffer[ZQ645_MAX_READ];
    for (uint64_t received = 0; !session.control.Stopping() && (options.count == 0 || received < options.count);
         ++received) {
        const Received packet = path.Receive(session.Channel(), session.in.endpoint, buffer, options.length);
        if (packet.step == Received::ReadFailed) {
            session.Check(true, packet.transfer);
            break;
        }
        if (packet.failedSink) {
            session.Fail(packet.failedSink == &captureSink ? "记录文件写入失败：" + options.capturePath
                                                           : std::string("标准输出写入失败"));
            break;
        }
    }
    records = captureSink.Records();
    session.control.Stop();
}

}  // namespace

int RunRecv(const CtlOptions &options)
{
    Session session(options);
    if (const int code = session.Open())
        return FinishEarly(options, "recv", code, session.Error());
    // As the window does: the header when the run starts, the trailer when it ends.
    CaptureFile capture;
    if (!options.capturePath.empty()) {
        if (!capture.Open(options.capturePath.c_str()) || !capture.WriteHeader(LocalCaptureTime()))
            return FinishEarly(options, "recv", kExitUsage, "无法打开记录文件：" + options.capturePath);
    }
    uint64_t records = 0;
    // Transfers kept in flight keep a real device's bus busy between reads.
    const bool queued = options.inFlight > 1 && session.QueueReads(true);
    session.control.RunLoops({[&] { ReceiveLoop(session, capture, records); }},
                             [&session](bool last) { session.Tick(last); });
    if (queued)
        session.QueueReads(false);
    std::fflush(stdout);
    // The writer of a file on disk may meet a failure after the last record.
    if (capture.IsOpen() && !(capture.WriteTrailer() && capture.Close()))
        session.Fail("记录文件写入失败：" + options.capturePath);
    RunResults results;
    results.captureRecords = records;
    return FinishRun(session, "recv", results);
}
