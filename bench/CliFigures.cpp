#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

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
