// zq640ctl bench against an emulated USB loopback device whose echoes come a
// frame late (1 ms): looped and IN throughput by transfers in flight,
// to show the queue hiding the round trip. umockdev answers every request
// over a socket, so the figures are the queue's effect, never a real bus's.
// Run under the umockdev preload: LD_PRELOAD=libumockdev-preload.so.0.
#include "EmulatedBus.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <map>

// A device answering a frame later: what transfers in flight hide.
constexpr int kEchoUs = 1000;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    auto *bus = new EmulatedBus;  // kept: the child's libusb uses the testbed until exit
    EmulatedDeviceOptions options;
    options.bulkMaxPacket = 512;
    EmulatedDevice *device = bus->Plug(options);
    device->DelayEchoes(std::chrono::microseconds(kEchoUs));

    const QStringList depths = quick ? QStringList{"1", "8"} : QStringList{"1", "2", "4", "8", "16", "32", "64"};
    QProcess ctl;
    ctl.start(QStringLiteral(ZQ_CTL),
              {"--usb-id", "1209:0001", "bench", "0", "--out", "1", "--in", "1", "--json", "--seconds",
               quick ? "0.05" : "1", "--sizes", quick ? "512" : "512,16384,65536", "--depths", depths.join(','),
               "--pings", quick ? "20" : "1000"});
    if (!ctl.waitForFinished(600000) || ctl.exitCode() != 0) {
        std::fprintf(stderr, "zq640ctl bench failed:\n%s\n", ctl.readAllStandardError().constData());
        return 1;
    }
    const QJsonObject summary = QJsonDocument::fromJson(ctl.readAllStandardOutput().trimmed().split('\n').last()).object();
    std::map<QString, std::map<int, std::map<int, double>>> table;  // mode, size, depth
    for (const QJsonValue &value : summary["throughput"].toArray()) {
        const QJsonObject cell = value.toObject();
        table[cell["mode"].toString()][cell["size"].toInt()][cell["depth"].toInt()] =
            cell["megabytes_per_second"].toDouble();
    }
    for (const char *mode : {"in", "loop"}) {
        std::printf("%s MB/s, echoes after %d us\n%8s", mode, kEchoUs, "size");
        for (const QString &depth : depths)
            std::printf(" %7s", qPrintable(depth));
        std::printf("\n");
        for (const auto &[size, byDepth] : table[mode]) {
            std::printf("%8d", size);
            for (const QString &depth : depths)
                std::printf(" %7.3f", byDepth.at(depth.toInt()));
            std::printf("\n");
        }
    }
    const QJsonObject latency = summary["latency"].toObject();
    std::printf("round trip of one packet: p50 %.0f us, p99 %.0f us, max %.0f us\n", latency["p50_us"].toDouble(),
                latency["p99_us"].toDouble(), latency["max_us"].toDouble());
    std::fflush(stdout);
    std::_Exit(0);
}
