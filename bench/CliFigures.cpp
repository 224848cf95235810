#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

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

    const QJsonObject loop = RunCtl(options, {"loop", "0", "--out", "1", "--in", "1", "--length", "1026",
                                              "--verify", "--seconds", seconds});
    const QJsonObject loopback = loop["loopback"].toObject();
    // Not the run's own verdict alone: every byte that went out came back verified.
    const qint64 sent = loop["out"].toObject()["bytes"].toInteger();
    if (!loopback["ok"].toBool() || sent == 0 || loopback["bytes_verified"].toInteger() != sent ||
        loopback["bytes_mismatched"].toInteger() != 0) {
        figures.fail("cli_loop_verify_mbps_1026", "zq640ctl loop --verify did not run or did not verify");
        return;
    }
    figures.add({"cli_loop_verify_mbps_1026", loopback["verified_bytes_per_second"].toDouble() / 1e6, "MB/s"});
    MeasureEveryDevice(options, figures);
}
