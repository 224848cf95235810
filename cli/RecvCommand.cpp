// recv: packets from one endpoint as the window's hex lines, and the capture
// file in the window's format.
#include <algorithm>
#include <cstdio>

#include "CaptureFile.h"
#include "Commands.h"
#include "ExitCode.h"
#include "PayloadText.h"
#include "Session.h"
#include "Summary.h"
#include "RecordState.h"

namespace {

struct Buffers {
    uint8_t received[ZQ645_MAX_READ];
    char line[DumpLineLength(ZQ645_MAX_READ) + 1];
};

void ReceiveLoop(Session &session, CaptureFile &capture, uint64_t &records)
{
    const CtlOptions &options = session.options;
    Buffers buffers;
    for (uint64_t received = 0; !session.control.Stopping() && (options.count == 0 || received < options.count);
         ++received) {
        uint32_t length = options.length;
        if (!session.Read(buffers.received, length))
            break;
        // The format has no record of no bytes (the window never takes one in):
        // a zero-length packet is in the counts and the pcap only.
        if (capture.IsOpen() && length > 0) {
            if (!capture.WriteRecord(++g_nRecordNo, LocalCaptureTime(), buffers.received, length)) {
                session.Fail("记录文件写入失败：" + options.capturePath);
                break;
            }
            ++records;
        }
        if (!options.quiet) {
            // The window's line, ended the Unix way on standard output.
            const size_t lineLength = FormatDumpLine(buffers.received, length, buffers.line);
            buffers.line[lineLength - 2] = '\n';
            if (std::fwrite(buffers.line, 1, lineLength - 1, stdout) != lineLength - 1) {
                session.Fail("标准输出写入失败");
                break;
            }
        }
    }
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
    // A capture that cannot go on (a pipe nobody reads, a stopped writer)
    // must not hold the run's end.
    session.control.OnStop([&capture] { capture.LimitWaits(kCaptureWaitAfterStop); });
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
    // Only what reached the file: a writer gone takes what it was handed with it.
    records = std::min(records, capture.RecordsWritten());
    return FinishRun(session, "recv", {nullptr, true, records});
}
