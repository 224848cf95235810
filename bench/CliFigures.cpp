#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <pcap/pcap.h>

#include "Measurements.h"

namespace {

// Runs zq640ctl on the simulated bus with a JSON summary; empty on failure.
QJsonObject RunCtl(const BenchOptions &options, const QStringList &arguments)
{
    QProcess process;
    process.start(QString::fromStdString(options.ctlBinary),
                  QStringList{"--simulate", "--json"} + arguments);
    const int limit = static_cast<int>(options.run.count()) + 30000;
    if (!process.waitForFinished(limit) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

const Figure *Find(const Figures &figures, const std::string &name)
{
    for (const Figure &figure : figures.all())
        if (figure.name == name)
            return &figure;
    return nullptr;
}

// The least a pcap trace of `packets` IN transfers of `size` bytes costs: a
// bare pcap_dump loop on one thread writing the same records (a submit event,
// then the completion with the data), stamped as the tool stamps them.
// Packets a second; 0 when it could not write.
double PcapDumpLoop(const QString &path, int64_t packets, uint32_t size)
{
    constexpr uint32_t kUsbmonHeader = 64;
    pcap_t *pcap = pcap_open_dead(DLT_USB_LINUX_MMAPPED, 262144);
    pcap_dumper_t *dumper = pcap ? pcap_dump_open(pcap, path.toLocal8Bit().constData()) : nullptr;
    if (!dumper) {
        if (pcap)
            pcap_close(pcap);
        return 0;
    }
    std::vector<uint8_t> record(kUsbmonHeader + size, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < packets; ++i) {
        for (const uint32_t data : {0u, size}) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::memcpy(record.data(), &i, sizeof i);
            pcap_pkthdr header{};
            header.ts.tv_sec = now.tv_sec;
            header.ts.tv_usec = now.tv_nsec / 1000;
            header.caplen = header.len = kUsbmonHeader + data;
            pcap_dump(reinterpret_cast<u_char *>(dumper), &header, record.data());
        }
    }
    const bool written = pcap_dump_flush(dumper) == 0;
    pcap_dump_close(dumper);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pcap_close(pcap);
    QFile::remove(path);
    return written && seconds > 0 ? static_cast<double>(packets) / seconds : 0;
}

// Each device's verified rate of a loop --all run; empty when any did not verify every byte it sent.
std::vector<double> VerifiedRates(const QJsonObject &summary, int devices)
{
    const QJsonArray runs = summary["devices"].toArray();
    if (runs.size() != devices)
        return {};
    std::vector<double> rates;
    for (const QJsonValue &run : runs) {
        const QJsonObject loopback = run["loopback"].toObject();
        const qint64 sent = run["out"].toObject()["bytes"].toInteger();
        if (!loopback["ok"].toBool() || sent == 0 || loopback["bytes_verified"].toInteger() != sent)
            return {};
        rates.push_back(loopback["verified_bytes_per_second"].toDouble() / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    return rates;
}

// Eight simulated devices looped at once against one alone, in the same sitting.
void MeasureEveryDevice(const BenchOptions &options, Figures &figures)
{
    const QString seconds = options.quick ? QString::number(options.run.count() / 1000.0) : QStringLiteral("5");
    auto loop = [&](int devices) {
        return VerifiedRates(RunCtl(options, {"--sim-devices", QString::number(devices), "loop", "--all", "--out", "1",
                                              "--in", "1", "--length", "512", "--verify", "--seconds", seconds}),
                             devices);
    };
    const std::vector<double> one = loop(1);
    const std::vector<double> eight = loop(8);
    if (one.empty() || eight.empty()) {
        figures.fail("cli_loop_all_8_slowest_vs_1", "zq640ctl loop --all did not verify every device");
        return;
    }
    figures.add({"cli_loop_all_1_mbps_512", one.front(), "MB/s"});
    figures.add({"cli_loop_all_8_slowest_mbps_512", eight.front(), "MB/s"});
    figures.add({"cli_loop_all_8_median_mbps_512", (eight[3] + eight[4]) / 2, "MB/s"});
    figures.add({"cli_loop_all_8_fastest_mbps_512", eight.back(), "MB/s"});
    figures.add({"cli_loop_all_8_slowest_vs_1", eight.front() / one.front(), "", Goal::AtLeast, 0.9});
}

}  // namespace

void MeasureCli(const BenchOptions &options, Figures &figures)
{
    QTemporaryDir dir;
    const QString seconds = QString::number(options.run.count() / 1000.0);
    struct Case {
        int packetSize;
        const char *name;
        const char *upload;  // the window's figure of the same run
        double scale;        // to the upload figure's unit
        const char *unit;
    };
    for (const Case &c : {Case{64, "cli_recv_pps_64", "upload_pps_64", 1, "pkt/s"},
                          Case{1026, "cli_recv_mbps_1026", "upload_mbps_1026", 1e-6, "MB/s"}}) {
        const QString size = QString::number(c.packetSize);
        const QString capture = dir.filePath(QStringLiteral("cli_%1.log").arg(size));
        const QJsonObject summary = RunCtl(options, {"--sim-source", size, "recv", "0", "1", "--length", size,
                                                     "--quiet", "--capture", capture, "--seconds", seconds});
        QFile::remove(capture);
        const QJsonObject in = summary["in"].toObject();
        if (summary.isEmpty() || in["packets"].toInteger() == 0 ||
            summary["capture"].toObject()["records"].toInteger() != in["packets"].toInteger()) {
            figures.fail(c.name, "zq640ctl recv did not run, or did not capture every packet");
            return;
        }
        const double value =
            (c.packetSize == 64 ? in["packets_per_second"].toDouble() : in["bytes_per_second"].toDouble()) * c.scale;
        figures.add({c.name, value, c.unit});
        // At least as fast as the window, with the same capture on.
        if (const Figure *upload = Find(figures, c.upload))
            figures.add({std::string("cli_vs_window_") + size.toStdString(), value / upload->value, "",
                         Goal::AtLeast, 1.0});
        // Against the same output made on one thread in 64 KiB writes (the upload group's).
        if (const Figure *leastWork = Find(figures, "least_work_pps_" + size.toStdString()))
            figures.add({"cli_vs_least_work_" + size.toStdString(),
                         in["packets_per_second"].toDouble() / leastWork->value, "", Goal::AtLeast, 1.0});
    }

    // Each ratio from three runs of each side in turn, the best of each: on
    // a busy machine a run is only ever slowed, and one pair alone is a
    // pair of moments.
    constexpr int kTurns = 3;
    const QString turnSeconds = QString::number(options.run.count() / 1000.0 / kTurns);

    // The pcap trace against the bare pcap_dump loop writing as many of the same records.
    for (const char *size : {"64", "1026"}) {
        const QString pcapPath = dir.filePath(QStringLiteral("cli_%1.pcap").arg(size));
        const std::string name = std::string("cli_pcap_vs_pcap_dump") + (size == std::string("64") ? "" : "_1026");
        double traced = 0, bare = 0;
        for (int turn = 0; turn < kTurns; ++turn) {
            const QJsonObject run = RunCtl(options, {"--sim-source", size, "recv", "0", "1", "--length", size,
                                                     "--quiet", "--pcap", pcapPath, "--seconds", turnSeconds});
            QFile::remove(pcapPath);
            const QJsonObject in = run["in"].toObject();
            if (run.isEmpty() || in["packets"].toInteger() == 0)
                break;
            traced = std::max(traced, in["packets_per_second"].toDouble());
            bare = std::max(bare, PcapDumpLoop(pcapPath, in["packets"].toInteger(), QString(size).toUInt()));
        }
        if (traced == 0 || bare == 0) {
            figures.fail(name, "zq640ctl recv --pcap or the bare pcap_dump loop did not run");
            continue;
        }
        figures.add({std::string("cli_pcap_pps_") + size, traced, "pkt/s"});
        figures.add({std::string("pcap_dump_pps_") + size, bare, "pkt/s"});
        figures.add({name, traced / bare, "", Goal::AtLeast, 0.9});
    }

    // The same loop without the check: what the check costs.
    double plainRate = 0, verifiedRate = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        const QJsonObject plain = RunCtl(options, {"loop", "0", "--out", "1", "--in", "1", "--length", "1026",
                                                   "--seconds", turnSeconds});
        plainRate = std::max(plainRate, plain["in"].toObject()["bytes_per_second"].toDouble());
        const QJsonObject loop = RunCtl(options, {"loop", "0", "--out", "1", "--in", "1", "--length", "1026",
                                                  "--verify", "--seconds", turnSeconds});
        const QJsonObject loopback = loop["loopback"].toObject();
        // Not the run's own verdict alone: every byte that went out came back verified.
        const qint64 sent = loop["out"].toObject()["bytes"].toInteger();
        if (!loopback["ok"].toBool() || sent == 0 || loopback["bytes_verified"].toInteger() != sent ||
            loopback["bytes_mismatched"].toInteger() != 0) {
            figures.fail("cli_loop_verify_mbps_1026", "zq640ctl loop --verify did not run or did not verify");
            return;
        }
        verifiedRate = std::max(verifiedRate, loopback["verified_bytes_per_second"].toDouble());
    }
    figures.add({"cli_loop_verify_mbps_1026", verifiedRate / 1e6, "MB/s"});
    if (plainRate <= 0) {
        figures.fail("loop_verify_vs_loop", "zq640ctl loop without --verify did not run");
        return;
    }
    figures.add({"cli_loop_mbps_1026", plainRate / 1e6, "MB/s"});
    figures.add({"loop_verify_vs_loop", verifiedRate / plainRate, "", Goal::AtLeast, 0.8});
    MeasureEveryDevice(options, figures);

    // Looped at 64 KiB a transfer, beside a SuperSpeed bulk pipe's real rate (about 400 MB/s).
    const QJsonObject big = RunCtl(options, {"loop", "0", "--out", "1", "--in", "1", "--length", "65536",
                                             "--seconds", seconds});
    const QJsonObject in = big["in"].toObject();
    if (in["bytes"].toInteger() == 0 || in["bytes"].toInteger() != big["out"].toObject()["bytes"].toInteger()) {
        figures.fail("cli_loop_mbps_65536", "zq640ctl loop --length 65536 did not run, or lost bytes");
        return;
    }
    const double mbps = in["bytes_per_second"].toDouble() / 1e6;
    figures.add({"cli_loop_mbps_65536", mbps, "MB/s"});
    figures.add({"cli_loop_65536_vs_superspeed", mbps / 400, "", Goal::AtLeast, 1.0});
}
