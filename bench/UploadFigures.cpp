#include <QDir>
#include <QLineEdit>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchWindow.h"
#include "CaptureFile.h"
#include "InputPaintProbe.h"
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

// The least work for the tool's output: each record's text formatted as the
// tool formats it (its number, the time, the dump line), gathered into writes
// of 64 KiB, all on one thread.
std::string LeastWorkLoop(uint32_t packetSize, std::chrono::milliseconds duration, const QString &path, Rate &rate)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return "the least-work loop cannot open " + path.toStdString();
    constexpr size_t kBlock = 64 * 1024;
    std::vector<char> block(kBlock + kLargestRecordText + 1);
    size_t held = 0;
    uint64_t recordNo = 0;
    bool written = true;
    const auto writeHeld = [&] {
        written = written && ::write(fd, block.data(), held) == static_cast<ssize_t>(held);
        held = 0;
        return written;
    };
    std::string failure = RecordingLoop(
        "least-work loop", packetSize, duration,
        [&](const uint8_t *bytes, uint32_t length) {
            held += FormatCaptureRecord(block.data() + held, ++recordNo, LocalCaptureTime(), bytes, length);
            return held < kBlock || writeHeld();
        },
        rate);
    if (!writeHeld() && failure.empty())
        failure = "the least-work loop could not write its last block";
    ::close(fd);
    QFile::remove(path);
    return failure;
}

// What a tool that writes each record to the file itself, one write call a
// record, must do: the record's text (a constant prefix, the dump line).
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
                  const QString &captureFile, LatencyProbe &probe, InputPaintProbe &paint, Rate &rate,
                  Figures &figures,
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
    paint.start();
    const uint64_t before = zq645_sim_bytes_read();
    const auto start = BenchClock::now();
    ServeFor(options.run);
    const uint64_t bytes = zq645_sim_bytes_read() - before;
    const double seconds = SecondsSince(start);
    probe.stop();
    paint.stop();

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
    QLineEdit *typedInto = nullptr;
    for (QLineEdit *edit : bench.window().findChildren<QLineEdit *>())
        if (edit->property("controlId").toInt() == IDC_DOWN_LENGTH)
            typedInto = edit;
    InputPaintProbe paint(typedInto);
    struct Case {
        uint32_t packetSize;
        const char *name;
    };
    for (const Case &c : {Case{64, "64"}, Case{512, "512"}, Case{1026, "1026"}}) {
        const std::string size = c.name;
        zq645_sim_source(0, 1, c.packetSize);
        Rate tool;
        const QString file = dir.filePath(QStringLiteral("capture_%1.log").arg(c.packetSize));
        if (!WindowUpload(bench, options, c.packetSize, file, probe, paint, tool, figures, "upload_" + size))
            return;
        Rate leastWork;
        Rate oneWritePerRecord;
        Rate capturePath;
        std::string failure = LeastWorkLoop(c.packetSize, options.run, file, leastWork);
        if (failure.empty())
            failure = OneWritePerRecordLoop(c.packetSize, options.run, file, oneWritePerRecord);
        if (failure.empty())
            failure = CapturePathLoop(c.packetSize, options.run, file, capturePath);
        zq645_sim_source(0, 1, 0);
        QFile::remove(file);
        // Against a reference that moved nothing every ratio would be met.
        if (!failure.empty()) {
            figures.fail("upload_vs_least_work_" + size, failure);
            return;
        }

        if (c.packetSize == 64)
            figures.add({"upload_pps_64", tool.packetsPerSecond, "pkt/s", Goal::AtLeast, 20000});
        else if (c.packetSize == 512)
            // Twice what a high-speed bus delivers in 512-byte packets.
            figures.add({"upload_pps_512", tool.packetsPerSecond, "pkt/s", Goal::AtLeast, 208000});
        else
            figures.add({"upload_mbps_1026", tool.bytesPerSecond / 1e6, "MB/s", Goal::AtLeast, 150});
        // The tool, with a second core for the file, against the same output made on one.
        figures.add({"least_work_pps_" + size, leastWork.packetsPerSecond, "pkt/s"});
        figures.add({"upload_vs_least_work_" + size, tool.bytesPerSecond / leastWork.bytesPerSecond, "",
                     c.packetSize == 512 ? Goal::None : Goal::AtLeast, 1.0});
        // Against a design that writes each record itself: compares two designs.
        figures.add({"one_write_per_record_pps_" + size, oneWritePerRecord.packetsPerSecond, "pkt/s"});
        figures.add({"upload_vs_one_write_per_record_" + size,
                     tool.bytesPerSecond / oneWritePerRecord.bytesPerSecond, ""});
        // What the window adds to its own capture path.
        figures.add({"capture_path_pps_" + size, capturePath.packetsPerSecond, "pkt/s"});
        figures.add({"upload_vs_capture_path_" + size, tool.bytesPerSecond / capturePath.bytesPerSecond, ""});
    }
    // A SuperSpeed bulk pipe's packets of 1024 bytes a second.
    constexpr double kSuperSpeedPacketsPerSecond = 390000;
    zq645_sim_source(0, 1, 1024);
    Rate superSpeed;
    const QString file = dir.filePath(QStringLiteral("capture_1024.log"));
    const bool superSpeedRun =
        WindowUpload(bench, options, 1024, file, probe, paint, superSpeed, figures, "superspeed_ratio_1024");
    zq645_sim_source(0, 1, 0);
    QFile::remove(file);
    if (!superSpeedRun)
        return;
    figures.add({"superspeed_ratio_1024", superSpeed.packetsPerSecond / kSuperSpeedPacketsPerSecond, "",
                 Goal::AtLeast, 1.0});
    figures.add({"ui_timer_lateness_p99_ms", probe.percentileMs(0.99), "ms", Goal::AtMost, 50});
    figures.add({"ui_timer_lateness_max_ms", probe.percentileMs(1.0), "ms"});
    figures.add({"input_to_paint_p99_ms", paint.percentileMs(0.99), "ms", Goal::AtMost, 16});
}
