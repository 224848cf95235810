// record on the simulated bus and replay under umockdev-run through the USB
// backend: the same output byte for byte, a divergence named by its transfer,
// a broken record refused, and no "一致" from a replay that did not end well.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "CtlProcess.h"
#include "TempDir.h"

namespace {

const QString kCtl = QStringLiteral(ZQ_STAGED_CTL);

std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + (r.crashed ? " (crashed)" : "") +
           "\nstdout: " + r.out.toStdString() + "\nstderr: " + r.err.toStdString();
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A replay passes only on this first line.
bool Matched(const CtlResult &r)
{
    return r.exitCode == 0 && !r.crashed && r.out.startsWith("一致");
}

class Replay : public testing::Test {
protected:
    QString Folder(const char *name) const { return QString::fromStdString(m_dir.path()) + "/" + name; }
    // Records `command` on the simulated device (IN endpoints a source of 16-byte packets).
    CtlResult Record(const QString &folder, const QStringList &command)
    {
        return RunCtl(kCtl, QStringList{"--simulate", "--sim-source", "16", "record", "0", "--out", folder, "--"} +
                                command);
    }

    TempDir m_dir{"replay_test"};
};

TEST_F(Replay, ARecordOnTheSimulatedBusReplaysByteForByte)
{
    const QStringList commands[] = {
        {"recv", "1", "--length", "16", "--count", "3"},
        {"recv", "2", "--length", "100", "--count", "5", "--in-flight", "4"},
        {"send", "1", "--hex", "0102030405", "--count", "2"},
        {"send", "3", "--hex", "FF", "--count", "1", "--timeout", "2000"},
        {"ctrl", "--get-status"},
        {"ctrl", "--type", "vendor", "--request", "1", "--out", "--hex", "0102", "--count", "2"},
        {"ctrl", "--get-descriptor", "2"},
    };
    int n = 0;
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const QString folder = Folder("run") + QString::number(n++);
        const CtlResult record = Record(folder, command);
        ASSERT_EQ(record.exitCode, 0) << Describe(record);
        // The record shows the run's output and keeps it as it came.
        EXPECT_EQ(ReadAll(folder + "/stdout"), record.out);
        for (const char *name : {"run.pcap", "device.umockdev", "run.json", "stderr"})
            EXPECT_TRUE(QFile::exists(folder + "/" + name)) << name;
        if (command.first() == "recv") {
            EXPECT_FALSE(record.out.isEmpty());
        }

        const CtlResult replay = RunCtl(kCtl, {"replay", folder});
        EXPECT_TRUE(Matched(replay)) << Describe(replay);
    }
}

// The replayed command differs from the recorded one: the first transfer
// that differs is named, the replay fails, and each transfer's own bound
// ends the wait for one the recording does not have.
TEST_F(Replay, ADifferentCommandFailsNamingTheFirstTransferThatDiffers)
{
    const QString sent = Folder("send"), received = Folder("recv");
    ASSERT_EQ(Record(sent, {"send", "1", "--hex", "0102030405", "--count", "3"}).exitCode, 0);
    ASSERT_EQ(Record(received, {"recv", "1", "--length", "16", "--count", "3"}).exitCode, 0);
    struct Case {
        QString folder;
        QStringList command;
        const char *named;
    };
    const Case cases[] = {
        {sent, {"send", "1", "--hex", "0102030406", "--count", "3"}, "传输 #0 不同"},
        {sent, {"send", "2", "--hex", "0102030405", "--count", "3"}, "传输 #0 不同"},
        {sent, {"send", "1", "--hex", "0102030405", "--count", "4"}, "传输 #3 起是重放多出的"},
        {received, {"recv", "1", "--length", "16", "--count", "2"}, "传输 #2 起重放没有做"},
        {received, {"recv", "1", "--length", "16", "--count", "4"}, "传输 #3 起是重放多出的"},
        {sent, {"ctrl", "--get-status"}, "传输 #0 不同"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.join(' ').toStdString());
        const CtlResult r = RunCtl(kCtl, QStringList{"replay", c.folder, "--timeout", "500", "--"} + c.command);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_FALSE(r.crashed);
        EXPECT_FALSE(r.out.startsWith("一致")) << Describe(r);
        EXPECT_TRUE(r.out.contains(c.named)) << Describe(r);
    }
}

// A record folder with a file missing or broken is refused before anything
// runs, naming the file.
TEST_F(Replay, ABrokenRecordIsRefused)
{
    const QString good = Folder("good");
    ASSERT_EQ(Record(good, {"recv", "1", "--length", "16", "--count", "1"}).exitCode, 0);
    const QByteArray description = ReadAll(good + "/device.umockdev");
    struct Case {
        const char *file;
        std::optional<QByteArray> content;  // none: removed
        const char *named;
    };
    const Case cases[] = {
        {"run.json", std::nullopt, "run.json"},
        {"run.json", QByteArray("{\"command\": [\"recv\""), "run.json"},
        {"run.json", QByteArray("{\"command\":[\"list\"],\"index\":0,\"exit_code\":0,\"elapsed_ms\":1,\"timeout_ms\":0}"),
         "list"},
        {"run.json", QByteArray("{\"command\":[\"recv\",\"1\"],\"index\":0,\"exit_code\":300,\"elapsed_ms\":1,"
                                "\"timeout_ms\":0}"),
         "run.json"},
        {"stdout", std::nullopt, "stdout"},
        {"device.umockdev", std::nullopt, "device.umockdev"},
        {"device.umockdev", QByteArray(""), "device.umockdev"},
        {"device.umockdev", QByteArray(description).replace("P: /devices/", "P: /elsewhere/"), "P:"},
        {"device.umockdev", QByteArray(description).replace("idVendor=1209", "idVendor=zz"), "idVendor"},
        {"device.umockdev", description.left(description.indexOf("H: descriptors=")), "descriptors"},
        {"run.pcap", std::nullopt, "run.pcap"},
        {"run.pcap", QByteArray("not a capture at all"), "run.pcap"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(n));
        const QString folder = Folder("broken") + QString::number(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const char *name : {"run.json", "stdout", "stderr", "device.umockdev", "run.pcap"})
            ASSERT_TRUE(QFile::copy(good + "/" + name, folder + "/" + name));
        QFile::remove(folder + "/" + c.file);
        if (c.content)
            WriteAll(folder + "/" + c.file, *c.content);
        const CtlResult r = RunCtl(kCtl, {"replay", folder});
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_FALSE(r.out.startsWith("一致")) << Describe(r);
        EXPECT_TRUE(r.err.contains(c.named)) << Describe(r);
    }
}

TEST_F(Replay, RecordRefusesWhatCannotBeReplayed)
{
    const QStringList commands[] = {
        {},                                    // nothing after --
        {"list"},                              // strings through endpoint 0
        {"loop", "--out", "1", "--in", "1", "--length", "16"},  // its bytes differ each run
        {"send", "1", "--random"},
        {"recv", "1", "--pcap", "/dev/null"},  // record writes the pcap
        {"recv", "1", "--json"},               // times and rates differ each run
        {"--simulate", "recv", "1"},           // the backend goes before --
        {"recv", "1", "--length", "0"},        // wrong as zq640ctl reads it
        {"record", "--out", "x", "--", "recv", "1"},
    };
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        const CtlResult r = Record(Folder("refused"), command);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_FALSE(QFile::exists(Folder("refused") + "/run.json"));
    }
    const CtlResult noSeparator = RunCtl(kCtl, {"--simulate", "record", "0", "--out", Folder("refused")});
    EXPECT_EQ(noSeparator.exitCode, 2) << Describe(noSeparator);
}

// Stand-ins for umockdev-run, first on PATH: each ends without the replayed
// command having ended by itself, though the output and exit code may look
// right.
TEST_F(Replay, AReplayWhoseCommandDidNotEndByItselfNeverPasses)
{
    const QString folder = Folder("rec");
    ASSERT_EQ(Record(folder, {"recv", "1", "--length", "16", "--count", "2"}).exitCode, 0);
    const QString bin = Folder("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // Everything a matching replay leaves, forged: the recorded pcap where
    // the replayed command was to write its own, and the recorded output.
    const QString forge = "prev=; for a; do [ \"$prev\" = --pcap ] && cp '" + folder + "/run.pcap' \"$a\"; prev=$a; done\n"
                          "cat '" + folder + "/stdout'\n";
    const QString skip = QStringLiteral("while [ \"$1\" != -- ]; do shift; done; shift\n");
    struct Case {
        const char *what;
        QString script;
    };
    const Case cases[] = {
        {"umockdev-run killed", forge + "kill -KILL $$\n"},
        {"forged output", forge + "exit 0\n"},
        // The replayed command killed by a signal, its number handed on as
        // an exit code as umockdev-run does.
        {"command killed", forge + skip + "\"$@\" & kill -KILL $!; wait $!; exit 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(bin + "/umockdev-run", ("#!/bin/sh\n" + c.script).toUtf8());
        QFile::setPermissions(bin + "/umockdev-run", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess replay;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PATH", bin + ":" + environment.value("PATH"));
        replay.setProcessEnvironment(environment);
        replay.start(kCtl, {"replay", folder, "--timeout", "500"});
        ASSERT_TRUE(replay.waitForFinished(30000));
        const QByteArray out = replay.readAllStandardOutput();
        EXPECT_EQ(replay.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(replay.exitCode(), 1) << out.toStdString();
        EXPECT_FALSE(out.startsWith("一致")) << out.toStdString();
        EXPECT_TRUE(out.contains("不一致")) << out.toStdString();
    }
}

// The children of a process, from /proc.
std::vector<pid_t> Children(pid_t pid)
{
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; list >> child;)
        children.push_back(child);
    return children;
}

// Whether a zq640ctl process runs its transfer loop's thread.
bool HasLoopThread(pid_t pid)
{
    std::error_code ignored;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "zq640ctl-loop")
            return true;
    }
    return false;
}

// The real umockdev-run, the replayed command killed while it waits for a
// transfer the recording does not have: its output so far is the recorded
// one, and umockdev-run hands the signal on as an exit code.
TEST_F(Replay, AReplayedCommandKilledBySignalNeverPasses)
{
    const QString folder = Folder("rec");
    ASSERT_EQ(Record(folder, {"recv", "1", "--length", "16", "--count", "2"}).exitCode, 0);
    struct Case {
        int signal;
        const char *said;
    };
    // umockdev-run dies of the same signal, or hands its number on as an exit
    // code: either way the command is known not to have ended by itself.
    const char *const killed = "没有自行结束|umockdev-run 被信号终止";
    const Case cases[] = {
        {SIGKILL, killed},
        {SIGHUP, killed},
        // Taken by the command, which ends its run short: by itself, and not as recorded.
        {SIGTERM, "退出码不同"},
    };
    for (const auto &[signal, said] : cases) {
        SCOPED_TRACE(signal);
        CtlProcess replay(kCtl, {"replay", folder, "--", "recv", "1", "--length", "16", "--count", "3", "--timeout",
                                 "60000"});
        // replay, then umockdev-run, then the command.
        QElapsedTimer waited;
        waited.start();
        // Once its transfer loop runs, it takes SIGTERM as the end of its run.
        pid_t command = 0;
        while (!command && waited.elapsed() < 20000) {
            for (pid_t runner : Children(replay.Pid()))
                for (pid_t child : Children(runner))
                    if (HasLoopThread(child))
                        command = child;
            if (!command)
                QThread::msleep(20);
        }
        ASSERT_GT(command, 0) << "the replayed command's loop did not start";
        ::kill(command, signal);
        const CtlResult r = replay.Finish(30000);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_FALSE(r.out.startsWith("一致")) << Describe(r);
        EXPECT_TRUE(QString::fromUtf8(r.out).contains(QRegularExpression(QString::fromUtf8(said)))) << Describe(r);
    }
}

// The run being recorded is killed: the record is left without its verdict
// file, so replay refuses it.
TEST_F(Replay, ARecordOfAKilledRunIsNotAReplayableRecord)
{
    const QString folder = Folder("killed");
    // Nothing comes on an endpoint without the source: the read waits.
    CtlProcess record(kCtl, {"--simulate", "record", "0", "--out", folder, "--", "recv", "1", "--length", "16"});
    QElapsedTimer waited;
    waited.start();
    pid_t child = 0;
    while (!child && waited.elapsed() < 20000) {
        std::ifstream children("/proc/" + std::to_string(record.Pid()) + "/task/" + std::to_string(record.Pid()) +
                               "/children");
        children >> child;
        if (!child)
            QThread::msleep(20);
    }
    ASSERT_GT(child, 0) << "the recorded run did not start";
    ::kill(child, SIGKILL);
    const CtlResult r = record.Finish();
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_FALSE(QFile::exists(folder + "/run.json"));
    const CtlResult replay = RunCtl(kCtl, {"replay", folder});
    EXPECT_EQ(replay.exitCode, 2) << Describe(replay);
}

}  // namespace
