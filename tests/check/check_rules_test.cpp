// zq640ctl check run in this process on the simulated device, sound and
// broken on purpose: the sound one passes, each broken one fails with
// exactly its rule; afterwards the device still loops back.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CheckRule.h"
#include "CtlCommand.h"
#include "CtlProcess.h"
#include "InProcessRun.h"
#include "RunControl.h"
#include "TempDir.h"
#include "zq645_sim.h"

extern const CtlCommand kCheckCommand, kLoopCommand;

namespace {

using Bytes = std::vector<uint8_t>;

struct CtlRun {
    int exitCode = -1;
    QJsonObject summary;
    std::string Describe() const
    {
        return "exit " + std::to_string(exitCode) + ": " +
               QJsonDocument(summary["findings"].toArray()).toJson(QJsonDocument::Compact).toStdString();
    }
    // The rules that did not simply pass.
    std::set<std::string> NotPassed() const
    {
        std::set<std::string> ids;
        for (const QJsonValue &rule : summary["rules"].toArray())
            if (rule["result"].toString() != "pass")
                ids.insert(rule["id"].toString().toStdString());
        return ids;
    }
};

CtlRun RunCommand(const CtlCommand &command, CtlOptions options)
{
    options.json = true;
    CtlRun run;
    run.summary = RunInProcess(command, options, run.exitCode);
    return run;
}

CtlRun Check(uint32_t requestTimeoutMs = 0, std::string junitPath = {})
{
    CtlOptions options;
    options.simulate = true;
    options.timeoutMs = requestTimeoutMs;
    options.junitPath = std::move(junitPath);
    return RunCommand(kCheckCommand, options);
}

CtlRun Loop()
{
    CtlOptions options;
    options.ownTimeLimit = true;
    options.simulate = true;
    options.outEndpoint = options.inEndpoint = 1;
    options.length = 64;
    options.count = 200;
    options.verify = true;
    options.timeoutMs = 2000;
    return RunCommand(kLoopCommand, options);
}

Bytes Raw(uint8_t type, uint8_t index, uint16_t language)
{
    Bytes bytes(ZQ645_MAX_CONTROL);
    const int32_t n = ZQ645GetRawDescriptor(0, type, index, language, bytes.data(), uint32_t(bytes.size()));
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

void PutTotal(Bytes &d)
{
    d[2] = uint8_t(d.size() & 0xFF);
    d[3] = uint8_t(d.size() >> 8);
}

// A descriptor of the sound device changed by `change`; no change: taken away.
std::function<void()> Changed(uint8_t type, uint8_t index, uint16_t language, std::function<void(Bytes &)> change)
{
    return [=] {
        Bytes d = Raw(type, index, language);
        ASSERT_FALSE(d.empty());
        if (!change) {
            ASSERT_TRUE(zq645_sim_set_descriptor(0, type, index, language, nullptr, 0));
            return;
        }
        change(d);
        ASSERT_TRUE(zq645_sim_set_descriptor(0, type, index, language, d.data(), uint32_t(d.size())));
    };
}

std::function<void()> Configuration(std::function<void(Bytes &)> change)
{
    return Changed(ZQ645_DESCRIPTOR_CONFIGURATION, 0, 0, std::move(change));
}

std::function<void()> Reply(uint8_t type, uint8_t request, Bytes bytes)
{
    return [=] { ASSERT_TRUE(zq645_sim_control_reply(0, type, request, bytes.data(), uint32_t(bytes.size()))); };
}

// In the sound configuration: the interface at 9, its class-specific
// descriptor at 18, the endpoints from 25 (0x01, 0x81, 0x02, ...), 7 bytes each.
constexpr size_t kInterface = 9, kClassSpecific = 18, kEndpoints = 25;
constexpr size_t Endpoint(size_t k) { return kEndpoints + 7 * k; }

constexpr uint8_t kIn = ZQ645_REQUEST_IN;
constexpr uint16_t kEnglish = ZQ645_SIM_LANGUAGE_ENGLISH, kChinese = ZQ645_SIM_LANGUAGE_CHINESE;

struct Fault {
    const char *what;
    const char *rule;
    bool error;  // false: a warning only, the check still passes
    std::function<void()> arm;
};

const std::vector<Fault> &Faults()
{
    static const std::vector<Fault> faults = {
        {"an endpoint of 8 bytes", "descriptor.length", true,
         Configuration([](Bytes &d) {
             d[Endpoint(0)] = 8;
             d.insert(d.begin() + long(Endpoint(1)), 0);
             PutTotal(d);
         })},
        {"a device descriptor of 19 bytes", "descriptor.length", true,
         Changed(ZQ645_DESCRIPTOR_DEVICE, 0, 0, [](Bytes &d) {
             d[0] = 19;
             d.push_back(0);
         })},
        {"a lone byte at the configuration's end", "descriptor.length", true, Configuration([](Bytes &d) {
             d.push_back(1);
             PutTotal(d);
         })},
        {"a string descriptor inside the configuration", "descriptor.type", true,
         Configuration([](Bytes &d) { d[kClassSpecific + 1] = ZQ645_DESCRIPTOR_STRING; })},
        {"wTotalLength one too many", "config.total-length", true, Configuration([](Bytes &d) { ++d[2]; })},
        {"two interfaces declared, one there", "config.num-interfaces", true, Configuration([](Bytes &d) { d[4] = 2; })},
        {"15 endpoints declared, 16 there", "interface.num-endpoints", true,
         Configuration([](Bytes &d) { d[kInterface + 4] = 15; })},
        {"an association of interfaces 0 and 1, only 0 there", "iad.interfaces", true, Configuration([](Bytes &d) {
             const Bytes association = {8, 0x0B, 0, 2, 0xFF, 0, 0, 0};
             d.insert(d.begin() + long(kInterface), association.begin(), association.end());
             PutTotal(d);
         })},
        {"endpoint 0x01 twice", "endpoint.unique-address", true,
         Configuration([](Bytes &d) { d[Endpoint(2) + 2] = 0x01; })},
        {"a 256-byte bulk endpoint at high speed", "endpoint.max-packet", true, Configuration([](Bytes &d) {
             d[Endpoint(0) + 4] = 0x00;
             d[Endpoint(0) + 5] = 0x01;
         })},
        {"two transactions a microframe of 512 bytes", "endpoint.max-packet", true, Configuration([](Bytes &d) {
             d[Endpoint(0) + 3] = ZQ645_TYPE_INTERRUPT;
             d[Endpoint(0) + 5] = 0x0A;  // 0x0A00: one more transaction, 512 bytes
             d[Endpoint(0) + 6] = 1;
         })},
        {"a 32-byte endpoint 0 at high speed", "device.max-packet0", true,
         Changed(ZQ645_DESCRIPTOR_DEVICE, 0, 0, [](Bytes &d) { d[7] = 32; })},
        {"an interrupt endpoint polled at 0", "endpoint.interval", true, Configuration([](Bytes &d) {
             d[Endpoint(0) + 3] = ZQ645_TYPE_INTERRUPT;
             d[Endpoint(0) + 6] = 0;
         })},
        {"502 mA", "config.max-power", true, Configuration([](Bytes &d) { d[8] = 251; })},
        {"a string of odd length", "string.descriptor", true,
         Changed(ZQ645_DESCRIPTOR_STRING, 1, kEnglish, [](Bytes &d) { d = {5, 3, 'z', 0, 'q'}; })},
        {"no languages", "string.languages", true,
         Changed(ZQ645_DESCRIPTOR_STRING, 0, 0, [](Bytes &d) { d = {2, 3}; })},
        {"the configuration's string missing in Chinese", "string.present", true,
         Changed(ZQ645_DESCRIPTOR_STRING, 4, kChinese, nullptr)},
        {"BOS wTotalLength one too many", "bos.total-length", true,
         Changed(ZQ645_DESCRIPTOR_BOS, 0, 0, [](Bytes &d) { ++d[2]; })},
        {"two capabilities declared, one there", "bos.total-length", true,
         Changed(ZQ645_DESCRIPTOR_BOS, 0, 0, [](Bytes &d) { d[4] = 2; })},
        {"a USB 2.0 extension of 8 bytes", "bos.capability-length", true,
         Changed(ZQ645_DESCRIPTOR_BOS, 0, 0, [](Bytes &d) {
             d[5] = 8;
             d.push_back(0);
             PutTotal(d);
         })},
        {"no qualifier at high speed", "device.qualifier", true,
         Changed(ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, nullptr)},
        {"a qualifier with two configurations", "device.qualifier", true,
         Changed(ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, [](Bytes &d) { d[8] = 2; })},
        {"bcdUSB 2.01 without a BOS", "device.bcd-usb", true, Changed(ZQ645_DESCRIPTOR_BOS, 0, 0, nullptr)},
        {"bcdUSB 2.00 with a BOS", "device.bcd-usb", false,
         Changed(ZQ645_DESCRIPTOR_DEVICE, 0, 0, [](Bytes &d) { d[2] = 0x00; })},
        {"a reserved device status bit", "status.device", true, Reply(kIn, 0x00, {0x04, 0x00})},
        {"an interface status of 1", "status.interface", true,
         Reply(kIn | ZQ645_RECIPIENT_INTERFACE, 0x00, {0x01, 0x00})},
        {"an endpoint halted before the check", "status.endpoint", true,
         [] { ASSERT_TRUE(zq645_sim_stall(0, 0x81)); }},
        {"configuration 5 reported", "configuration.get", true, Reply(kIn, 0x08, {5})},
        {"SET_INTERFACE refused", "interface.set-alternate", true,
         [] { ASSERT_TRUE(zq645_sim_control_stall(0, ZQ645_RECIPIENT_INTERFACE, 0x0B, 1)); }},
        {"a halt that never clears", "endpoint.halt", true,
         [] { ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x81, 0)); }},
        {"a halt that clears on the second request", "endpoint.halt", true,
         [] { ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x02, 2)); }},
        {"SET_FEATURE(ENDPOINT_HALT) taken and ignored", "endpoint.halt", true,
         Reply(ZQ645_RECIPIENT_ENDPOINT, 0x03, {})},
        {"a reserved request never answered", "request.unsupported", true,
         [] { ASSERT_TRUE(zq645_sim_control_delay(0, kIn, 0x02, ZQ645_SIM_FOREVER)); }},
        {"a reserved request answered", "request.unsupported", false, Reply(kIn, 0x02, {0, 0})},
        {"GET_DESCRIPTOR answering 4 bytes of 8", "descriptor.short-read", true, Reply(kIn, 0x06, {0x12, 0x01, 0, 0})},
    };
    return faults;
}

class CheckRulesTest : public testing::Test {
protected:
    void SetUp() override
    {
        zq645_sim_reset();
        ZQ645SelectBackend(ZQ645_BACKEND_SIM);
        ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
        ASSERT_TRUE(zq645_sim_set_strings(0, "zq645", ZQ645_SIM_PRODUCT, "SIM00"));
    }
    void TearDown() override { zq645_sim_reset(); }
};

TEST_F(CheckRulesTest, TheSoundDevicePassesEveryRule)
{
    for (const int32_t speed : {ZQ645_SPEED_HIGH, ZQ645_SPEED_FULL}) {
        SCOPED_TRACE(speed);
        SetUp();
        ASSERT_TRUE(zq645_sim_set_speed(0, speed));
        const auto started = std::chrono::steady_clock::now();
        const CtlRun run = Check();
        std::printf("check of the sound device at speed %d: %.3f s\n", speed,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        EXPECT_EQ(run.exitCode, 0) << run.Describe();
        EXPECT_EQ(run.NotPassed(), std::set<std::string>{}) << run.Describe();
        EXPECT_EQ(run.summary["rules"].toArray().size(), qsizetype(CheckRules().size()));
        EXPECT_EQ(run.summary["errors"].toInt(), 0);
    }
}

TEST_F(CheckRulesTest, EachFaultFailsExactlyItsRule)
{
    for (const Fault &fault : Faults()) {
        SCOPED_TRACE(fault.what);
        SetUp();
        fault.arm();
        const CtlRun run = Check(300);
        EXPECT_EQ(run.exitCode, fault.error ? 1 : 0) << run.Describe();
        EXPECT_EQ(run.NotPassed(), std::set<std::string>{fault.rule}) << run.Describe();
        const QJsonArray findings = run.summary["findings"].toArray();
        ASSERT_FALSE(findings.isEmpty());
        for (const QJsonValue &f : findings) {
            EXPECT_EQ(f["severity"].toString(), fault.error ? "error" : "warning") << run.Describe();
            EXPECT_EQ(f["clause"].toString().toStdString(), FindCheckRule(fault.rule)->clause);
            EXPECT_FALSE(f["where"].toString().isEmpty());
        }
    }
}

TEST_F(CheckRulesTest, EveryRuleHasAFaultThatBreaksIt)
{
    std::set<std::string> broken;
    for (const Fault &fault : Faults())
        broken.insert(fault.rule);
    for (const CheckRule &rule : CheckRules())
        EXPECT_TRUE(broken.count(rule.id)) << rule.id << " has no fault in the table";
}

// The JUnit report: a case per rule in the table's order, the broken rule's
// failing with its findings, the others passing; the file as the schema has it.
TEST_F(CheckRulesTest, JunitFailsOnlyTheBrokenRulesCase)
{
    Configuration([](Bytes &d) { d[8] = 251; })();
    const TempDir dir("check_rules_test");
    const std::string junit = dir.path() + "/check.xml";
    const CtlRun run = Check(0, junit);
    ASSERT_EQ(run.exitCode, 1) << run.Describe();
    QByteArray lint;
    EXPECT_EQ(RunProgram(QStringLiteral(ZQ_XMLLINT),
                         {"--noout", "--schema", QStringLiteral(ZQ_JUNIT_XSD), QString::fromStdString(junit)}, &lint),
              0)
        << lint.toStdString();
    QFile file(QString::fromStdString(junit));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::vector<std::string> cases, failed;
    QString failureText;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"testcase")
            cases.push_back(xml.attributes().value("name").toString().toStdString());
        if (xml.name() == u"failure") {
            failed.push_back(cases.back());
            EXPECT_EQ(xml.attributes().value("type").toString(), "USB 2.0 7.2.1, 9.6.3");
            failureText = xml.readElementText();
        }
    }
    std::vector<std::string> ids;
    for (const CheckRule &rule : CheckRules())
        ids.push_back(rule.id);
    EXPECT_EQ(cases, ids);
    EXPECT_EQ(failed, std::vector<std::string>{"config.max-power"});
    EXPECT_TRUE(failureText.startsWith("config.max-power 错误（USB 2.0 7.2.1, 9.6.3）configuration 0 偏移 8：bMaxPower 251"))
        << failureText.toStdString();
}

// A descriptor finding points at the byte: its offset in the bytes it came with.
TEST_F(CheckRulesTest, ADescriptorFindingNamesItsPlaceAndBytes)
{
    Configuration([](Bytes &d) { d[Endpoint(2) + 2] = 0x01; })();
    const CtlRun run = Check();
    const QJsonObject f = run.summary["findings"].toArray().first().toObject();
    EXPECT_EQ(f["rule"].toString(), "endpoint.unique-address");
    EXPECT_EQ(f["where"].toString(), "configuration 0/interface 0 alt 0/endpoint 0x01");
    EXPECT_EQ(f["offset"].toInt(), int(Endpoint(2) + 2));
    EXPECT_EQ(f["bytes"].toString(), "07050102000200") << "the endpoint descriptor as it came";
}

// What the request rules change they put back: the loop runs after the
// check, also after a halt that needed two requests and a refused setting.
TEST_F(CheckRulesTest, TheDeviceLoopsBackAfterTheCheck)
{
    const std::vector<std::pair<const char *, std::function<void()>>> before = {
        {"sound", [] {}},
        {"a halt that clears on the second request",
         [] {
             for (const int32_t address : {0x01, 0x81})
                 ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, address, 2));
         }},
        {"SET_INTERFACE back refused", [] { ASSERT_TRUE(zq645_sim_control_stall(0, ZQ645_RECIPIENT_INTERFACE, 0x0B, 1)); }},
    };
    for (const auto &[what, arm] : before) {
        SCOPED_TRACE(what);
        SetUp();
        arm();
        Check();
        ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
        const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
        uint8_t alternate = 0xFF;
        uint32_t n = 1;
        EXPECT_TRUE(ZQ645ControlTransfer(channel, kIn | ZQ645_RECIPIENT_INTERFACE, 0x0A, 0, 0, &alternate, &n, 1000));
        EXPECT_EQ(alternate, 0);
        for (int32_t address = 1; address <= ZQ645_MAX_ENDPOINT; ++address) {
            for (const int32_t in : {0, ZQ645_ENDPOINT_IN}) {
                uint8_t status[2] = {0xFF, 0xFF};
                n = 2;
                EXPECT_TRUE(ZQ645ControlTransfer(channel, kIn | ZQ645_RECIPIENT_ENDPOINT, 0x00, 0,
                                                 uint16_t(address | in), status, &n, 1000));
                EXPECT_EQ(status[0], 0) << "endpoint " << (address | in) << " left halted";
            }
        }
        ZQ645CloseChannel(channel);
        ZQ645CloseDevice(0);
        const CtlRun loop = Loop();
        EXPECT_EQ(loop.exitCode, 0) << QJsonDocument(loop.summary).toJson().toStdString();
        EXPECT_EQ(loop.summary["loopback"]["bytes_verified"].toInt(), 200 * 64);
        EXPECT_EQ(loop.summary["loopback"]["bytes_skipped"].toInt(), 0) << "the check left packets behind";
    }
}

// A device whose endpoints do not answer GET_STATUS cannot show whether a
// halt cleared: the check says so, not that it left the device halted, and
// clears the halts anyway.
TEST_F(CheckRulesTest, AHaltThatCannotBeSeenIsClearedAndNotCalledLeft)
{
    ASSERT_TRUE(zq645_sim_control_stall(0, kIn | ZQ645_RECIPIENT_ENDPOINT, 0x00, 1));
    const CtlRun run = Check();
    EXPECT_EQ(run.exitCode, 1);
    int unanswered = 0;
    for (const QJsonValue &f : run.summary["findings"].toArray()) {
        if (f["rule"].toString() != "endpoint.halt")
            continue;
        EXPECT_FALSE(f["found"].toString().contains("留在停止状态")) << run.Describe();
        unanswered += f["found"].toString() == "CLEAR_FEATURE 后 GET_STATUS：没有回答";
    }
    EXPECT_EQ(unanswered, 2 * ZQ645_MAX_ENDPOINT) << run.Describe();
    ASSERT_TRUE(zq645_sim_control_forget(0));
    EXPECT_EQ(Loop().exitCode, 0);
}

}  // namespace

int main(int argc, char **argv)
{
    HoldStopSignals();  // as zq640ctl's main does
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
