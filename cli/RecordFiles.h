// The folder a record writes and a replay reads: the pcap of the run, the
// device's description for umockdev, what the run printed and how it ended.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

inline constexpr char kRecordPcap[] = "run.pcap";
inline constexpr char kRecordDevice[] = "device.umockdev";
inline constexpr char kRecordRun[] = "run.json";
inline constexpr char kRecordStdout[] = "stdout";
inline constexpr char kRecordStderr[] = "stderr";

struct RecordedRun {
    QStringList command;  // the subcommand and its arguments, without the device index
    int32_t index = 0;    // the device it ran on
    int exitCode = 0;
    int64_t elapsedMs = 0;
    uint32_t timeoutMs = 0;  // its own --timeout; 0: none
};

QString RecordPath(const QString &folder, const char *name);
// Each returns what went wrong, empty when nothing did.
QString WriteRecordFile(const QString &folder, const char *name, const QByteArray &bytes);
QString ReadRecordFile(const QString &folder, const char *name, QByteArray &bytes);
QString WriteRecordedRun(const QString &folder, const RecordedRun &run);
QString ReadRecordedRun(const QString &folder, RecordedRun &run);
