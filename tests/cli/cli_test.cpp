// zq640ctl as installed, on the simulated bus: exit codes, the JSON summary,
// the capture file through the checker, pcap files through tshark, and the
// end on Ctrl+C or SIGTERM.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureWriterProcess.h"
#include "CtlProcess.h"
#include "TempDir.h"
#include "TsharkEvents.h"

namespace {

// Each test runs the staged program as a child process on the simulated bus and judges it from
// outside: exit code, last line of standard output as JSON, standard error and the files it wrote.
// Those files are read by other programs, the capture checker and tshark, so that a fault in the
// writing is not hidden by the same code reading it back. Tests that need a run under way start a
// CtlProcess, wait for a visible sign of progress and only then send a signal. Exit code 0 is
// success, 1 a failed run, 2 wrong usage, 3 no device.
const QString kCtl = QStringLiteral(ZQ_STAGED_CTL);
// The name zq640ctl gives its transfer loops' threads.
const std::string kLoopName = "zq640ctl-loop";

CtlResult Ctl(const QStringList &arguments)
{
    return RunCtl(kCtl, arguments);
}

// Standard output is cut to 2000 bytes because a recv can print a line for each packet; standard
// error is shown whole.
std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.left(2000).toStdString() +
           "\nstderr: " + r.err.toStdString();
}

// GoogleTest makes a new fixture object for each test, so each has a temporary folder of its own
// and file names can be reused between tests.
class CliTest : public testing::Test {
protected:
    // An empty path means the folder could not be made. A fatal failure in SetUp keeps the test
    // body from running.
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }
    QString Path(const char *name) const { return QString::fromStdString(m_dir.path() + "/" + name); }
    // Returns the checker's exit code, or -1 if it did not run to a normal end. Its standard
    // output and standard error arrive together in `output`.
    static int CaptureCheck(const QStringList &arguments, QByteArray &output)
    {
        return RunProgram(QStringLiteral(ZQ_CAPTURE_CHECK), arguments, &output);
    }
    // A reading error is recorded as a failure but does not end the test; the events read so far
    // are returned and the caller's own checks follow.
    static std::vector<TsharkEvent> Tshark(const QString &file)
    {
        std::string error;
        std::vector<TsharkEvent> events = ReadWithTshark(ZQ_TSHARK, file.toStdString(), error);
        EXPECT_EQ(error, "");
        return events;
    }

    TempDir m_dir{"cli_test"};
};

TEST_F(CliTest, UsageErrorsExitWithTwo)
{
    // The limits differ by option: a recv may read up to 1048576 bytes at a time, but at most 1026
    // with --capture, so 1027 is refused only in that row. The rows with an unusable path show
    // that a file is tried before the run starts, since a failure in the run would give 1.
    const QStringList cases[] = {
        {},
        {"frobnicate"},
        {"--simulate", "send", "0", "1"},                          // nothing to send
        {"--simulate", "send", "0", "1", "--hex", "01", "--random"},  // two things to send
        {"--simulate", "send", "0", "1", "--hex", "012"},          // half a byte
        {"--simulate", "send", "0", "1", "--hex", "01zz"},
        {"--simulate", "recv", "0", "9"},                          // no endpoint 9
        {"--simulate", "recv", "16", "1"},                         // no index 16
        {"--simulate", "recv", "0", "1", "--hex", "01"},           // not a recv option
        {"--simulate", "recv", "0", "1", "--length", "1048577"},
        {"--simulate", "loop", "0", "--out", "1", "--in", "1", "--length", "1048577"},
        {"--simulate", "recv", "0", "1", "--length", "1027", "--capture", "x.log"},  // more than a record holds
        {"--simulate", "recv", "0", "1", "--count", "0"},
        {"--simulate", "recv", "0", "1", "--in-flight", "0"},
        {"--simulate", "recv", "0", "1", "--in-flight", "65"},
        {"--simulate", "loop", "0", "--out", "1", "--in", "1", "--length", "8", "--in-flight", "8"},  // recv only
        {"--simulate", "recv", "0", "1", "--seconds", "-1"},
        {"--simulate", "recv", "0"},                               // endpoint missing
        {"--simulate", "loop", "0", "--out", "1", "--length", "8"},  // no --in
        {"--simulate", "loop", "0", "--out", "1", "--in", "1"},    // no size
        {"--simulate", "stress", "0", "--out", "1"},                 // no --in
        {"--simulate", "stress", "0", "--out", "1", "--in", "1", "--repeat", "0"},
        {"--simulate", "stress", "0", "--out", "1", "--in", "1", "--packets", "0"},
        {"--simulate", "stress", "0", "--out", "1", "--in", "1", "--packets", "2048"},  // 2048·512+1 is past 1 MiB
        {"--simulate", "stress", "0", "--out", "1", "--in", "1", "--length", "8"},  // not a stress option
        {"--simulate", "list", "--no-such-option"},
        {"--sim-source", "64", "list"},                            // source without the simulated bus
        {"--usb-id", "12345:1", "list"},
        {"help", "frobnicate"},
        {"frobnicate", "--help"},
        // Files it cannot make or read.
        {"--simulate", "recv", "0", "1", "--count", "1", "--pcap", "/no/such/folder/x.pcap"},
        {"--simulate", "recv", "0", "1", "--count", "1", "--capture", "/no/such/folder/x.log"},
        {"--simulate", "send", "0", "1", "--file", "/no/such/file"},
    };
    for (const QStringList &arguments : cases) {
        const CtlResult r = Ctl(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString() << "\n" << Describe(r);
        // The reason has to reach standard error, so that a script reading standard output does
        // not take it for data.
        EXPECT_FALSE(r.err.isEmpty()) << arguments.join(' ').toStdString();
    }
}

TEST_F(CliTest, AnOptionTheSubcommandDoesNotTakeIsRefusedBeforeOrAfterIt)
{
    struct Case {
        QStringList arguments;
        const char *error;
    };
    // The first two rows give the same option before and after the subcommand and expect the same
    // words. The message is compared whole, so nothing such as a usage text may follow it.
    const Case cases[] = {
        {{"--simulate", "--hex", "01", "recv", "0", "1"}, "recv 不接受 --hex"},
        {{"--simulate", "recv", "0", "1", "--hex", "01"}, "recv 不接受 --hex"},
        {{"--verify", "send", "0", "1", "--random"}, "send 不接受 --verify"},
        {{"list", "--count", "1"}, "list 不接受 --count"},
        {{"info", "0", "--in-flight", "8"}, "info 不接受 --in-flight"},
    };
    for (const Case &c : cases) {
        const CtlResult r = Ctl(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
        EXPECT_EQ(r.err.toStdString(), std::string("zq640ctl: ") + c.error + "\n");
    }
}

TEST_F(CliTest, HelpListsEverySubcommandCommonOptionAndExitCode)
{
    const CtlResult r = Ctl({"--help"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QString help = QString::fromUtf8(r.out);
    for (const char *word : {"list", "info INDEX", "send INDEX EP", "recv INDEX EP", "loop INDEX", "stress INDEX", "ctrl INDEX", "descriptors INDEX", "check INDEX", "wait", "reset INDEX", "help",
                             "--serial", "--port", "--sim-devices",
                             "--simulate", "--usb-id", "--json", "--pcap", "--sim-source", "--help-all", "0  成功",
                             "1  回环数据不符", "2  命令行用法错误", "3  没有该设备",
                             // Qt's own words of the parser, in Chinese like the rest
                             "用法：", "选项：", "显示版本信息"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
    // The subcommand help without a name gives the same bytes as --help.
    EXPECT_EQ(Ctl({"help"}).out, r.out);
}

// Each subcommand's help: its usage line, its own options with their
// descriptions, the common options, and no other subcommand's options.
TEST_F(CliTest, EachSubcommandHasItsOwnHelp)
{
    const std::vector<const char *> common = {"--simulate", "--sim-source", "--usb-id", "--json", "--pcap"};
    // One row for each subcommand. words[0] has a second use: the help has to begin with it, right
    // after "用法：" and followed by a newline.
    struct Case {
        const char *command;
        std::vector<const char *> words;  // the usage line first
        std::vector<const char *> others;  // options it does not take
    };
    // Both lists are searched as plain substrings. "--in" among the others therefore rules out
    // --interval and --in-flight too, and cannot stand in the row of recv, which does take
    // --in-flight.
    const Case cases[] = {
        {"list", {"zq640ctl list [选项]", "能否打开"}, {"--hex", "--count", "INDEX"}},
        {"info", {"zq640ctl info INDEX [选项]", "设备信息与端点表", "INDEX"}, {"--hex", "--count"}},
        {"send",
         {"zq640ctl send INDEX EP (--hex <HEX> | --random | --file <FILE>) [选项]", "要发的十六进制字节，如 0102AB",
          "--interval <MS>", "--count <N>", "--seconds <S>", "EP", "--reconnect", "--reconnect-timeout <S>"},
         {"--length", "--quiet", "--verify", "--out"}},
        {"recv",
         {"zq640ctl recv INDEX EP [选项]", "每次读的字节数（1 到 1048576，默认 1026", "--quiet", "--capture <FILE>",
          "--in-flight <N>", "--count <N>", "--seconds <S>", "--reconnect", "--reconnect-timeout <S>"},
         {"--hex", "--random", "--file", "--interval", "--verify"}},
        {"loop",
         {"zq640ctl loop INDEX --out <EP> --in <EP> (--length <N> | --random) [选项]", "每包字节数（1 到 1048576，即 1 MiB）",
          "把收到的数据流与发出的逐字节核对", "--count <N>", "--seconds <S>", "--reconnect"},
         {"--hex", "--quiet", "--capture", "--in-flight"}},
        {"stress",
         {"zq640ctl stress INDEX --out <EP> --in <EP> [选项]", "--packets <K>", "--repeat <N>", "--quick",
          "约一秒的快速一轮"},
         {"--length", "--random", "--verify", "--count", "--seconds", "--hex"}},
        {"ctrl",
         {"zq640ctl ctrl INDEX [选项]", "--type <TYPE>", "--in <LENGTH>", "--expect <HEX>", "--expect-stall",
          "--get-descriptor <TYPE[,INDEX[,LANG]]>", "--clear-halt <EP>", "--interval <MS>"},
         {"--random", "--quiet", "--capture", "--in-flight", "--verify", "--length", "--seconds", "--reconnect"}},
        {"descriptors", {"zq640ctl descriptors INDEX [选项]", "类专用的按类给出原始字节"}, {"--hex", "--count", "--in"}},
        {"check", {"zq640ctl check INDEX [选项]", "标准请求的回答"}, {"--hex", "--count", "--in"}},
        {"wait", {"zq640ctl wait [选项]", "等到设备出现并能打开", "--serial <S>", "--port <B-P.P>"}, {"--count", "INDEX"}},
        {"reset", {"zq640ctl reset INDEX [选项]", "地址变没变"}, {"--count", "--reconnect"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const CtlResult r = Ctl({c.command, "--help"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const QString help = QString::fromUtf8(r.out);
        EXPECT_TRUE(help.startsWith(QStringLiteral("用法：") + QString::fromUtf8(c.words[0]) + u'\n')) << Describe(r);
        for (const char *word : c.words)
            EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word << "\n" << Describe(r);
        for (const char *word : common)
            EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
        for (const char *word : c.others)
            EXPECT_FALSE(help.contains(QString::fromUtf8(word))) << word << "\n" << Describe(r);
        // Asked for before the name, or as help CMD, it is the same text.
        EXPECT_EQ(Ctl({"help", c.command}).out, r.out);
        EXPECT_EQ(Ctl({"--simulate", "--help", c.command}).out, r.out);
    }
}

TEST_F(CliTest, HelpAllIsTheOverviewAndEverySubcommandsHelp)
{
    const CtlResult all = Ctl({"--help-all"});
    ASSERT_EQ(all.exitCode, 0) << Describe(all);
    // The expected text is put together from separate runs, with one newline between the parts.
    // The list below has to follow the program's own order, and a new subcommand needs its place
    // in it.
    QByteArray expected = Ctl({"--help"}).out;
    for (const char *command : {"list", "info", "send", "recv", "loop", "stress", "ctrl", "descriptors", "check", "record", "replay", "bench", "wait", "reset"})
        expected += "\n" + Ctl({command, "--help"}).out;
    EXPECT_EQ(all.out.toStdString(), expected.toStdString());
    // After a subcommand it is the same, and runs nothing.
    const CtlResult after = Ctl({"--simulate", "recv", "0", "1", "--help-all"});
    // The arguments would otherwise be a valid recv without a source, which waits for data without
    // end; coming back with 0 shows that nothing was run.
    EXPECT_EQ(after.exitCode, 0) << Describe(after);
    EXPECT_EQ(after.out, all.out);
    // Every option of every subcommand is in it.
    const QString help = QString::fromUtf8(all.out);
    for (const char *word : {"--hex", "--random", "--file", "--count", "--seconds", "--interval", "--length",
                             "--quiet", "--capture", "--in-flight", "--out", "--in", "--verify"})
        EXPECT_TRUE(help.contains(QString::fromUtf8(word))) << word;
}

// What cannot be a file to send or a pcap file is refused before anything
// opens it: a FIFO would block in open with the stop signals held, and
// /dev/zero never ends. A run that hangs is killed and fails here.
TEST_F(CliTest, FilesThatAreNotRegularAreRefused)
{
    const QString fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString folder = QString::fromStdString(m_dir.path());
    // Both lists end with the option that takes the file, so that appending the path of a case
    // completes the command.
    const QStringList send = {"--simulate", "send", "0", "1", "--file"};
    const QStringList recv = {"--simulate", "--sim-source", "4", "recv", "0", "1", "--count", "1", "--pcap"};
    struct Case {
        QStringList start;
        QString path;
    };
    // A pcap may go to a device (/dev/null, /dev/full): its open never blocks.
    const Case cases[] = {{send, fifo}, {send, QStringLiteral("/dev/zero")}, {send, folder}, {recv, fifo},
                          {recv, folder}};
    for (const Case &c : cases) {
        {
            const QStringList arguments = c.start + QStringList{c.path};
            SCOPED_TRACE(arguments.join(' ').toStdString());
            // Ten seconds bound a run that blocks. Finish() then kills it, which shows as crashed.
            const CtlResult r = RunCtl(kCtl, arguments, 10000);
            EXPECT_FALSE(r.crashed) << Describe(r);
            EXPECT_EQ(r.exitCode, 2) << Describe(r);
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("不是普通文件"))) << Describe(r);
        }
    }
}

TEST_F(CliTest, AFileToSendIsReadUpToOneMebibyte)
{
    const int limit = 1 << 20;
    // The largest size that is taken and the first that is not: 1048576 and 1048577 bytes.
    // Truncate lets both rounds use one file name.
    for (const int size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        QFile file(Path("payload.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(size, '\x33'));
        file.close();
        const CtlResult r = Ctl({"--simulate", "send", "0", "1", "--file", file.fileName(), "--json"});
        if (size == limit) {
            EXPECT_EQ(r.exitCode, 0) << Describe(r);
            EXPECT_EQ(r.Json()["out"].toObject()["bytes"].toInt(), limit) << Describe(r);
        } else {
            EXPECT_EQ(r.exitCode, 2) << Describe(r);
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("大于 1 MiB"))) << Describe(r);
        }
    }
    // A file of /proc says it is empty and holds more: what is read is bounded all the same.
    QFile symbols(QStringLiteral("/proc/kallsyms"));
    // The case needs a file that can be opened, reports size 0 and still yields more than 1048576
    // bytes. A size check before reading would let it through, so the limit has to hold while
    // reading. Where the system offers no such file, only this last part is skipped; the two sizes
    // above have been tested.
    if (!symbols.open(QIODevice::ReadOnly) || symbols.size() != 0 || symbols.read(limit + 1).size() <= limit)
        GTEST_SKIP() << "no /proc file here that reports size 0 and holds more than 1 MiB";
    const CtlResult r = Ctl({"--simulate", "send", "0", "1", "--file", symbols.fileName()});
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("大于 1 MiB"))) << Describe(r);
}

TEST_F(CliTest, AMissingDeviceExitsWithThree)
{
    for (const char *command : {"info", "recv", "send", "loop"}) {
        // Each command gets just enough arguments to be valid, so that 3 can come only from the
        // missing device and not from a usage fault, which would be 2.
        QStringList arguments = {"--simulate", command, "5"};
        if (arguments[1] == "recv")
            arguments << "1";
        if (arguments[1] == "send")
            arguments << "1" << "--hex" << "01";
        if (arguments[1] == "loop")
            arguments << "--out" << "1" << "--in" << "1" << "--length" << "8";
        arguments << "--json";
        const CtlResult r = Ctl(arguments);
        EXPECT_EQ(r.exitCode, 3) << command << "\n" << Describe(r);
        // With --json the summary is printed for a failed run too, and repeats the exit code.
        EXPECT_EQ(r.Json()["exit_code"].toInt(), 3) << command;
        EXPECT_FALSE(r.Json()["error"].toString().isEmpty()) << command;
    }
}

// --serial and --port name the device instead of INDEX; only an exact match is taken.
TEST_F(CliTest, SerialAndPortChooseTheDeviceInPlaceOfTheIndex)
{
    struct Case {
        QStringList arguments;  // after --simulate --sim-devices 3 --json
        int exitCode;
        int index;  // the device info reports, when it runs
    };
    // Ports count from 1 and indexes from 0, so port 0-2 is index 1. With two conditions both have
    // to fit: SIM01 at port 0-3 matches nothing. A prefix (SIM0) or another letter case (sim01)
    // finds no device, while a selector next to an INDEX, a malformed port or an empty serial is a
    // usage fault.
    const Case cases[] = {
        {{"--serial", "SIM02", "info"}, 0, 2},
        {{"info", "--port", "0-2"}, 0, 1},
        {{"--serial", "SIM01", "--port", "0-2", "info"}, 0, 1},
        {{"--usb-id", "1209:0001", "--serial", "SIM00", "info"}, 0, 0},
        {{"--serial", "SIM01", "--port", "0-3", "info"}, 3, -1},
        {{"--serial", "SIM0", "info"}, 3, -1},
        {{"--serial", "sim01", "info"}, 3, -1},
        {{"--usb-id", "1209:0002", "--serial", "SIM01", "info"}, 3, -1},
        {{"--serial", "SIM01", "info", "1"}, 2, -1},
        {{"--port", "0-2-3", "info"}, 2, -1},
        {{"--serial", "", "info"}, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CtlResult r = Ctl(QStringList{"--simulate", "--sim-devices", "3", "--json"} + c.arguments);
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        // A case that fails has index -1 and no device to compare.
        if (c.index >= 0)
            EXPECT_EQ(r.Json()["device"].toObject()["index"].toInt(), c.index) << Describe(r);
    }

    // A transfer command leaves INDEX out the same way, and its summary names the device.
    const CtlResult recv = Ctl({"--simulate", "--sim-devices", "3", "--sim-source", "64", "--json", "--serial", "SIM01",
                                "recv", "1", "--count", "3", "--quiet"});
    ASSERT_EQ(recv.exitCode, 0) << Describe(recv);
    EXPECT_EQ(recv.Json()["index"].toInt(), 1) << Describe(recv);
    EXPECT_EQ(recv.Json()["serial"].toString(), "SIM01") << Describe(recv);
    EXPECT_EQ(recv.Json()["port"].toString(), "0-2") << Describe(recv);

    // list gives each device's serial and port as --port takes it.
    const QJsonArray devices = Ctl({"--simulate", "--sim-devices", "3", "--json", "list"}).Json()["devices"].toArray();
    ASSERT_EQ(devices.size(), 3);
    // For i = 1 this expects serial SIM01 and port 0-2, the pair the cases above selected by.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(devices[i].toObject()["serial"].toString(), QStringLiteral("SIM0%1").arg(i));
        EXPECT_EQ(devices[i].toObject()["port"].toString(), QStringLiteral("0-%1").arg(i + 1));
    }
    EXPECT_EQ(Ctl({"--sim-devices", "2", "list"}).exitCode, 2) << "--sim-devices needs --simulate";
    // More simulated devices than the bus takes is a usage fault.
    EXPECT_EQ(Ctl({"--simulate", "--sim-devices", "17", "list"}).exitCode, 2);
}

TEST_F(CliTest, ResetAndWaitOnTheSimulatedBus)
{
    const CtlResult reset = Ctl({"--simulate", "--sim-devices", "2", "--json", "reset", "1"});
    ASSERT_EQ(reset.exitCode, 0) << Describe(reset);
    // The device returns at the same index but under another address, so a caller may go on using
    // the index and not the address it noted before.
    EXPECT_TRUE(reset.Json()["came_back"].toBool()) << Describe(reset);
    EXPECT_EQ(reset.Json()["index_after"].toInt(), 1) << Describe(reset);
    EXPECT_FALSE(reset.Json()["kept_address"].toBool()) << "the simulated reset re-enumerates: " << Describe(reset);
    EXPECT_NE(reset.Json()["address_before"].toInt(), reset.Json()["address_after"].toInt()) << Describe(reset);
    // An index without a device gives 1 here, not the 3 that info or recv give for it.
    EXPECT_EQ(Ctl({"--simulate", "--json", "reset", "5"}).exitCode, 1) << "nothing there to reset";

    const CtlResult found = Ctl({"--simulate", "--sim-devices", "2", "wait", "--port", "0-2"});
    ASSERT_EQ(found.exitCode, 0) << Describe(found);
    EXPECT_TRUE(QString::fromUtf8(found.out).contains("在序号 1")) << Describe(found);
    // No device has this serial, so the one-second timeout ends the wait. Running out of time
    // counts as no device, hence 3.
    const CtlResult away = Ctl({"--simulate", "--json", "wait", "--serial", "NONE", "--timeout", "1"});
    EXPECT_EQ(away.exitCode, 3) << Describe(away);
    EXPECT_FALSE(away.Json()["found"].toBool()) << Describe(away);
}

TEST_F(CliTest, ListAndInfoTellTheSimulatedDevice)
{
    // Common options are taken after the subcommand as well as before it.
    const CtlResult list = Ctl({"list", "--simulate", "--json"});
    ASSERT_EQ(list.exitCode, 0) << Describe(list);
    const QJsonArray devices = list.Json()["devices"].toArray();
    ASSERT_EQ(devices.size(), 1) << Describe(list);
    const QJsonObject device = devices[0].toObject();
    EXPECT_EQ(device["index"].toInt(), 0);
    EXPECT_EQ(device["id"].toString(), "1209:0001");
    EXPECT_EQ(device["open"].toString(), "ok");
    EXPECT_EQ(device["open_text"].toString(), "可以打开");
    EXPECT_EQ(device["speed"].toString(), "high");
    EXPECT_EQ(device["ports"].toString(), "1");
    EXPECT_FALSE(device["product"].toString().isEmpty());

    const CtlResult info = Ctl({"--simulate", "--json", "info", "0"});
    ASSERT_EQ(info.exitCode, 0) << Describe(info);
    const QJsonArray endpoints = info.Json()["device"].toObject()["endpoints"].toArray();
    // The table begins with 0x01 and then 0x81: bit 7 of an address marks the IN direction of the
    // same endpoint number.
    ASSERT_EQ(endpoints.size(), 16) << Describe(info);
    const QJsonObject first = endpoints[0].toObject();
    EXPECT_EQ(first["address"].toInt(), 0x01);
    EXPECT_EQ(first["direction"].toString(), "out");
    EXPECT_EQ(first["type"].toString(), "bulk");
    EXPECT_EQ(first["max_packet_size"].toInt(), 512);
    EXPECT_EQ(endpoints[1].toObject()["address"].toInt(), 0x81);

    const CtlResult text = Ctl({"--simulate", "info", "0"});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    EXPECT_TRUE(QString::fromUtf8(text.out).contains("厂商ID 1209，设备ID 0001")) << Describe(text);
    EXPECT_TRUE(text.out.contains("0x81")) << Describe(text);
}

TEST_F(CliTest, SendCountsWhatWentOut)
{
    QFile file(Path("payload.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1026, '\x5a'));
    file.close();
    struct Case {
        QStringList payload;
        int packets;
        int bytes;  // -1: random sizes
    };
    // Spaces between hex bytes are allowed: "01 02 ab" is 3 bytes, and 3 packets make 9. The file
    // holds 1026 bytes, so 2 packets make 2052.
    const Case cases[] = {
        {{"--hex", "01 02 ab", "--count", "3"}, 3, 9},
        {{"--file", Path("payload.bin"), "--count", "2", "--interval", "5"}, 2, 2052},
        {{"--random", "--count", "50"}, 50, -1},
    };
    for (const Case &c : cases) {
        const CtlResult r = Ctl(QStringList{"--simulate", "send", "0", "1"} + c.payload + QStringList{"--json"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const QJsonObject out = r.Json()["out"].toObject();
        EXPECT_EQ(out["endpoint"].toInt(), 1);
        EXPECT_EQ(out["packets"].toInt(), c.packets) << Describe(r);
        // A packet that went out is counted as complete or as short, so the two have to add up to
        // the packets and leave none to a failure.
        EXPECT_EQ(out["outcomes"].toObject()["complete"].toInt() + out["outcomes"].toObject()["short"].toInt(),
                  c.packets);
        if (c.bytes >= 0) {
            EXPECT_EQ(out["bytes"].toInt(), c.bytes);
            // Packets of one size: the two rates differ by exactly that size.
            const double bytesPerSecond = out["bytes_per_second"].toDouble();
            const double packetsPerSecond = out["packets_per_second"].toDouble();
            // Guards the division below. Both rates are taken over the same time, so it cancels
            // out: 9 / 3 gives 3 bytes a packet, 2052 / 2 gives 1026.
            ASSERT_GT(packetsPerSecond, 0) << Describe(r);
            EXPECT_NEAR(bytesPerSecond / packetsPerSecond, double(c.bytes) / c.packets, 1e-6) << Describe(r);
        } else {
            // Random packets are at most 64 bytes long, so 50 of them stay within 3200.
            EXPECT_LE(out["bytes"].toInt(), 64 * c.packets);
        }
        // A direction that was not used is left out of the summary, not shown with zeros.
        EXPECT_FALSE(r.Json().contains("in"));
    }
}

TEST_F(CliTest, RecvPrintsTheWindowsHexLines)
{
    const CtlResult r = Ctl({"--simulate", "--sim-source", "4", "recv", "0", "2", "--count", "3"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // The source counts its bytes up from 00 across reads, so 3 reads of 4 bytes end at 0B. A
    // lost, repeated or reordered read would show. Digits are upper case and a space follows each
    // byte, the last one too.
    EXPECT_EQ(r.out.toStdString(), "00 01 02 03 \n04 05 06 07 \n08 09 0A 0B \n");
    // The summary went to standard error, out of the data's way.
    EXPECT_FALSE(r.err.isEmpty());
}

TEST_F(CliTest, RecvWritesACaptureTheCheckerPasses)
{
    const QString capture = Path("run.log");
    // Both rounds write to the same capture file; the second has to append to it and leave the
    // first run whole.
    for (int run = 0; run < 2; ++run) {
        const CtlResult r = Ctl({"recv", "0", "1", "--simulate", "--sim-source", "1026", "--count", "300",
                                 "--quiet", "--capture", capture, "--json"});
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_TRUE(r.out.startsWith('{')) << "--quiet leaves only the summary: " << Describe(r);
        const QJsonObject summary = r.Json();
        EXPECT_EQ(summary["in"].toObject()["packets"].toInt(), 300);
        EXPECT_EQ(summary["in"].toObject()["bytes"].toInt(), 300 * 1026);
        EXPECT_EQ(summary["capture"].toObject()["records"].toInt(), 300);
        // Nothing queued on the simulated bus is left at the close.
        EXPECT_EQ(summary["unread_at_close_bytes"].toInt(-1), 0) << Describe(r);
    }
    // Two runs appended, each numbered from 1 as a new process of the window is.
    QByteArray output;
    // The totals are those of both runs together: 2 x 300 = 600 records of 1026 bytes make 615600.
    EXPECT_EQ(CaptureCheck({"--shared", capture}, output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("2 runs (2 with trailer), 600 records, 615600 bytes")) << output.toStdString();
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Had the second run gone on counting, 1 and 300 would each occur once and the numbers would
    // reach 600.
    EXPECT_EQ(text.count("00000001.("), 2);
    EXPECT_EQ(text.count("00000300.("), 2);
}

TEST_F(CliTest, ASignalEndsTheRunWithTrailerPcapAndSummary)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // A capture is appended to, so each signal needs its own file; otherwise the checker would
        // count two runs in the second round.
        const QString capture = Path(signal == SIGINT ? "int.log" : "term.log");
        const QString pcap = Path(signal == SIGINT ? "int.pcap" : "term.pcap");
        CtlProcess process(kCtl, {"--simulate", "--sim-source", "64", "recv", "0", "1", "--length", "64", "--quiet",
                                  "--capture", capture, "--pcap", pcap, "--json"});
        // Until the capture has records: the run is under way.
        for (int i = 0; i < 500 && QFile(capture).size() < 100000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        process.Signal(signal);
        const CtlResult r = process.Finish(10000);
        ASSERT_FALSE(r.crashed) << Describe(r);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        const QJsonObject summary = r.Json();
        EXPECT_TRUE(summary["interrupted"].toBool()) << Describe(r);
        const int records = summary["capture"].toObject()["records"].toInt();
        EXPECT_GT(records, 0);

        QByteArray output;
        EXPECT_EQ(CaptureCheck({capture}, output), 0) << output.toStdString();
        // A trailer shows that the run was closed in order and not just cut off.
        EXPECT_TRUE(output.contains("1 runs (1 with trailer)")) << output.toStdString();
        EXPECT_TRUE(output.contains(" " + QByteArray::number(records) + " records")) << output.toStdString();
        // Every transfer is in the pcap, the aborted last read with it.
        const std::vector<TsharkEvent> events = Tshark(pcap);
        const QJsonObject in = summary["in"].toObject();
        const int aborted = in["outcomes"].toObject()["aborted"].toInt();
        // A transfer has two events, its submission and its completion. 300 packets and 1 aborted
        // read would give 2 x 301 = 602.
        EXPECT_EQ(static_cast<int>(events.size()), 2 * (in["packets"].toInt() + aborted));
        // An aborted read completes as usbmon has a killed transfer: -ENOENT.
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const TsharkEvent &e) { return e.status == -ENOENT; }),
                  aborted);
    }
}

// Whether a transfer loop of process `pid` waits in the kernel (a read with
// no data waits on a futex): the moment a signal finds a read under way.
bool ALoopWaits(qint64 pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    // With an error_code a process that has gone gives an empty loop instead of an exception, and
    // the answer is false.
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream syscall(task.path() / "syscall");
        // The kernel writes the number of the system call a blocked thread is in as the first
        // field, and the word "running" for one that is not blocked. That word does not parse as a
        // number, so such a thread does not count.
        long number = -1;
        if (name == kLoopName && syscall >> number && number == SYS_futex)
            return true;
    }
    return false;
}

TEST_F(CliTest, ASignalAlsoEndsAReadThatWaitsForData)
{
    const QString capture = Path("idle.log");
    // Without --sim-source nothing arrives on the endpoint, so the first read waits until it is
    // stopped.
    CtlProcess process(kCtl, {"--simulate", "recv", "0", "1", "--capture", capture, "--json"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ALoopWaits(process.Pid()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked once more because the loop above also ends when its 30 seconds are over.
    ASSERT_TRUE(ALoopWaits(process.Pid())) << "the read never started";
    process.Signal(SIGINT);
    const CtlResult r = process.Finish(10000);
    // Being stopped by the user is a normal end, even though the only read was aborted and no
    // packet came.
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject in = r.Json()["in"].toObject();
    EXPECT_EQ(in["outcomes"].toObject()["aborted"].toInt(), 1) << Describe(r);
    // The failure as a key, its words beside it.
    EXPECT_EQ(in["last_failure"].toString(), "aborted") << Describe(r);
    EXPECT_EQ(in["last_failure_text"].toString(), "已中止") << Describe(r);
    // An abort is the program's own doing, so no error of the system is reported with it.
    EXPECT_FALSE(in.contains("last_system_error")) << Describe(r);
    QByteArray output;
    EXPECT_EQ(CaptureCheck({capture}, output), 0) << output.toStdString();
}

// Polls `done` every 10 ms, at most 10 s.
template <typename Done>
bool WaitFor(Done done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// zq640ctl's capture writer, once it runs.
pid_t CtlWriter(const CtlProcess &process)
{
    std::vector<pid_t> writers;
    WaitFor([&] { return !(writers = CaptureWriterPids(process.Pid())).empty(); });
    return writers.size() == 1 ? writers[0] : -1;
}

// The writer killed under way: the run ends on the next record, and the
// summary counts only records that are in the file.
TEST_F(CliTest, RecvWithItsWriterKilledCountsOnlyWhatIsInTheFile)
{
    const QString capture = Path("writer-killed.log");
    // The 60 seconds are longer than the 15 that Finish() allows below, so a run that did not
    // notice its writer's death would be killed and show as crashed.
    CtlProcess process(kCtl, {"--simulate", "--sim-source", "1026", "recv", "0", "1", "--quiet", "--seconds", "60",
                              "--capture", capture, "--json"});
    ASSERT_GT(process.Pid(), 0);
    // Some records have to be in the file first, since the count is expected to be above 0 at the
    // end.
    ASSERT_TRUE(WaitFor([&] { return QFile(capture).size() > 100000; }));
    const pid_t writer = CtlWriter(process);
    // Must hold before the kill: CtlWriter() gives -1 on failure, and kill(-1, ...) signals every
    // process the user may signal.
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    const CtlResult r = process.Finish(15000);
    ASSERT_FALSE(r.crashed) << Describe(r);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Json()["error"].toString().startsWith("记录文件写入失败")) << Describe(r);
    QByteArray output;
    // The killed writer could not write a trailer, so the checker is told to accept a run without
    // one.
    EXPECT_EQ(CaptureCheck({"--allow-unterminated", capture}, output), 0) << output.toStdString();
    const int records = r.Json()["capture"].toObject()["records"].toInt(-1);
    EXPECT_GT(records, 0) << Describe(r);
    // A killed writer may have written whole records it had not yet told of.
    const QRegularExpressionMatch inFile = QRegularExpression("(\\d+) records").match(QString::fromUtf8(output));
    ASSERT_TRUE(inFile.hasMatch()) << output.toStdString();
    EXPECT_LE(records, inFile.captured(1).toInt()) << output.toStdString() << Describe(r);
}

// A FIFO whose reader goes fails the capture; the run ends by itself.
TEST_F(CliTest, RecvIntoAFifoWhoseReaderLeavesEndsTheRun)
{
    const std::string fifo = m_dir.path() + "/gone.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the program starts, because a capture into a FIFO without a reader is refused.
    // O_NONBLOCK lets the open return at once, though nobody writes yet.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CtlProcess process(kCtl, {"--simulate", "--sim-source", "64", "recv", "0", "1", "--length", "64", "--quiet",
                              "--seconds", "60", "--capture", QString::fromStdString(fifo), "--json"});
    char bytes[4096];
    // The read does not block: it gives 0 without a writer and -1 without data, so it is repeated
    // until the first bytes show that the capture is under way.
    EXPECT_TRUE(WaitFor([&] { return read(reader, bytes, sizeof bytes) > 0; }));
    // With the last reader gone, the next write to the FIFO fails with EPIPE and raises SIGPIPE,
    // which the program must survive.
    close(reader);
    const CtlResult r = process.Finish(15000);
    ASSERT_FALSE(r.crashed) << "SIGPIPE, or still writing: " << Describe(r);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Json()["error"].toString().startsWith("记录文件写入失败")) << Describe(r);
}

TEST_F(CliTest, RecvIntoAFifoNobodyReadsIsRefused)
{
    const std::string fifo = m_dir.path() + "/unread.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const CtlResult r = Ctl({"--simulate", "--sim-source", "64", "recv", "0", "1", "--count", "3", "--capture",
                             QString::fromStdString(fifo)});
    // Refused as a usage fault before the run, because opening a FIFO for writing would otherwise
    // wait for a reader that may never come.
    EXPECT_EQ(r.exitCode, 2) << Describe(r);
    EXPECT_TRUE(r.err.contains("无法打开记录文件")) << Describe(r);
}

// A capture that cannot go on never holds the end of the run: a FIFO whose
// reader reads nothing, a writer stopped. The stop comes from Ctrl+C,
// SIGTERM or the time limit; the run ends soon after, the capture failed.
TEST_F(CliTest, AStuckCaptureEndsWithTheRun)
{
    const struct {
        bool fifo;
        int signal;  // 0: --seconds 1
    } cases[] = {{true, SIGINT}, {true, SIGTERM}, {true, 0}, {false, SIGINT}, {false, SIGTERM}, {false, 0}};
    int run = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.fifo ? "FIFO nobody reads" : "stopped writer") << ", signal "
                                        << c.signal);
        // The running number gives each case a new path, so no case meets a FIFO or a capture of
        // an earlier one.
        const std::string path = m_dir.path() + "/stuck" + std::to_string(run++) + (c.fifo ? ".fifo" : ".log");
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        QStringList arguments = {"--simulate", "--sim-source", "1026", "recv", "0", "1", "--quiet",
                                 "--capture", QString::fromStdString(path), "--json"};
        // The time limit counts from the start; the writer is stopped in it.
        arguments << "--seconds" << (c.signal == 0 ? "1" : "60");
        CtlProcess process(kCtl, arguments);
        ASSERT_GT(process.Pid(), 0);
        pid_t writer = -1;
        if (c.fifo) {
            // Full: what the pipe holds stands still.
            int before = -1;
            // FIONREAD tells how many bytes wait in the pipe. Two readings 100 ms apart that are
            // equal and above 0 mean that nothing more goes in: 40000 then 65536 goes on waiting,
            // 65536 twice ends it. `before` starts at -1, so the first reading cannot match.
            EXPECT_TRUE(WaitFor([&] {
                int queued = 0;
                ioctl(reader, FIONREAD, &queued);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const bool still = queued > 0 && queued == before;
                before = queued;
                return still;
            }));
        } else {
            writer = CtlWriter(process);
            ASSERT_GT(writer, 0);
            // A stopped writer is alive but reads nothing, so its pipe fills and no broken pipe
            // tells the program about it.
            ASSERT_EQ(kill(writer, SIGSTOP), 0);
        }
        if (c.signal != 0) {
            // Until its pipe is full and the receive loop waits on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            process.Signal(c.signal);
        }
        const CtlResult r = process.Finish(15000);
        // The writer is let go and the reader closed before the first ASSERT, since a failed one
        // returns at once and would leave a stopped process and an open descriptor behind.
        if (writer > 0)
            kill(writer, SIGCONT);
        if (reader >= 0)
            close(reader);
        ASSERT_FALSE(r.crashed) << "still stuck: " << Describe(r);
        EXPECT_EQ(r.exitCode, 1) << Describe(r);
        EXPECT_TRUE(r.Json()["error"].toString().startsWith("记录文件写入失败")) << Describe(r);
        const QJsonObject summary = r.Json();
        // A run ended by its time limit is not an interrupted one, although the stuck capture
        // fails both alike.
        EXPECT_EQ(summary["interrupted"].toBool(), c.signal != 0) << Describe(r);
        // The count is reported even for a failed capture; how many records it reaches depends on
        // the timing, so the value is not checked.
        EXPECT_TRUE(summary["capture"].toObject().contains("records")) << Describe(r);
    }
}

TEST_F(CliTest, LoopVerifiesTheReturnedStream)
{
    const struct {
        QStringList size;
        int count;
    } cases[] = {
        {{"--length", "1026"}, 500},
        {{"--length", "1"}, 500},
        {{"--random"}, 500},
        {{"--length", "1027"}, 100},
        {{"--length", "1048576"}, 16},
    };
    for (const auto &c : cases) {
        const CtlResult r = Ctl(QStringList{"--simulate", "loop", "0", "--out", "3", "--in", "3", "--count",
                                            QString::number(c.count), "--verify", "--json"} + c.size);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        const QJsonObject summary = r.Json();
        const QJsonObject loopback = summary["loopback"].toObject();
        const qint64 sent = summary["out"].toObject()["bytes"].toInteger();
        EXPECT_TRUE(loopback["ok"].toBool()) << Describe(r);
        EXPECT_EQ(summary["out"].toObject()["packets"].toInt(), c.count);
        // Sent, received and verified have to be the same number; a check that stopped halfway
        // without a mismatch would leave bytes unverified.
        EXPECT_EQ(loopback["bytes_verified"].toInteger(), sent);
        EXPECT_EQ(summary["in"].toObject()["bytes"].toInteger(), sent);
        EXPECT_GT(loopback["verified_bytes_per_second"].toDouble(), 0);
    }
}

TEST_F(CliTest, ALoopbackMismatchExitsWithOne)
{
    // With the source on, reads bring the source's bytes, not the echo.
    const CtlResult r = Ctl({"--simulate", "--sim-source", "64", "loop", "0", "--out", "1", "--in", "1", "--length",
                             "64", "--count", "10", "--verify", "--json"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const QJsonObject loopback = r.Json()["loopback"].toObject();
    EXPECT_FALSE(loopback["ok"].toBool());
    EXPECT_EQ(r.Json()["exit_code"].toInt(), 1);
}

TEST_F(CliTest, ALoopWithNothingBackSaysSo)
{
    // Endpoint 2 echoes nothing sent to endpoint 1.
    const CtlResult json = Ctl({"--simulate", "loop", "0", "--out", "1", "--in", "2", "--length", "64", "--count", "10",
                                "--verify", "--json"});
    EXPECT_EQ(json.exitCode, 1) << Describe(json);
    const QJsonObject loopback = json.Json()["loopback"].toObject();
    EXPECT_FALSE(loopback["ok"].toBool());
    // 10 packets of 64 bytes went out and none came back, hence 640 bytes in the verdict.
    EXPECT_EQ(loopback["verdict"].toString(), "没有收到回环数据（下传 640 字节未收回）") << Describe(json);
    // The same run without --json, where the verdict goes to standard error as text. It must not
    // say that no difference was found, since nothing was compared.
    const CtlResult text =
        Ctl({"--simulate", "loop", "0", "--out", "1", "--in", "2", "--length", "64", "--count", "10", "--verify"});
    EXPECT_EQ(text.exitCode, 1);
    const QString err = QString::fromUtf8(text.err);
    EXPECT_FALSE(err.contains("未发现不一致")) << Describe(text);
    EXPECT_TRUE(err.contains("回环核对：没有收到回环数据（下传 640 字节未收回）")) << Describe(text);
}

TEST_F(CliTest, AnInterruptedLoopPassesOnlyWhenWhatCameBackLinedUp)
{
    struct Case {
        QStringList arguments;
        int exitCode;
    };
    // No row has a --count or --seconds, so the signal is what ends these runs. The first two get
    // their own echo back; the third gets other bytes and the fourth none, and stopping early does
    // not excuse either.
    const Case cases[] = {
        {{"--simulate", "loop", "0", "--out", "1", "--in", "1", "--length", "64", "--verify", "--json"}, 0},
        {{"--simulate", "loop", "0", "--out", "1", "--in", "1", "--random", "--verify", "--json"}, 0},
        // Reads bring the source's bytes, never the echo.
        {{"--simulate", "--sim-source", "64", "loop", "0", "--out", "1", "--in", "1", "--length", "64", "--verify",
          "--json"},
         1},
        {{"--simulate", "loop", "0", "--out", "1", "--in", "2", "--length", "64", "--verify", "--json"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        CtlProcess process(kCtl, c.arguments);
        ASSERT_TRUE(process.WaitUntilHolding(SIGINT));
        // Gives the loop time to send and get back some data, which bytes_verified above 0 asks
        // for in the passing cases.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        process.Signal(SIGINT);
        const CtlResult r = process.Finish(10000);
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        const QJsonObject loopback = r.Json()["loopback"].toObject();
        EXPECT_TRUE(r.Json()["interrupted"].toBool());
        EXPECT_EQ(loopback["ok"].toBool(), c.exitCode == 0) << Describe(r);
        if (c.exitCode == 0) {
            EXPECT_GT(loopback["bytes_verified"].toInteger(), 0);
        }
    }
}

TEST_F(CliTest, LoopPcapHoldsBothDirectionsAsTsharkReadsThem)
{
    const QString pcap = Path("loop.pcap");
    const CtlResult r = Ctl({"--simulate", "--pcap", pcap, "loop", "0", "--out", "2", "--in", "2", "--length", "1026",
                             "--count", "20", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::string sent, received;
    int outEvents = 0, inEvents = 0;
    for (const TsharkEvent &e : Tshark(pcap)) {
        // 3 is the number usbmon gives to bulk transfers.
        EXPECT_EQ(e.transferType, 3);
        if (e.endpoint == 0x02) {
            ++outEvents;
            // Data going out is in the submission and data coming in is in the completion, so each
            // direction is collected from the event that carries it.
            if (e.type == 'S')
                sent += e.data;
        } else {
            EXPECT_EQ(e.endpoint, 0x82);
            ++inEvents;
            if (e.type == 'C' && e.status == 0)
                received += e.data;
        }
    }
    EXPECT_EQ(outEvents, 40);
    // 20 writes give exactly 40 events. For the reads 40 is only a lower bound, as there may be
    // more of them than writes, such as one still waiting at the end.
    EXPECT_GE(inEvents, 40);
    // The event data is text with two hex digits a byte, so 20 packets of 1026 bytes are 41040
    // characters.
    EXPECT_EQ(sent.size(), 2u * 20 * 1026);
    EXPECT_EQ(received, sent);
}

}  // namespace

TEST_F(CliTest, APcapOnAFullDiskEndsTheRunWithTheWritesReason)
{
    // /dev/full opens normally and fails each write with ENOSPC, so the fault shows during the
    // run. The clock tells an early end from one after the full 30 seconds.
    QElapsedTimer clock;
    clock.start();
    const CtlResult r = Ctl({"--simulate", "send", "0", "1", "--hex", "0102", "--seconds", "30", "--pcap", "/dev/full",
                             "--json"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_LT(clock.elapsed(), 20000) << "the run went on to its end";
    EXPECT_TRUE(r.Json()["error"].toString().contains("No space left on device")) << Describe(r);
}

TEST_F(CliTest, RecvWritesTheBytesAsTheyCameToARawFile)
{
    const QString raw = Path("in.bin");
    const QString pcap = Path("in.pcap");
    // An older file is put there first because the raw file is replaced, where a capture is
    // appended to: 10 x 16 = 160 bytes, not 172 with the 12 old ones.
    QFile old(raw);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older run");
    old.close();
    const CtlResult r = Ctl({"--simulate", "--sim-source", "16", "recv", "0", "1", "--length", "16", "--count", "10",
                             "--quiet", "--raw", raw, "--pcap", pcap, "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 160);
    // The same bytes as the completions a reader that is not ours sees.
    std::string received;
    // Completions on 0x81 carry the received data as hex digits in their order, so joined they can
    // be compared with the file's bytes in hex.
    for (const TsharkEvent &e : Tshark(pcap))
        if (e.endpoint == 0x81 && e.type == 'C')
            received += e.data;
    EXPECT_EQ(bytes.toHex().toStdString(), received);

    // What cannot be a file to write is refused before the run, as a usage fault.
    const QString fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const CtlResult refused = RunCtl(kCtl, {"--simulate", "recv", "0", "1", "--count", "1", "--raw", fifo}, 10000);
    EXPECT_EQ(refused.exitCode, 2) << Describe(refused);
    EXPECT_TRUE(QString::fromUtf8(refused.err).contains(QStringLiteral("无法创建原始数据文件"))) << Describe(refused);
}

TEST_F(CliTest, OutputThatIsLostFailsTheRun)
{
    // One row for each kind of output: data lines, a JSON summary, a plain listing and the help.
    // None of them may report success when its text went nowhere.
    const QStringList cases[] = {
        {"--simulate", "--sim-source", "4", "recv", "0", "1", "--count", "5"},
        {"--simulate", "send", "0", "1", "--hex", "01", "--json"},
        {"--simulate", "list"},
        {"--simulate", "info", "0", "--json"},
        {"--help"},
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess process;
        // Writes to /dev/full fail with ENOSPC. Output may sit in a buffer until the end, so the
        // program has to check its last flush too.
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(kCtl, arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("标准输出写入失败：No space left on device"))) << err.toStdString();
    }
}

// A file name is bytes: one that is not UTF-8 is written under the name the
// user gave, not under its look-alike with U+FFFD in it.
TEST_F(CliTest, FileNamesKeepTheBytesTheUserGave)
{
    const std::string dir = m_dir.path() + "/";
    // The byte E9 followed by a dot is not valid UTF-8, so any conversion to text and back would
    // change the name.
    const std::string input = dir + "caf\xe9.in";
    // The temporary stream is closed at the end of the statement, so both bytes are in the file
    // before the program reads it.
    std::ofstream(input, std::ios::binary) << "\x01\x02";
    const std::string capture = dir + "caf\xe9.log", raw = dir + "caf\xe9.bin", pcap = dir + "caf\xe9.pcap";
    const std::vector<std::vector<std::string>> runs = {
        {"--simulate", "--sim-source", "4", "recv", "0", "1", "--count", "2", "--quiet", "--capture", capture,
         "--raw=" + raw, "--pcap", pcap},
        {"--simulate", "send", "0", "1", "--file", input},
    };
    for (const std::vector<std::string> &run : runs) {
        // Through execv: a QProcess would pass the names as text.
        std::vector<char *> argv{const_cast<char *>(ZQ_STAGED_CTL)};
        for (const std::string &argument : run)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit leaves without running the test program's exit
            // handlers or writing its buffered output a second time; the parent sees 127 and
            // fails.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run[3] << " status " << status;
    }
    // The names are looked up with stat on the raw bytes, past any conversion by Qt. A size above
    // 0 shows that data went to this file.
    for (const std::string &name : {capture, raw, pcap}) {
        struct stat info{};
        EXPECT_EQ(stat(name.c_str(), &info), 0) << name;
        EXPECT_GT(info.st_size, 0) << name;
    }
    // EF BF BD is U+FFFD in UTF-8, which a decoder puts in place of the invalid E9.
    std::string replaced = dir + "caf\xef\xbf\xbd.log";
    struct stat info{};
    EXPECT_NE(stat(replaced.c_str(), &info), 0) << "written under a look-alike name";
}
