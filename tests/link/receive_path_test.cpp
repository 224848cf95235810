// The receive path both front ends read through, on the simulated bus: what
// each sink gets, in which order, and what each policy makes of an empty read
// and of a sink that fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReceivePath.h"
#include "SendPath.h"
#include "zq645.h"
#include "zq645_sim.h"

namespace {

constexpr int kEndpoint = 1;

// Keeps what it takes, in a log the sinks share, and fails when told to.
class LoggingSink : public PacketSink {
public:
    LoggingSink(std::string name, std::vector<std::string> &log) : m_name(std::move(name)), m_log(log) {}
    bool Take(const uint8_t *bytes, uint32_t length) override
    {
        m_log.push_back(m_name + ":" + std::string(reinterpret_cast<const char *>(bytes), length));
        return !fail;
    }
    bool fail = false;

private:
    std::string m_name;
    std::vector<std::string> &m_log;
};

class ReceivePathTest : public testing::Test {
protected:
    void SetUp() override
    {
        zq645_sim_reset();
        ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
        ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
        channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
        ASSERT_NE(channel, INVALID_CHANNEL);
    }
    void TearDown() override
    {
        ZQ645CloseChannel(channel);
        ZQ645CloseDevice(0);
        zq645_sim_reset();
    }
    void Inject(const std::string &bytes) { ASSERT_TRUE(zq645_sim_inject(0, kEndpoint, bytes.data(), uint32_t(bytes.size()))); }

    ZQ645_HANDLE channel = INVALID_CHANNEL;
    LinkTaps taps;
    std::vector<std::string> log;
    uint8_t buffer[ZQ645_MAX_READ] = {};
};

TEST_F(ReceivePathTest, EachSinkTakesThePacketInTurnThenTheTapsSinks)
{
    LoggingSink capture("capture", log), view("view", log);
    auto tapped = std::make_shared<LoggingSink>("raw", log);
    taps.AddSink(tapped);
    ReceivePath path(taps, kWindowReceivePolicy);
    path.AddSink(capture);
    path.AddSink(view);
    Inject("abc");
    const Received got = path.Receive(channel, kEndpoint, buffer, 64);
    EXPECT_EQ(got.step, Received::Packet);
    EXPECT_EQ(got.length, 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"capture:abc", "view:abc", "raw:abc"}));
    EXPECT_EQ(taps.up.Read().packets, 1u);
    EXPECT_EQ(taps.up.Read().bytes, 3u);

    taps.RemoveSink(tapped.get());
    log.clear();
    Inject("d");
    path.Receive(channel, kEndpoint, buffer, 64);
    EXPECT_EQ(log, (std::vector<std::string>{"capture:d", "view:d"}));
}

TEST_F(ReceivePathTest, AFailingSinkStopsTheCommandLineButNotTheWindow)
{
    struct Case {
        ReceivePolicy policy;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {kWindowReceivePolicy, {"capture:xy", "view:xy"}},  // shown although not saved
        {kCommandLineReceivePolicy, {"capture:xy"}},        // the run ends there
    };
    for (const Case &c : cases) {
        log.clear();
        LoggingSink capture("capture", log), view("view", log);
        capture.fail = true;
        ReceivePath path(taps, c.policy);
        path.AddSink(capture);
        path.AddSink(view);
        Inject("xy");
        const Received got = path.Receive(channel, kEndpoint, buffer, 64);
        EXPECT_EQ(got.step, Received::SinkFailed);
        EXPECT_EQ(got.failedSink, &capture);
        EXPECT_EQ(log, c.taken);
    }
}

TEST_F(ReceivePathTest, AnEmptyReadFailsTheWindowsRunAndIsAPacketForTheCommandLine)
{
    for (const ReceivePolicy policy : {kWindowReceivePolicy, kCommandLineReceivePolicy}) {
        log.clear();
        LoggingSink view("view", log);
        ReceivePath path(taps, policy);
        path.AddSink(view);
        ASSERT_TRUE(zq645_sim_send_zero_length(0, kEndpoint));
        const Received got = path.Receive(channel, kEndpoint, buffer, 64);
        EXPECT_TRUE(got.transfer.ok);
        if (policy.emptyReadFails) {
            EXPECT_EQ(got.step, Received::ReadFailed);
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_EQ(got.step, Received::Packet);
            EXPECT_EQ(log, std::vector<std::string>{"view:"});
        }
    }
}

TEST_F(ReceivePathTest, AFailedReadReachesNoSink)
{
    LoggingSink view("view", log);
    ReceivePath path(taps, kCommandLineReceivePolicy);
    path.AddSink(view);
    zq645_sim_fail_next_read(0);
    const Received got = path.Receive(channel, kEndpoint, buffer, 64);
    EXPECT_EQ(got.step, Received::ReadFailed);
    EXPECT_FALSE(got.transfer.ok);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(taps.up.Read().hasFailure);
}

TEST_F(ReceivePathTest, BothPathsFeedTheLoopbackCheckWhileItIsOn)
{
    taps.SetChecking(true);
    ReceivePath path(taps, kCommandLineReceivePolicy);
    const uint8_t packet[] = {1, 2, 3, 4};
    for (int i = 0; i < 3; ++i) {
        uint32_t length = sizeof packet;
        ASSERT_TRUE(SendPacket(taps, channel, kEndpoint, packet, &length, false).ok);
        ASSERT_EQ(path.Receive(channel, kEndpoint, buffer, 64).step, Received::Packet);
    }
    const LoopbackReport report = taps.check.Report();
    EXPECT_EQ(report.bytesSent, 12u);
    EXPECT_EQ(report.bytesReceived, 12u);
    EXPECT_FALSE(report.hasMismatch);
    EXPECT_EQ(taps.down.Read().bytes, 12u);

    // Off, neither side hands anything to it.
    taps.SetChecking(false);
    uint32_t length = sizeof packet;
    SendPacket(taps, channel, kEndpoint, packet, &length, false);
    path.Receive(channel, kEndpoint, buffer, 64);
    EXPECT_EQ(taps.check.Report().bytesSent, 12u);
}

}  // namespace
