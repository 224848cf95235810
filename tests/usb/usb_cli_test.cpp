// zq640ctl as installed, on devices emulated under umockdev: the program
// finds them on its own libusb, says why one cannot be opened in the
// window's words, and loops data through one into a pcap file.
#include "UsbTestEnvironment.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

#include "CtlProcess.h"
#include "TempDir.h"
#include "TsharkEvents.h"

namespace {

// QStringLiteral builds its data at compile time, so the build has to define ZQ_STAGED_CTL as a
// quoted string literal; a bare path would not compile.
const QString kCtl = QStringLiteral(ZQ_STAGED_CTL);

// Streamed into nearly every assertion here, because the program runs as a separate process and
// its exit code and two streams are the only trace of why a run went wrong.
std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.toStdString() + "\nstderr: " +
           r.err.toStdString();
}

class UsbCli : public testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops early leaves no device behind to take
    // index 0 in the next one.
    void TearDown() override
    {
        // Whatever is still in m_plugged gets unplugged here, so a test that unplugs a device
        // itself must take it off the list first, or it would be unplugged twice.
        for (EmulatedDevice *device : m_plugged)
            Emulation().Unplug(device);
    }
    EmulatedDevice *Plug(EmulatedDeviceOptions options)
    {
        m_plugged.push_back(Emulation().Plug(options));
        return m_plugged.back();
    }

    // Devices that TearDown still has to unplug. Tests that pull a device out mid-run clear this
    // list before they do so.
    std::vector<EmulatedDevice *> m_plugged;
    TempDir m_dir{"usb_cli_test"};
};

TEST_F(UsbCli, ListSaysWhichDevicesOpenAsTheWindowDoes)
{
    EmulatedDeviceOptions free;
    free.port = 1;
    EmulatedDeviceOptions busy;
    busy.port = 2;
    // The device stays listed but its interface is held by someone else, so the run has to tell
    // "present" from "can be opened".
    busy.claimedElsewhere = true;
    Plug(free);
    Plug(busy);
    const CtlResult r = RunCtl(kCtl, {"--usb-id", "1209:0001", "list", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonArray devices = r.Json()["devices"].toArray();
    // Asserted, not expected, because the checks below index both entries. Port 1 comes before
    // port 2, which makes the free device index 0 and the busy one index 1.
    ASSERT_EQ(devices.size(), 2) << Describe(r);
    EXPECT_EQ(devices[0].toObject()["open"].toString(), "ok");
    EXPECT_EQ(devices[0].toObject()["bus"].toInt(), 1);
    EXPECT_EQ(devices[0].toObject()["ports"].toString(), "1");
    // Strings the device does not declare are empty in JSON.
    EXPECT_EQ(devices[0].toObject()["serial"].toString(), "");
    EXPECT_EQ(devices[1].toObject()["open"].toString(), "busy");
    EXPECT_EQ(devices[1].toObject()["open_text"].toString(), "设备接口被占用（内核驱动或其他程序）");

    // As text: the window's words for none and for busy.
    const CtlResult text = RunCtl(kCtl, {"--usb-id", "1209:0001", "list"});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    const QStringList lines = QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << Describe(text);
    // The two spaces after the 1 are part of the match: they end the port column, so a port such
    // as 10 or 1.2 would not pass for port 1.
    EXPECT_TRUE(lines[0].contains("端口 1  ")) << Describe(text);
    EXPECT_TRUE(lines[0].contains("（无） （无） （无）  可以打开")) << Describe(text);
    EXPECT_TRUE(lines[1].endsWith("设备接口被占用（内核驱动或其他程序）")) << Describe(text);
    const CtlResult info = RunCtl(kCtl, {"--usb-id", "1209:0001", "info", "0"});
    ASSERT_EQ(info.exitCode, 0) << Describe(info);
    EXPECT_TRUE(QString::fromUtf8(info.out).contains("厂商：（无）；产品：（无）；序列号：（无）")) << Describe(info);

    // Index 1 is the busy device, the second 1 is the endpoint. Failing to open gives exit code 3,
    // apart from the 1 that a run ends with when a transfer fails after opening.
    const CtlResult open = RunCtl(kCtl, {"--usb-id", "1209:0001", "recv", "1", "1", "--count", "1"});
    EXPECT_EQ(open.exitCode, 3) << Describe(open);
    EXPECT_TRUE(QString::fromUtf8(open.err).contains("打开1#设备失败! 设备接口被占用（内核驱动或其他程序）"))
        << Describe(open);
}

// A device's strings cannot steer the terminal: clear it, set its title, or
// forge a line in list.
TEST_F(UsbCli, DeviceStringsReachTheTerminalEscaped)
{
    EmulatedDeviceOptions o;
    // A C++ hex escape runs on for as long as hex digits follow. Here `[`, `]` and the closing
    // quote end each one; a digit or a letter from a to f put directly after \x07 would be read as
    // part of it.
    o.manufacturer = "\x1b[2J\x1b]0;owned\x07";
    o.productName = "Board\nFAKE 1209:0001";
    Plug(o);
    // Both text commands print the device's strings, so each has to do the escaping.
    for (const QStringList &arguments : {QStringList{"--usb-id", "1209:0001", "list"},
                                         QStringList{"--usb-id", "1209:0001", "info", "0"}}) {
        const CtlResult r = RunCtl(kCtl, arguments);
        ASSERT_EQ(r.exitCode, 0) << Describe(r);
        EXPECT_FALSE(r.out.contains('\x1b')) << Describe(r);
        EXPECT_FALSE(r.out.contains('\x07')) << Describe(r);
        // The doubled backslashes stand for one in the output: the byte 0x1B has to arrive as the
        // four visible characters \x1b. Checking only that the raw byte is absent would also pass
        // if the string were dropped.
        EXPECT_TRUE(r.out.contains("\\x1b[2J\\x1b]0;owned\\x07")) << Describe(r);
        EXPECT_TRUE(r.out.contains("Board\\x0aFAKE 1209:0001")) << Describe(r);
    }
    const CtlResult list = RunCtl(kCtl, {"--usb-id", "1209:0001", "list"});
    // A raw newline cannot be looked for directly, since list ends its own line with one. One
    // device must give one line; an unescaped name would make it two.
    EXPECT_EQ(QString::fromUtf8(list.out).split('\n', Qt::SkipEmptyParts).size(), 1) << Describe(list);
    // JSON carries the string as it is, escaped the JSON way.
    const CtlResult json = RunCtl(kCtl, {"--usb-id", "1209:0001", "list", "--json"});
    // Json() has parsed the output, which undoes the JSON escape, so the comparison is with a real
    // newline and not with the \x0a form of the text output.
    EXPECT_EQ(json.Json()["devices"].toArray()[0].toObject()["product"].toString(), "Board\nFAKE 1209:0001");
}

// A malformed device is shown as its descriptors declare it: every endpoint
// descriptor counted and listed, a burst of 256 not wrapped to 0.
TEST_F(UsbCli, InfoShowsEveryEndpointDescriptorAsDeclared)
{
    EmulatedDeviceOptions o;
    // 5000 Mbit/s is SuperSpeed, the speed at which endpoints carry companion descriptors and so a
    // burst size.
    o.speed = "5000";
    o.endpointNumbers = 8;  // 16 descriptors, and 16 more:
    // The list ends by repeating 0x0F and 0x8F. Only 30 addresses exist besides endpoint 0 (15
    // numbers, two directions), so 32 entries can only come out if repeated addresses are neither
    // merged nor dropped.
    o.extraEndpoints = {0x09, 0x89, 0x0A, 0x8A, 0x0B, 0x8B, 0x0C, 0x8C, 0x0D, 0x8D, 0x0E, 0x8E, 0x0F, 0x8F, 0x0F, 0x8F};
    // The companion's burst field counts from zero: 255 means 256 packets, a value that no longer
    // fits in eight bits and would turn into 0 there.
    o.companionMaxBurst = 255;
    Plug(o);

    const CtlResult text = RunCtl(kCtl, {"--usb-id", "1209:0001", "info", "0"});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // QStringList::indexOf compares whole lines and gives -1 when none matches, so the heading has
    // to be found before the subtraction below means anything.
    const qsizetype heading = lines.indexOf(QStringLiteral("端点 32 个："));
    ASSERT_GE(heading, 0) << Describe(text);
    // Counts everything after the heading, so the endpoint list must stay the last thing info
    // prints; a line added after it would fail here.
    ASSERT_EQ(lines.size() - heading - 1, 32) << "one line per descriptor\n" << Describe(text);
    EXPECT_TRUE(lines.last().contains(QStringLiteral("0x8F"), Qt::CaseInsensitive)) << Describe(text);
    EXPECT_TRUE(lines.last().contains(QStringLiteral("×256"))) << Describe(text);

    const CtlResult json = RunCtl(kCtl, {"--usb-id", "1209:0001", "info", "0", "--json"});
    ASSERT_EQ(json.exitCode, 0) << Describe(json);
    const QJsonArray endpoints = json.Json()["device"].toObject()["endpoints"].toArray();
    ASSERT_EQ(endpoints.size(), 32) << Describe(json);
    for (const QJsonValue &endpoint : endpoints)
        EXPECT_EQ(endpoint.toObject()["packets_per_interval"].toInt(), 256) << Describe(json);
}

TEST_F(UsbCli, LoopsThroughTheDeviceIntoAPcapFile)
{
    EmulatedDevice *device = Plug({});
    const QString pcap = QString::fromStdString(m_dir.path() + "/usb.pcap");
    // 20 packets of 16 bytes make 320 bytes, the figure that the verified count, the device's own
    // record and the capture are all held against.
    const CtlResult r = RunCtl(kCtl, {"--usb-id", "1209:0001", "loop", "0", "--out", "2", "--in", "2", "--length",
                                      "16", "--count", "20", "--verify", "--json", "--pcap", pcap});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject loopback = r.Json()["loopback"].toObject();
    EXPECT_TRUE(loopback["ok"].toBool()) << Describe(r);
    EXPECT_EQ(loopback["bytes_verified"].toInt(), 20 * 16);
    const std::vector<uint8_t> received = device->Received(kInterruptEndpoint);
    ASSERT_EQ(received.size(), 20u * 16);

    // The pcap names the device by its bus and address, the endpoint as
    // interrupt, and holds exactly the bytes the device took.
    unsigned bus = 0, address = 0;
    // %u reads decimal and skips leading zeros: /dev/bus/usb/001/002 gives bus 1 and address 2,
    // the numbers the capture should carry.
    ASSERT_EQ(std::sscanf(device->PathName().c_str(), "/dev/bus/usb/%u/%u", &bus, &address), 2);
    std::string error;
    std::string sent;
    for (const TsharkEvent &e : ReadWithTshark(ZQ_TSHARK, pcap.toStdString(), error)) {
        EXPECT_EQ(e.bus, static_cast<int>(bus));
        EXPECT_EQ(e.device, static_cast<int>(address));
        // In Linux's usbmon numbering 1 is an interrupt transfer; bulk would be 3.
        EXPECT_EQ(e.transferType, 1);
        // A transfer appears once when submitted ('S') and again when completed. Outgoing data
        // belongs to the submission, so taking only 'S' on 0x02 collects each packet once and
        // leaves out the echoes coming back on 0x82.
        if (e.endpoint == 0x02 && e.type == 'S')
            sent += e.data;
    }
    // If tshark fails and returns no events, the loop above checks nothing; this line then reports
    // the reason, and the comparison below fails as well, because 320 received bytes cannot equal
    // an empty string.
    EXPECT_EQ(error, "");
    EXPECT_EQ(sent, HexOf(received));
}

// With --in-flight the device never waits for the host between reads, and
// the packets still come out one a line, whole and in order.
TEST_F(UsbCli, AQuickStressPassesTheEmulatedLoopback)
{
    Plug({});
    const CtlResult r = RunCtl(kCtl, {"--usb-id", "1209:0001", "--timeout", "2000", "stress", "0", "--out", "1",
                                      "--in", "1", "--quick", "--json"},
                               60000);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject stress = r.Json()["stress"].toObject();
    EXPECT_EQ(stress["packet_size"].toInt(), 64) << "the emulated bulk endpoints' size";
    // Compared with the length of the reported list and not with a fixed number, so steps can be
    // added to the quick run without changing this test.
    EXPECT_EQ(stress["steps_passed"].toInt(), stress["steps"].toArray().size()) << Describe(r);
}

TEST_F(UsbCli, RecvKeepsTransfersInFlightAndThePacketsInOrder)
{
    EmulatedDevice *device = Plug({});
    CtlProcess process(kCtl, {"--usb-id", "1209:0001", "recv", "0", "1", "--length", "64", "--count", "20",
                              "--in-flight", "8", "--json"});
    // Nothing is sent until all eight reads are waiting at the device, so the packets really meet
    // a full queue and not reads issued one after another.
    ASSERT_TRUE(WaitFor([&] { return device->PendingIn() == 8; }));
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        // Length and content both differ from packet to packet: number 0 is 64 bytes of 00, number
        // 19 is 45 bytes of 13 hex. Two packets joined, split or swapped would therefore change
        // the expected text.
        const std::vector<uint8_t> packet(static_cast<size_t>(64 - i), static_cast<uint8_t>(i));
        device->Send(kBulkEndpoint, packet);
        // Each byte becomes two upper-case hex digits and a space, so 10 is "0A "; without the
        // padding it would be "A ".
        for (const uint8_t byte : packet)
            expected += QByteArray::number(byte, 16).rightJustified(2, '0').toUpper() + ' ';
        expected += '\n';
    }
    const CtlResult r = process.Finish(10000);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    // Only the start is compared, because the JSON report follows the packet lines on the same
    // stream.
    EXPECT_TRUE(r.out.startsWith(expected)) << Describe(r);
    EXPECT_EQ(r.Json()["in"].toObject()["packets"].toInt(), 20) << Describe(r);
    EXPECT_EQ(r.Json()["unread_at_close_bytes"].toInt(), 0) << Describe(r);
}

// The number asked for is the number kept in flight, not the default.
TEST_F(UsbCli, RecvKeepsAsManyTransfersInFlightAsAskedFor)
{
    EmulatedDevice *device = Plug({});
    CtlProcess process(kCtl, {"--usb-id", "1209:0001", "recv", "0", "1", "--length", "64", "--count", "6",
                              "--in-flight", "3", "--json"});
    ASSERT_TRUE(WaitFor([&] { return device->PendingIn() == 3; }));
    for (int i = 0; i < 6; ++i)
        device->Send(kBulkEndpoint, std::vector<uint8_t>(64, static_cast<uint8_t>(i)));
    const CtlResult r = process.Finish(10000);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.Json()["in"].toObject()["packets"].toInt(), 6) << Describe(r);
    // The wait above shows that three reads were reached; the peak shows that the run never went
    // beyond three, including while it refilled the queue between packets.
    EXPECT_EQ(device->PeakPendingIn(), 3);
}

// Echoes still on their way when the time is up are waited for and
// verified, not left outstanding.
TEST_F(UsbCli, ALoopForSomeSecondsTakesInTheEchoesStillOnTheirWay)
{
    EmulatedDevice *device = Plug({});
    // With echoes 300 ms late, packets sent near the end of the one-second run have not come back
    // when sending stops, which is the state this test needs.
    device->DelayEchoes(std::chrono::milliseconds(300));
    const CtlResult r = RunCtl(kCtl, {"--usb-id", "1209:0001", "loop", "0", "--out", "1", "--in", "1", "--length",
                                      "64", "--seconds", "1", "--verify", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonObject loopback = r.Json()["loopback"].toObject();
    EXPECT_TRUE(loopback["ok"].toBool()) << Describe(r);
    // How much goes out in a second depends on the machine, so the program's own count is taken as
    // the reference and the device's record and the verified bytes must both equal it.
    const qint64 sent = r.Json()["out"].toObject()["bytes"].toInteger();
    EXPECT_GT(sent, 0) << Describe(r);
    EXPECT_EQ(qint64(device->Received(kBulkEndpoint).size()), sent);
    EXPECT_EQ(loopback["bytes_verified"].toInteger(), sent) << Describe(r);
    EXPECT_EQ(loopback["bytes_pending"].toInteger(), 0) << Describe(r);
}

TEST_F(UsbCli, ADeviceRemovedMidRunEndsItWithOne)
{
    EmulatedDevice *device = Plug({});
    CtlProcess process(kCtl, {"--usb-id", "1209:0001", "recv", "0", "1", "--json"});
    // Waits for the read to reach the device, so the removal hits a transfer in progress and not
    // the program's start-up.
    ASSERT_TRUE(WaitFor([&] { return device->PendingIn() == 1; }));
    // Cleared before unplugging, so that TearDown does not unplug the same device again.
    m_plugged.clear();
    Emulation().Unplug(device);
    const CtlResult r = process.Finish(10000);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const QJsonObject in = r.Json()["in"].toObject();
    EXPECT_EQ(in["packets"].toInt(), 0);
    EXPECT_EQ(in["outcomes"].toObject()["device_gone"].toInt(), 1) << Describe(r);
}

// A transfer the device never completes ends within its bound as timed out,
// one read at a time or with transfers kept in flight.
TEST_F(UsbCli, ATransferTheDeviceNeverCompletesTimesOut)
{
    Plug({});
    for (const char *inFlight : {"1", "8"}) {
        SCOPED_TRACE(inFlight);
        const CtlResult r = RunCtl(kCtl, {"--usb-id", "1209:0001", "--timeout", "200", "recv", "0", "1", "--count",
                                          "5", "--in-flight", inFlight, "--json"});
        ASSERT_EQ(r.exitCode, 1) << Describe(r);
        const QJsonObject in = r.Json()["in"].toObject();
        EXPECT_EQ(in["packets"].toInt(), 0) << Describe(r);
        // One timeout is counted even with eight reads in flight: the run ends at the first
        // failure and does not report the other seven as failures of their own.
        EXPECT_EQ(in["outcomes"].toObject()["timeout"].toInt(), 1) << Describe(r);
        EXPECT_EQ(in["last_failure"].toString(), "timeout") << Describe(r);
        // The bound is 200 ms, so a shorter run would mean the read had failed early and was only
        // labelled a timeout.
        EXPECT_GE(r.Json()["seconds"].toDouble(), 0.2) << Describe(r);
        EXPECT_TRUE(r.Json()["incomplete"].toBool()) << Describe(r);
        EXPECT_EQ(r.Json()["done"].toInt(), 0) << Describe(r);
    }
}

TEST_F(UsbCli, ACountedRunTheDeviceLeavesIsIncomplete)
{
    EmulatedDevice *device = Plug({});
    CtlProcess process(kCtl, {"--usb-id", "1209:0001", "recv", "0", "1", "--count", "5", "--json"});
    ASSERT_TRUE(WaitFor([&] { return device->PendingIn() == 1; }));
    device->Send(kBulkEndpoint, {1, 2, 3});
    // A second submission shows that the program has taken the first packet and gone on to the
    // next read. PendingIn() could still be 1 from the first read, and pulling the device then
    // might leave done at 0.
    ASSERT_TRUE(WaitFor([&] { return device->InSubmissions().size() == 2; }));
    m_plugged.clear();
    Emulation().Unplug(device);
    const CtlResult r = process.Finish(10000);
    ASSERT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_TRUE(r.Json()["incomplete"].toBool()) << Describe(r);
    EXPECT_EQ(r.Json()["count"].toInt(), 5) << Describe(r);
    EXPECT_EQ(r.Json()["done"].toInt(), 1) << Describe(r);
}

}  // namespace

// Tests further down are run as well: gtest registers each TEST_F during static initialisation,
// before main starts.
int main(int argc, char **argv)
{
    return RunUsbTests(argc, argv);
}

namespace {

// lsusb -v's "  name   value ..." lines, in order.
std::vector<std::pair<std::string, std::string>> LsusbFields(const std::string &output)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, value;
        // "  bLength   18" gives {bLength, 18}. Unindented headings are dropped; an indented one
        // such as "  Configuration Descriptor:" gets through as a pair, which does no harm because
        // the caller skips names it is not looking for. The cast is needed because isalpha is
        // undefined for negative char values.
        if (line.rfind(" ", 0) == 0 && words >> name >> value && std::isalpha(static_cast<unsigned char>(name[0])))
            fields.emplace_back(name, value);
    }
    return fields;
}

// A value as lsusb prints it: 0x hex, BCD as 2.01, a power in mA, else decimal.
uint64_t LsusbValue(const std::string &name, const std::string &text)
{
    if (text.rfind("0x", 0) == 0)
        return std::stoull(text, nullptr, 16);
    // BCD digits are read as hex, each side of the dot being one byte: "2.01" gives 0x02 << 8 |
    // 0x01, which is 0x0201 as in the descriptor.
    if (name.rfind("bcd", 0) == 0) {
        const size_t dot = text.find('.');
        return std::stoull(text.substr(0, dot), nullptr, 16) << 8 | std::stoull(text.substr(dot + 1), nullptr, 16);
    }
    // The descriptor counts in units of 2 mA while lsusb prints milliamperes: for "100mA" stoull
    // stops at the m, and 100 / 2 gives the stored 50.
    if (name == "MaxPower")
        return std::stoull(text) / 2;
    return std::stoull(text);
}

std::vector<uint8_t> BytesOf(const QString &hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    return {bytes.begin(), bytes.end()};
}

}  // namespace

// The descriptors of the simulated device, as zq640ctl decodes them, given
// to an emulated device: lsusb reads the same fields with the same values.
TEST_F(UsbCli, DescriptorsDecodeAsLsusbDecodesTheSameBytes)
{
    const CtlResult r = RunCtl(kCtl, {"--simulate", "descriptors", "0", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonArray sources = r.Json()["sources"].toArray();
    // The code below relies on this order: device first, then configuration, which is also how the
    // two have to be joined for the emulated device.
    ASSERT_GE(sources.size(), 2);
    ASSERT_EQ(sources[0].toObject()["source"].toString(), "device");
    ASSERT_EQ(sources[1].toObject()["source"].toString(), "configuration");
    EmulatedDeviceOptions options;
    options.port = 1;
    options.endpointNumbers = 8;
    options.descriptors = BytesOf(sources[0].toObject()["raw"].toString());
    const std::vector<uint8_t> configuration = BytesOf(sources[1].toObject()["raw"].toString());
    options.descriptors.insert(options.descriptors.end(), configuration.begin(), configuration.end());
    Plug(options);

    // lsusb with the emulation's preload only: under a sanitizer build the
    // preload list starts with the sanitizer's runtime, which lsusb is not built for.
    std::string preload;
    // getenv returns null when the variable is unset, and a stream cannot be built from a null
    // pointer, hence the empty string.
    std::istringstream preloads(getenv("LD_PRELOAD") ? getenv("LD_PRELOAD") : "");
    for (std::string library; std::getline(preloads, library, ':');)
        if (library.find("umockdev") != std::string::npos)
            preload += (preload.empty() ? "" : ":") + library;
    FILE *pipe = popen(("LD_PRELOAD=" + preload + " lsusb -v -d 1209:0001 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    // Reads to the end of the output before pclose, so lsusb is never cut off while still writing.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    pclose(pipe);
    const auto printed = LsusbFields(output);
    ASSERT_FALSE(printed.empty()) << output;

    // Each decoded field of the device and configuration sources, in order.
    size_t at = 0;
    int compared = 0;
    for (int s = 0; s < 2; ++s) {
        for (const QJsonValue &descriptor : sources[s].toObject()["descriptors"].toArray()) {
            const QString kind = descriptor.toObject()["kind"].toString();
            if (kind == "class_specific")
                continue;  // lsusb shows these its own way
            for (const QJsonValue &f : descriptor.toObject()["fields"].toArray()) {
                const std::string name = f.toObject()["name"].toString().toStdString();
                SCOPED_TRACE(kind.toStdString() + " " + name);
                // `at` only moves forward, so the fields must appear in the same order in both
                // outputs. That is what ties a repeated name such as bLength to the right
                // descriptor; lines that only lsusb prints are passed over.
                while (at < printed.size() && printed[at].first != name)
                    ++at;
                ASSERT_LT(at, printed.size()) << "lsusb does not print it here\n" << output;
                EXPECT_EQ(LsusbValue(name, printed[at].second), uint64_t(f.toObject()["value"].toInteger()));
                ++at;
                ++compared;
            }
        }
    }
    // 14 + 8 + 18 + 96 = 136 fields. Without the total, a descriptor missing from the decoded JSON
    // would merely shorten the loops and the test would still pass.
    EXPECT_EQ(compared, 14 + 8 + 9 * 2 + 6 * 16) << "device, configuration, both settings and every endpoint";
}

namespace {

// The rules check fails on a device, by id.
std::set<std::string> FailedRules(const CtlResult &r)
{
    // A set holds each id once and in sorted order; std::set_difference in the test below needs
    // that order.
    std::set<std::string> failed;
    for (const QJsonValue &rule : r.Json()["rules"].toArray())
        if (rule["result"].toString() == "fail")
            failed.insert(rule["id"].toString().toStdString());
    return failed;
}

// A device descriptor and a configuration with two bulk endpoints, 0x01 and 0x81.
std::vector<uint8_t> TwoEndpointDescriptors()
{
    // The configuration's total length of 32 is 9 + 9 + 7 + 7, the parts that follow the device
    // descriptor. Words are little-endian: 0x00, 0x02 is a packet size of 512. Power 50 means 100
    // mA. Some cases below change these bytes by offset, so adding or moving a descriptor means
    // checking them.
    return {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x09, 0x12, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 1,
            9, 2, 32, 0, 1, 1, 0, 0x80, 50,
            9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
            7, 5, 0x01, 2, 0x00, 0x02, 0,
            7, 5, 0x81, 2, 0x00, 0x02, 0};
}

}  // namespace

// A broken device fails the rule its fault breaks, and no other than the
// same device made sound fails (the emulation answers fewer requests than a
// real device: those rules fail on both).
TEST_F(UsbCli, CheckFindsTheFaultOfEachBrokenDevice)
{
    // The device descriptor takes 18 bytes, so the configuration starts here. Within it, offset 2
    // is the low byte of the total length, 4 the number of interfaces and 8 the maximum power.
    constexpr size_t kConfiguration = 18;
    struct Case {
        const char *what;
        const char *rule;
        // The same device without the fault. Its failures are the baseline that is subtracted from
        // those of the broken one.
        EmulatedDeviceOptions sound;
        std::function<void(EmulatedDeviceOptions &)> breakIt;
    };
    // Packet sizes legal at high speed.
    EmulatedDeviceOptions made;
    made.bulkMaxPacket = 512;
    made.interruptMaxPacket = 1024;
    EmulatedDeviceOptions described;
    described.descriptors = TwoEndpointDescriptors();
    // Turns an edit of descriptor bytes into an edit of options, the form Case stores. The inner
    // lambda captures by value because it outlives this call.
    const auto change = [](std::function<void(std::vector<uint8_t> &)> change) {
        return [change](EmulatedDeviceOptions &o) { change(o.descriptors); };
    };
    const Case cases[] = {
        {"endpoint 0x81 twice", "endpoint.unique-address", made,
         [](EmulatedDeviceOptions &o) { o.extraEndpoints = {0x81}; }},
        {"100-byte bulk endpoints at high speed", "endpoint.max-packet", made,
         [](EmulatedDeviceOptions &o) { o.bulkMaxPacket = 100; }},
        {"two 16-byte interrupt transactions a microframe", "endpoint.max-packet", made,
         [](EmulatedDeviceOptions &o) {
             // At high speed, two transactions a microframe require packets of 513 to 1024 bytes.
             // Each setting would be legal without the other; the pair is the fault.
             o.interruptMaxPacket = 16;
             o.interruptTransactions = 2;
         }},
        {"wTotalLength four too many", "config.total-length", described,
         change([](std::vector<uint8_t> &d) { d[kConfiguration + 2] += 4; })},
        {"502 mA", "config.max-power", described, change([](std::vector<uint8_t> &d) { d[kConfiguration + 8] = 251; })},
        {"two interfaces declared, one there", "config.num-interfaces", described,
         change([](std::vector<uint8_t> &d) { d[kConfiguration + 4] = 2; })},
    };
    // Plugs and unplugs directly, not through the fixture, so that only one device is present at a
    // time and index 0 is always the one meant. It uses EXPECT because ASSERT returns without a
    // value, which a lambda returning a pair cannot do.
    auto check = [&](const EmulatedDeviceOptions &o) {
        EmulatedDevice *device = Emulation().Plug(o);
        const CtlResult r = RunCtl(kCtl, {"--usb-id", "1209:0001", "--json", "check", "0"});
        Emulation().Unplug(device);
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << Describe(r);
        return std::pair{FailedRules(r), r};
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedDeviceOptions broken = c.sound;
        c.breakIt(broken);
        const auto [base, baseRun] = check(c.sound);
        // Had the sound device failed this rule too, the subtraction below would remove it and the
        // fault would seem to go unnoticed.
        EXPECT_FALSE(base.count(c.rule)) << Describe(baseRun);
        const auto [failed, run] = check(broken);
        std::set<std::string> added;
        std::set_difference(failed.begin(), failed.end(), base.begin(), base.end(), std::inserter(added, added.end()));
        // Equality, not membership: the fault has to add its own rule and nothing else. For 502
        // mA, stored as 251, that is config.max-power alone.
        EXPECT_EQ(added, std::set<std::string>{c.rule}) << Describe(run);
        EXPECT_EQ(run.exitCode, 1);
    }
}
