// zq640ctl ctrl as installed, on the simulated bus: the request as given,
// the reply, its check against --expect, the named requests and the pcap.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "CtlProcess.h"
#include "TempDir.h"
#include "TsharkEvents.h"

namespace {

// Hands command lines to the program at ZQ_STAGED_CTL and judges what comes back: exit code,
// standard output, standard error and JSON. Simulated() puts the simulated bus and device 0 in
// front of a ctrl request, Ctl() runs the finished line, and Describe() shows the result when an
// expectation fails. The pcap test has two runs write captures into a temporary directory and
// reads them back through tshark, so a decoder other than the program's own judges the bytes. The
// descriptors test runs that command as text, as JSON and on an index with no device.
CtlResult Ctl(const QStringList &arguments)
{
    return RunCtl(QStringLiteral(ZQ_STAGED_CTL), arguments);
}

// Cuts standard output to 2000 bytes so that a long dump doesn't bury the failure; standard error
// is shown whole, since the verdict is told there.
std::string Describe(const CtlResult &r)
{
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out.left(2000).toStdString() +
           "\nstderr: " + r.err.toStdString();
}

// --simulate stands before the command name and the device index after it, so callers pass ctrl's
// own options alone: {"--clear-halt", "0x81"} runs as "--simulate ctrl 0 --clear-halt 0x81".
QStringList Simulated(const QStringList &arguments)
{
    return QStringList{"--simulate", "ctrl", "0"} + arguments;
}

TEST(CtlControl, RequestsAsGivenWithTheirReplyAndVerdict)
{
    // A row is one run of the program. The request type in a message is direction, type and
    // recipient put together: vendor OUT to the device is 0x00 | 0x40 | 0 = 0x40, and GET_STATUS
    // of an endpoint is 0x80 | 0 | 2 = 0x82. Reply bytes are counted from 0, so 12 01 against 12
    // 02 differs at byte 1.
    struct Case {
        const char *what;
        QStringList arguments;
        // 0 when the request ended as asked, a STALL under --expect-stall included; 1 when the
        // reply differs, is short, or the device refuses unasked.
        int exitCode;
        const char *out;  // standard output, whole
        const char *err;  // in standard error; nullptr: nothing asked of it
    } cases[] = {
        {"vendor OUT", {"--type", "vendor", "--recipient", "device", "--request", "1", "--out", "--hex", "0102"}, 0,
         "", "0x40 = 主机到设备，厂商请求，接收者：设备；完成，2 字节"},
        {"the device descriptor's first two bytes",
         {"--type", "standard", "--recipient", "device", "--request", "6", "--value", "0x0100", "--in", "2",
          "--expect", "1201"},
         0, "12 01\n", nullptr},
        {"a reply unlike the one expected",
         {"--type", "standard", "--recipient", "device", "--request", "6", "--value", "0x0100", "--in", "2",
          "--expect", "1202"},
         1, "12 01\n", "第 1 字节为 01，应为 02"},
        {"a reply shorter than expected",
         {"--type", "standard", "--request", "6", "--value", "0x0100", "--in", "1", "--expect", "1201"}, 1, "12\n",
         "回复只有 1 字节，第 1 字节应为 01"},
        {"a request the device refuses", {"--type", "vendor", "--request", "0x33", "--in", "4"}, 1, "",
         "端点停止(STALL)"},
        {"a refusal expected", {"--type", "vendor", "--request", "0x33", "--in", "4", "--expect-stall"}, 0, "",
         nullptr},
        {"a refusal expected that does not come", {"--get-status", "--expect-stall"}, 1, "00 00\n",
         "没有以 STALL 拒绝"},
        {"the halt of an endpoint, by its GET_STATUS",
         {"--get-status", "--recipient", "endpoint", "--index", "0x81", "--count", "2", "--interval", "0"}, 0,
         "00 00\n00 00\n", "0x82 = 设备到主机，标准请求，接收者：端点"},
        {"clear-halt", {"--clear-halt", "0x81"}, 0, "", "0x02 = 主机到设备，标准请求，接收者：端点；完成，0 字节"},
        {"a string in Chinese", {"--get-descriptor", "3,2,0x0804", "--in", "4"}, 0, "0E 03 21 6A\n", nullptr},
        {"a long reply in lines of sixteen", {"--get-descriptor", "2", "--in", "18"}, 0,
         "09 02 92 00 01 01 04 80 32 09 04 00 00 10 FF 00\n00 05\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CtlResult r = Ctl(Simulated(c.arguments));
        EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
        // Compared whole, so an empty `out` demands that nothing was printed. The bytes of a reply
        // that fails its check are still printed: the row expecting 1202 must show 12 01.
        EXPECT_EQ(QString::fromUtf8(r.out), QString::fromUtf8(c.out)) << Describe(r);
        if (c.err) {
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8(c.err))) << Describe(r);
        }
    }
}

// The transfer and the check are told apart: the reply arrives, so the result and the outcome
// count say complete, while the compare of 1201 with 1202 alone makes the exit code 1.
TEST(CtlControl, JsonTellsTheRequestTheReplyAndWhereItDiffered)
{
    const CtlResult r = Ctl(Simulated({"--get-descriptor", "1", "--in", "2", "--expect", "1202", "--json"}));
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const QJsonObject json = r.Json();
    EXPECT_EQ(json["command"].toString(), "ctrl");
    EXPECT_EQ(json["request_type"].toInt(), 0x80);
    EXPECT_EQ(json["request"].toInt(), 6);
    // The descriptor type goes in the high byte and the index, 0 when not given, in the low one: 1
    // << 8 | 0 = 0x0100.
    EXPECT_EQ(json["value"].toInt(), 0x0100);
    EXPECT_EQ(json["last_reply"].toString(), "1201");
    EXPECT_EQ(json["last_result"].toString(), "complete");
    // The default of true makes a missing key fail here; with the usual default of false it would
    // pass unnoticed.
    EXPECT_EQ(json["expect_ok"].toBool(true), false);
    EXPECT_EQ(json["first_mismatch"].toInt(), 1);
    EXPECT_EQ(json["exit_code"].toInt(), 1);
    EXPECT_EQ(json["outcomes"].toObject()["complete"].toInt(), 1);
}

// Exit code 2 keeps a badly written command apart from a request that failed, which gives 1, and
// from a device that isn't there, which gives 3.
TEST(CtlControl, UsageErrorsExitWithTwo)
{
    // Several rows sit just outside a field: 256 doesn't fit the 8-bit request, 0x10000 doesn't
    // fit the 16-bit value, and descriptor type 0x100 doesn't fit the value's high byte. "012" has
    // half a byte left over, and "1,2,3,4" has one part more than type, index and language.
    const QStringList cases[] = {
        {"--request", "1", "--out"},                                           // no type
        {"--type", "bulk", "--request", "1", "--out"},                          // no such type
        {"--type", "vendor", "--out"},                                         // no request
        {"--type", "vendor", "--request", "256", "--out"},                      // too big
        {"--type", "vendor", "--request", "0x1g", "--out"},
        {"--type", "vendor", "--request", "1"},                                 // no direction
        {"--type", "vendor", "--request", "1", "--in", "2", "--out"},           // both
        {"--type", "vendor", "--request", "1", "--in", "4097"},
        {"--type", "vendor", "--request", "1", "--in", "2", "--hex", "01"},     // data for an IN request
        {"--type", "vendor", "--request", "1", "--out", "--hex", "012"},
        {"--type", "vendor", "--request", "1", "--recipient", "hub", "--out"},
        {"--type", "vendor", "--request", "1", "--value", "0x10000", "--out"},
        {"--type", "vendor", "--request", "1", "--out", "--expect", "01"},      // nothing comes back
        {"--get-status", "--clear-halt", "0x81"},
        {"--get-status", "--type", "vendor"},
        {"--clear-halt", "0x00"},
        {"--clear-halt", "0x81", "--in", "2"},
        {"--get-descriptor", "1,2,3,4"},
        {"--get-descriptor", "0x100"},
    };
    for (const QStringList &arguments : cases) {
        // The rows have no names, so the arguments themselves tell which one failed.
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CtlResult r = Ctl(Simulated(arguments));
        EXPECT_EQ(r.exitCode, 2) << Describe(r);
    }
    // loop's --out still takes its endpoint.
    EXPECT_EQ(Ctl({"--simulate", "loop", "0", "--out", "1", "--in", "1", "--length", "4", "--count", "1"}).exitCode,
              0);
}

TEST(CtlControl, PcapHoldsTheSetupPacketsAsTsharkDecodesThem)
{
    TempDir dir("ctrl_test");
    const QString out = QString::fromStdString(dir.path() + "/out.pcap");
    const QString in = QString::fromStdString(dir.path() + "/in.pcap");
    // --pcap belongs before the command name, like --simulate. A failed run stops the test here,
    // as there would be no capture worth decoding.
    ASSERT_EQ(Ctl({"--simulate", "--pcap", out, "ctrl", "0", "--type", "vendor", "--request", "1", "--value",
                   "0x1234", "--index", "7", "--out", "--hex", "0102", "--count", "2"})
                  .exitCode,
              0);
    ASSERT_EQ(Ctl({"--simulate", "--pcap", in, "ctrl", "0", "--get-descriptor", "1", "--in", "18"}).exitCode, 0);

    std::string error;
    const std::vector<TsharkSetup> outSetups = ReadSetupsWithTshark(ZQ_TSHARK, out.toStdString(), error);
    EXPECT_EQ(error, "");
    // --count 2 sends the request twice, so two setup packets must be there and the loop checks
    // both; an empty list would otherwise pass the loop without a single check.
    ASSERT_EQ(outSetups.size(), 2u);
    for (const TsharkSetup &s : outSetups) {
        // usbmon numbers control transfers 2.
        EXPECT_EQ(s.transferType, 2);
        EXPECT_EQ(s.endpoint, 0x00);
        EXPECT_EQ(s.requestType, 0x40);
        EXPECT_EQ(s.request, 1);
        // Value and index are compared as the text tshark gives, the value in hexadecimal and the
        // index in decimal.
        EXPECT_EQ(s.value, "0x1234");
        EXPECT_EQ(s.index, "7");
        EXPECT_EQ(s.length, 2u);
        EXPECT_EQ(s.data, "0102") << "the OUT data stage goes with the submit";
    }
    const std::vector<TsharkSetup> inSetups = ReadSetupsWithTshark(ZQ_TSHARK, in.toStdString(), error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(inSetups.size(), 1u);
    // The direction bit is set on endpoint 0 for an IN request; the OUT requests above show 0x00.
    EXPECT_EQ(inSetups[0].endpoint, 0x80);
    EXPECT_EQ(inSetups[0].requestType, 0x80);
    EXPECT_EQ(inSetups[0].request, 6);
    EXPECT_EQ(inSetups[0].length, 18u);
    // The IN data stage goes with the completion.
    const std::vector<TsharkEvent> events = ReadWithTshark(ZQ_TSHARK, in.toStdString(), error);
    // One request makes two events, the submit and its completion. The sizes must be known before
    // events[0] and events[1] are touched.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 'S');
    EXPECT_EQ(events[0].dataLength, 0u);
    EXPECT_EQ(events[1].type, 'C');
    EXPECT_EQ(events[1].transferType, 2);
    EXPECT_EQ(events[1].status, 0);
    EXPECT_EQ(events[1].dataLength, 18u);
    // The same URB id on both events is what ties the completion to its submit.
    EXPECT_EQ(events[1].urbId, events[0].urbId);
}

}  // namespace

namespace {

// descriptors: the text in lsusb -v's order and the JSON with each raw descriptor and its offset.
TEST(CtlDescriptors, TextAndJsonOfTheSimulatedDevice)
{
    const CtlResult text = Ctl({"--simulate", "descriptors", "0"});
    ASSERT_EQ(text.exitCode, 0) << Describe(text);
    const QString out = QString::fromUtf8(text.out);
    // The search for a line starts where the one before was found, so the list checks the order as
    // well as the presence of its lines.
    qsizetype at = 0;
    for (const char *line : {"设备描述符：", "  idVendor               0x1209", "配置描述符：", "  接口描述符：",
                             "    厂商自定义类专用描述符：", "      07 24 01 00 01 03 00", "    端点描述符：",
                             "BOS 描述符：", "  USB 2.0 扩展：", "设备限定描述符：", "语言列表： 0x0409 0x0804",
                             "字符串 2（语言 0x0804）：模拟回环设备"}) {
        const qsizetype found = out.indexOf(QString::fromUtf8(line), at);
        // A line that is missing, or stands only before the last one found, gives -1, which is
        // below `at` and fails.
        EXPECT_GE(found, at) << line << "\n" << Describe(text);
        // After a miss the position stays put, so the lines that follow are still judged from the
        // last place found.
        if (found >= 0)
            at = found;
    }

    const CtlResult r = Ctl({"--simulate", "descriptors", "0", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const QJsonArray sources = r.Json()["sources"].toArray();
    // The entries at 1 and 2 are picked out by position further down.
    ASSERT_GE(sources.size(), 4);
    for (const QJsonValue &value : sources) {
        const QJsonObject source = value.toObject();
        SCOPED_TRACE(source["source"].toString().toStdString());
        // The descriptors lie end to end over the source's raw bytes.
        const QByteArray raw = QByteArray::fromHex(source["raw"].toString().toLatin1());
        // Adds up the lengths met so far, which must equal the next descriptor's offset. In the
        // configuration, 9 bytes of configuration and 9 of interface put the third descriptor at
        // 18.
        qint64 offset = 0;
        for (const QJsonValue &d : source["descriptors"].toArray()) {
            EXPECT_EQ(d.toObject()["offset"].toInteger(), offset);
            const QByteArray bytes = QByteArray::fromHex(d.toObject()["raw"].toString().toLatin1());
            EXPECT_EQ(raw.mid(offset, bytes.size()), bytes);
            offset += bytes.size();
        }
        // Ending exactly at the size shows that no raw bytes were left out after the last
        // descriptor.
        EXPECT_EQ(offset, raw.size());
    }
    const QJsonArray configuration = sources[1].toObject()["descriptors"].toArray();
    const QJsonObject classSpecific = configuration[2].toObject();
    EXPECT_EQ(classSpecific["kind"].toString(), "class_specific");
    EXPECT_EQ(classSpecific["class"].toObject()["key"].toString(), "vendor_specific");
    EXPECT_EQ(classSpecific["offset"].toInt(), 18);
    EXPECT_EQ(sources[2].toObject()["source"].toString(), "bos");
    // Entry 0 is the BOS header, so the first capability is entry 1.
    EXPECT_EQ(sources[2].toObject()["descriptors"].toArray()[1].toObject()["kind"].toString(), "usb2_extension");
    // No simulated device sits at index 4.
    EXPECT_EQ(Ctl({"--simulate", "descriptors", "4"}).exitCode, 3);
}

}  // namespace
