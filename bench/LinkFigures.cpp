#include <QCheckBox>
#include <QImage>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "BenchWindow.h"
#include "LinkPlot.h"
#include "LinkTap.h"
#include "LinkWindow.h"
#include "Measurements.h"
#include "zq645_sim.h"

namespace {

// Bytes a second the upload worker reads with auto receive on (no capture).
// With a link window given, also the time of one of its refreshes meanwhile.
double UploadRate(BenchWindow &bench, const BenchOptions &options, LinkWindow *link = nullptr,
                  double *refreshMs = nullptr)
{
    bench.setChecked(IDC_AUTO_UP, true);
    bench.click(IDC_UPLOAD);
    ServeFor(options.warmUp);
    if (link) {
        // A tick as the timer makes it: read the figures, paint what changed.
        constexpr int kRefreshes = 50;
        double seconds = 0;
        for (int i = 0; i < kRefreshes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            const auto start = BenchClock::now();
            link->refresh();
            QCoreApplication::sendPostedEvents(link, QEvent::UpdateRequest);
            seconds += SecondsSince(start);
        }
        *refreshMs = seconds * 1e3 / kRefreshes;
    }
    const uint64_t before = zq645_sim_bytes_read();
    const auto start = BenchClock::now();
    ServeFor(options.run);
    const double rate = static_cast<double>(zq645_sim_bytes_read() - before) / SecondsSince(start);
    bench.setChecked(IDC_AUTO_UP, false);
    bench.workersEnded();
    bench.click(IDC_UP_CLEAR);
    return rate;
}

// A writer and a reader thread on an endpoint of the loopback device (one
// each run: an aborted run leaves packets queued), as fast as they go, each
// handing its packets to `check` when there is one. The data never repeat
// within a run, so no packet looks like another. Returns the bytes a second
// read back.
double BareLoopback(LoopbackCheck *check, int32_t endpoint, std::chrono::milliseconds duration)
{
    constexpr uint32_t kPacket = 1024;
    const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> read{0};
    std::thread writer([&] {
        std::vector<uint8_t> packet(kPacket);
        uint32_t state = 2463534242u;
        while (!stop) {
            for (uint8_t &byte : packet) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                byte = static_cast<uint8_t>(state >> 24);
            }
            uint32_t length = kPacket;
            if (check)
                check->Sent(packet.data(), kPacket, false);
            if (!ZQ645WriteEndP(channel, endpoint, packet.data(), &length))
                break;
        }
    });
    std::thread reader([&] {
        std::vector<uint8_t> buffer(ZQ645_MAX_READ);
        while (!stop) {
            uint32_t length = ZQ645_MAX_READ;
            if (!ZQ645ReadEndP(channel, endpoint, buffer.data(), &length))
                break;
            if (check)
                check->Received(buffer.data(), length);
            read += length;
        }
    });
    const auto start = BenchClock::now();
    std::this_thread::sleep_for(duration);
    const double rate = static_cast<double>(read.load()) / SecondsSince(start);
    stop = true;
    ZQ645AbortWrite(0);
    ZQ645AbortRead(0);
    writer.join();
    reader.join();
    ZQ645CloseChannel(channel);
    return rate;
}

// One plot with a full minute of history, a new point each repaint.
double PlotPaintMs(int repeats)
{
    std::deque<RatePoint> history;
    for (int i = 0; i <= 240; ++i)
        history.push_back({i * 0.25, {1e6 + 3e5 * std::sin(i / 7.0), 1e4 + 3e3 * std::cos(i / 5.0)}});
    LinkPlot plot;
    plot.resize(360, 170);
    QImage image(plot.size(), QImage::Format_RGB32);
    const auto start = BenchClock::now();
    for (int i = 0; i < repeats; ++i) {
        history.push_back({history.back().secondsSinceClear + 0.25, history[static_cast<size_t>(i % 200)].rates});
        history.pop_front();
        plot.setHistory(history);
        plot.render(&image);
    }
    return SecondsSince(start) * 1e3 / repeats;
}

}  // namespace

void MeasureLink(const BenchOptions &options, Figures &figures)
{
    BenchWindow bench;
    if (!bench.opened()) {
        figures.fail("link", "no window with an open device");
        return;
    }
    // Upload with the link window closed, then open with the check on, in
    // turn; the best run of each counts (others share the machine).
    for (uint32_t size : {64u, 1026u}) {
        zq645_sim_source(0, 1, size);
        double closed = 0;
        double open = 0;
        double refreshMs = 0;
        for (int round = 0; round < (options.quick ? 1 : 3); ++round) {
            closed = std::max(closed, UploadRate(bench, options));
            LinkWindow &link = OpenLinkWindow(bench.window());
            link.findChild<QCheckBox *>(QStringLiteral("loopbackCheck"))->setChecked(true);
            open = std::max(open, UploadRate(bench, options, &link, &refreshMs));
            link.findChild<QCheckBox *>(QStringLiteral("loopbackCheck"))->setChecked(false);
            link.close();
        }
        zq645_sim_source(0, 1, 0);
        const std::string name = std::to_string(size);
        // Against a reference that moved nothing every ratio would be met.
        if (closed <= 0) {
            figures.fail("link_open_upload_ratio_" + name, "the upload with the link window closed read nothing");
            return;
        }
        if (size == 64)
            figures.add({"link_open_upload_pps_64", open / size, "pkt/s"});
        else
            figures.add({"link_open_upload_mbps_1026", open / 1e6, "MB/s"});
        figures.add({"link_open_upload_ratio_" + name, open / closed, "", Goal::AtLeast, 0.9});
        figures.add({"link_refresh_ms_" + name, refreshMs, "ms"});
    }

    figures.add({"link_plot_paint_ms", PlotPaintMs(options.quick ? 20 : 500), "ms"});

    // The check of the window's own workers: auto download at interval 0 of
    // 255-byte packets and auto receive, with the window open.
    QString data;
    for (int i = 0; i < 255; ++i)
        data += QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0'));
    bench.setText(IDC_DOWN_DATA, data);
    bench.setText(IDC_DOWN_LENGTH, QStringLiteral("255"));
    bench.setText(IDC_INTERVAL, QStringLiteral("0"));
    LinkWindow &link = OpenLinkWindow(bench.window());
    link.findChild<QCheckBox *>(QStringLiteral("loopbackCheck"))->setChecked(true);
    bench.setChecked(IDC_AUTO_UP, true);
    bench.click(IDC_UPLOAD);
    bench.setChecked(IDC_AUTO_DOWN, true);
    bench.click(IDC_DOWNLOAD);
    ServeFor(options.warmUp);
    const uint64_t verifiedBefore = g_link.check.Report().bytesVerified;
    const auto start = BenchClock::now();
    ServeFor(options.run);
    const LoopbackReport report = g_link.check.Report();
    const double windowRate = static_cast<double>(report.bytesVerified - verifiedBefore) / SecondsSince(start);
    bench.setChecked(IDC_AUTO_DOWN, false);
    ServeUntil([&] { return bench.window().m_bWriting == 0; }, std::chrono::seconds(30));
    bench.setChecked(IDC_AUTO_UP, false);
    zq645_sim_inject(0, 1, "\x01", 1);
    zq645_sim_inject(0, 1, "\x01", 1);
    bench.workersEnded();
    link.findChild<QCheckBox *>(QStringLiteral("loopbackCheck"))->setChecked(false);
    link.close();
    figures.add({"loopback_check_window_kBps", windowRate / 1e3, "kB/s"});
    if (report.bytesVerified == verifiedBefore)
        figures.fail("loopback_check_window_kBps", "the check verified nothing while the workers ran");
    else if (report.bytesMismatched != 0 || report.overflows != 0)
        figures.fail("loopback_check_window_kBps", "the check found faults on a sound loopback");

    // The check alone on the simulated bus, fed by two bare threads.
    LoopbackCheck check;
    const double bare = BareLoopback(nullptr, 2, options.run);
    const double checked = BareLoopback(&check, 3, options.run);
    const LoopbackReport bareReport = check.Report();
    figures.add({"loopback_check_MBps", static_cast<double>(bareReport.bytesVerified) / 1e6 /
                                            std::chrono::duration<double>(options.run).count(),
                 "MB/s"});
    if (bare > 0)
        figures.add({"loopback_check_ratio", checked / bare, ""});
    else
        figures.fail("loopback_check_ratio", "the bare loopback without the check read nothing");
    if (bareReport.bytesMismatched != 0 || bareReport.overflows != 0 || bareReport.bytesVerified == 0)
        figures.fail("loopback_check_MBps", "the check found faults on a sound loopback");
}
