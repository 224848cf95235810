#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchWindow.h"
#include "CaptureFile.h"
#include "LatencyProbe.h"
#include "PayloadText.h"
#include "Measurements.h"
#include "zq645_sim.h"

namespace {

struct Rate {
    double packetsPerSecond = 0;
    double bytesPerSecond = 0;
};

Rate RateOver(uint64_t bytes, uint32_t packetSize, double seconds)
{
    return {static_cast<double>(bytes) / packetSize / seconds, static_cast<double>(bytes) / seconds};
}

// Reads packets for `duration`, handing each to `record` (false: it was not
// recorded). Empty when sound, else why the loop is no reference.
template <class Record>
std::string RecordingLoop(const std::string &name, uint32_t packetSize, std::chrono::milliseconds duration,
                          Record record, Rate &rate)
{
    const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    std::vector<uint8_t> buffer(ZQ645_MAX_READ + 6);
    uint64_t bytes = 0;
    std::string failure;
    const auto start = BenchClock::now();
    const auto end = start + duration;
    do {
        uint32_t length = ZQ645_MAX_READ;
        if (!ZQ645ReadEndP(channel, 1, buffer.data(), &length)) {
            failure = "a read of the " + name + " failed";
            break;
        }
        if (!record(buffer.data(), length)) {
            failure = "the " + name + " could not write a record";
            break;
        }
        bytes += length;
    } while (BenchClock::now() < end);
    const double seconds = SecondsSince(start);
    ZQ645CloseChannel(channel);
    rate = RateOver(bytes, packetSize, seconds);
    if (failure.empty() && bytes == 0)
        failure = "the " + name + " read nothing";
    return failure;
}

// The least a tool that writes each record to the file itself must do: the
// record's text (a prefix of its size, the dump line), one write call each.
std::string OneWritePerRecordLoop(uint32_t packetSize, std::chrono::milliseconds duration, const QString &path,
                                  Rate &rate)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return "the one-write loop cannot open " + path.toStdString();
    constexpr size_t kPrefix = sizeof "00000001.(10:11:12:013)(1026 B):" - 1;
    std::vector<char> text(kPrefix + DumpLineLength(ZQ645_MAX_READ) + 1, '0');
    const std::string failure = RecordingLoop(
        "one-write loop", packetSize, duration,
        [&](const uint8_t *bytes, uint32_t length) {
            const size_t size = kPrefix + FormatDumpLine(bytes, length, text.data() + kPrefix);
            return ::write(fd, text.data(), size) == static_cast<ssize_t>(size);
        },
        rate);
    ::close(fd);
    QFile::remove(path);
    return failure;
}

// The tool's own capture path without the window: CaptureFile, which hands
// each record to its writer process.
std::string CapturePathLoop(uint32_t packetSize, std::chrono::milliseconds duration, const QString &path,
                            Rate &rate)
{
    CaptureFile file;
    if (!file.Open(path.toLocal8Bit().constData()))
        return "the capture-path loop cannot open " + path.toStdString();
    uint64_t recordNo = 0;
    std::string failure = RecordingLoop(
        "capture-path loop", packetSize, duration,
        [&](const uint8_t *bytes, uint32_t length) {
            return file.WriteRecord(++recordNo, LocalCaptureTime(), bytes, length);
        },
        rate);
    if (!file.Close() && failure.empty())
        failure = "the capture-path loop's writer failed";
    QFile::remove(path);
    return failure;
}

// The window receiving with auto receive and saving on, as a user runs it.
bool WindowUpload(BenchWindow &bench, const BenchOptions &options, uint32_t packetSize,
                  const QString &captureFile, LatencyProbe &probe, Rate &rate, Figures &figures,
                  const std::string &name)
{
    bench.setText(IDC_SAVE_FILE, captureFile);
    bench.setChecked(IDC_SAVE_TO_FILE, true);
    bench.setChecked(IDC_AUTO_UP, true);
    bench.click(IDC_UPLOAD);
    if (bench.window().m_bReading == 0) {
        figures.fail(name, "the upload did not start");
        return false;
    }
    ServeFor(options.warmUp);
    probe.start();
    const uint64_t before = zq645_sim_bytes_read();
    const auto start = BenchClock::now();
    ServeFor(options.run);
    const uint64_t bytes = zq645_sim_bytes_read() - before;
    const double seconds = SecondsSince(start);
    probe.stop();

    bench.setChecked(IDC_AUTO_UP, false);
    if (!bench.workersEnded()) {
        figures.fail(name, "the upload worker did not end");
        return false;
    }
    rate = RateOver(bytes, packetSize, seconds);
    // Every byte is at least three characters in the file: saving stayed on.
    if (bench.messageCount() != 0 || QFileInfo(captureFile).size() < static_cast<qint64>(3 * bytes)) {
        figures.fail(name, "the capture failed (message shown or file short)");
        return false;
    }
    bench.click(IDC_UP_CLEAR);
    return true;
}

}  // namespace

void MeasureUpload(const BenchOptions &options, Figures &figures)
{
    QTemporaryDir dir;
    BenchWindow bench;
    if (!bench.opened() || !dir.isValid()) {
        figures.fail("upload", "no window with an open device");
        return;
    }
    LatencyProbe probe;
    struct Case {
        uint32_t packetSize;
        const char *name;
    };
    for (const Case &c : {Case{64, "64"}, Case{512, "512"}, Case{1026, "1026"}}) {
        const std::string size = c.name;
        zq645_sim_source(0, 1, c.packetSize);
        Rate tool;
        const QString file = dir.filePath(QStringLiteral("capture_%1.log").arg(c.packetSize));
        if (!WindowUpload(bench, options, c.packetSize, file, probe, tool, figures, "upload_" + size))
            return;
        Rate captureOnly;
        Rate capturePath;
        std::string failure = OneWritePerRecordLoop(c.packetSize, options.run, file, captureOnly);
        if (failure.empty())
            failure = CapturePathLoop(c.packetSize, options.run, file, capturePath);
        zq645_sim_source(0, 1, 0);
        QFile::remove(file);
        // Against a reference that moved nothing every ratio would be met.
        if (!failure.empty()) {
            figures.fail("upload_vs_capture_only_" + size, failure);
            return;
        }

        if (c.packetSize == 64)
            figures.add({"upload_pps_64", tool.packetsPerSecond, "pkt/s", Goal::AtLeast, 20000});
        else if (c.packetSize == 512)
            // Twice what a high-speed bus delivers in 512-byte packets.
            figures.add({"upload_pps_512", tool.packetsPerSecond, "pkt/s", Goal::AtLeast, 208000});
        else
            figures.add({"upload_mbps_1026", tool.bytesPerSecond / 1e6, "MB/s", Goal::AtLeast, 150});
        figures.add({"capture_only_pps_" + size, captureOnly.packetsPerSecond, "pkt/s"});
        // The tool against the most a tool writing each record itself could reach.
        figures.add({"upload_vs_capture_only_" + size, tool.bytesPerSecond / captureOnly.bytesPerSecond, "",
                     c.packetSize == 512 ? Goal::None : Goal::AtLeast, 0.9});
        // What the window adds to its own capture path.
        figures.add({"capture_path_pps_" + size, capturePath.packetsPerSecond, "pkt/s"});
        figures.add({"upload_vs_capture_path_" + size, tool.bytesPerSecond / capturePath.bytesPerSecond, ""});
    }
    figures.add({"ui_latency_p99_ms", probe.percentileMs(0.99), "ms", Goal::AtMost, 50});
    figures.add({"ui_latency_max_ms", probe.percentileMs(1.0), "ms"});
}
