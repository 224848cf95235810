#include <cstdint>
#include <vector>

#include "BenchWindow.h"
#include "Measurements.h"
#include "zq645_sim.h"

namespace {

constexpr uint32_t kPacketSize = 64;

// Packets a second, or 0 when a write failed or none went out: no reference.
double BareWriteLoop(std::chrono::milliseconds duration)
{
    const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    std::vector<uint8_t> packet(kPacketSize, 0xA5);
    uint64_t packets = 0;
    bool failed = false;
    const auto start = BenchClock::now();
    const auto end = start + duration;
    do {
        for (int i = 0; i < 256 && !failed; ++i) {
            uint32_t length = kPacketSize;
            failed = !ZQ645WriteEndP(channel, 1, packet.data(), &length);
            packets += failed ? 0 : 1;
        }
    } while (!failed && BenchClock::now() < end);
    const double seconds = SecondsSince(start);
    ZQ645CloseChannel(channel);
    return failed ? 0 : static_cast<double>(packets) / seconds;
}

}  // namespace

void MeasureDownload(const BenchOptions &options, Figures &figures)
{
    BenchWindow bench;
    if (!bench.opened()) {
        figures.fail("download_ratio", "no window with an open device");
        return;
    }
    zq645_sim_sink(0, 1, 1);
    QString data;
    for (uint32_t i = 0; i < kPacketSize; ++i)
        data += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    bench.setText(IDC_DOWN_DATA, data);
    bench.setText(IDC_DOWN_LENGTH, QString::number(kPacketSize));
    bench.setText(IDC_INTERVAL, QStringLiteral("0"));
    bench.setChecked(IDC_RANDOM, false);
    bench.setChecked(IDC_AUTO_DOWN, true);
    bench.click(IDC_DOWNLOAD);
    if (bench.window().m_bWriting == 0) {
        figures.fail("download_ratio", "the download did not start");
        return;
    }
    ServeFor(options.warmUp);
    const uint64_t before = zq645_sim_count(ZQ645_SIM_WRITE);
    const auto start = BenchClock::now();
    ServeFor(options.run);
    const uint64_t writes = zq645_sim_count(ZQ645_SIM_WRITE) - before;
    const double seconds = SecondsSince(start);
    bench.setChecked(IDC_AUTO_DOWN, false);
    if (!bench.workersEnded()) {
        figures.fail("download_ratio", "the download worker did not end");
        return;
    }
    // Counted over the whole run once the worker has ended: read while it
    // runs, the two counters may stand one write apart.
    if (bench.messageCount() != 0 || zq645_sim_bytes_written() != zq645_sim_count(ZQ645_SIM_WRITE) * kPacketSize) {
        figures.fail("download_ratio", "writes failed or came short");
        return;
    }
    const double tool = static_cast<double>(writes) / seconds;
    const double bare = BareWriteLoop(options.run);
    // Against a reference that moved nothing every ratio would be met.
    if (bare <= 0) {
        figures.fail("download_ratio", "the bare write loop wrote nothing");
        return;
    }
    figures.add({"download_pps_64", tool, "pkt/s"});
    figures.add({"bare_write_pps_64", bare, "pkt/s"});
    figures.add({"download_ratio", tool / bare, "", Goal::AtLeast, 0.25});
}
