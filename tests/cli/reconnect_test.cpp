// zq640ctl runs in this process on the simulated bus while the test makes
// the device leave and come back: recv and loop --verify ride out ten
// re-enumerations, a look-alike with another serial is never opened, a
// device that stays away ends the run with exit code 3, and wait returns
// on arrival or times out.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CtlCommand.h"
#include "CtlProcess.h"
#include "InProcessRun.h"
#include "RunControl.h"
#include "TempDir.h"
#include "zq645_sim.h"

// Runs the recv, loop and wait commands on the test's main thread while a second thread, the
// driver, plugs, unplugs and feeds the simulated device. The two share nothing but the simulator:
// the driver reads its counters of opened channels, blocked reads and bytes read to learn how far
// the run has got before it acts. A driver starts before its run, because the run blocks until it
// ends. Its result is checked ahead of the summary, since a driver that gave up makes the figures
// meaningless.
extern const CtlCommand kRecvCommand, kLoopCommand, kWaitCommand;

namespace {

// A ceiling for one wait, spent in full only when something went wrong.
constexpr auto kBound = std::chrono::seconds(20);

// Polls `ready` until it holds or the bound passes.
bool Eventually(const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // The condition is tried before the clock, so one that already holds succeeds at once. Past
    // the bound the caller gets false and can give up instead of hanging the test.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct CtlRun {
    int exitCode = -1;
    QJsonObject summary;
    std::string Describe() const
    {
        return "exit " + std::to_string(exitCode) + ": " +
               QJsonDocument(summary).toJson(QJsonDocument::Compact).toStdString();
    }
};

// Returns when the command has ended, so whatever must happen to the device during the run has to
// come from another thread.
CtlRun RunCommand(const CtlCommand &command, const CtlOptions &options)
{
    CtlRun run;
    run.summary = RunInProcess(command, options, run.exitCode);
    return run;
}

// Reconnecting is on, with 20 seconds for the device to return. Endpoints, length and count are
// left to the test.
CtlOptions Base()
{
    CtlOptions options;
    options.simulate = true;
    options.json = true;
    options.quiet = true;
    options.reconnect = true;
    options.reconnectSeconds = 20;
    return options;
}

bool Listed(int32_t index)
{
    ZQ645_DEVICE_INFO info;
    return ZQ645GetDeviceInfo(index, &info) != 0;
}

class ReconnectTest : public testing::Test {
protected:
    // Device 0 is there before a test begins. A test that needs a fresh bus halfway calls this
    // again.
    void SetUp() override
    {
        zq645_sim_reset();
        ZQ645SelectBackend(ZQ645_BACKEND_SIM);
        ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    }
    void TearDown() override { zq645_sim_reset(); }
};

// Sixteen copies of the number's low byte. The longest use sends 11 * 20 = 220 packets, below 256,
// so no two of them are alike.
std::vector<uint8_t> Packet(int n)
{
    return std::vector<uint8_t>(16, static_cast<uint8_t>(n));
}

TEST_F(ReconnectTest, RecvRidesOutTenReenumerationsIntoOneSoundCapture)
{
    // Ten gaps cut the stream into eleven stretches, 220 packets in all; that count is what ends
    // the run.
    constexpr int kGaps = 10, kPerStretch = 20;
    const TempDir dir("zq640-reconnect");
    CtlOptions options = Base();
    options.inEndpoint = 1;
    options.length = ZQ645_MAX_READ;
    options.count = (kGaps + 1) * kPerStretch;
    options.capturePath = dir.path() + "/capture.txt";

    // Each stretch is read whole, with the run waiting in its next read,
    // before the device goes: nothing is lost, every packet is one record.
    std::future<bool> driver = std::async(std::launch::async, [] {
        int sent = 0;
        // Channels opened up to the last gap. A read may be blocked on the old channel too, so the
        // wait below also asks for more opens than this before it sends anything.
        uint64_t channels = 0;
        for (int gap = 0; gap <= kGaps; ++gap) {
            // The run has its new channel on the device and waits in a read there.
            if (!Eventually([channels] {
                    return zq645_sim_count(ZQ645_SIM_OPEN_CHANNEL) > channels && zq645_sim_blocked_reads(0) == 1;
                }))
                return false;
            for (int i = 0; i < kPerStretch; ++i, ++sent)
                if (!zq645_sim_inject(0, 1, Packet(sent).data(), 16))
                    return false;
            // The last stretch has no gap after it; its final packet completes the run's count.
            if (gap == kGaps)
                return true;
            // The counter runs on across the gaps: 320 bytes after the first stretch, 640 after
            // the second. A read blocked again besides shows that the run has come back for more,
            // so no packet is under way when the device goes.
            const uint64_t until = uint64_t(sent) * 16;
            if (!Eventually([until] { return zq645_sim_bytes_read() >= until && zq645_sim_blocked_reads(0) == 1; }))
                return false;
            // Taken before the device goes. Afterwards the run might already have opened its new
            // channel, and the next round would wait for one more that never comes.
            channels = zq645_sim_count(ZQ645_SIM_OPEN_CHANNEL);
            if (!zq645_sim_reenumerate(0, 5, -1, nullptr))
                return false;
        }
        return true;
    });
    const CtlRun run = RunCommand(kRecvCommand, options);
    ASSERT_TRUE(driver.get()) << "the run stopped following the device";
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.summary["reconnects"].toInt(), kGaps) << run.Describe();
    EXPECT_EQ(run.summary["gaps"].toArray().size(), kGaps) << run.Describe();
    EXPECT_EQ(run.summary["capture"].toObject()["records"].toInt(), options.count) << run.Describe();
    EXPECT_EQ(run.summary["in"].toObject()["bytes"].toInt(), options.count * 16) << run.Describe();

    // A separate program reads the capture file and must accept it, so the file isn't judged by
    // the summary's word alone.
    QByteArray checked;
    EXPECT_EQ(RunProgram(QStringLiteral(ZQ_CAPTURE_CHECK), {QString::fromStdString(options.capturePath)}, &checked), 0)
        << checked.toStdString();
}

TEST_F(ReconnectTest, LoopVerifyLinesUpAgainAfterEachOfTenGaps)
{
    constexpr int kGaps = 10;
    // 65536 bytes, or 128 packets of 512, must come back after a gap before the next one is made.
    constexpr uint64_t kStretch = 64 * 1024;
    CtlOptions options = Base();
    options.outEndpoint = options.inEndpoint = 1;
    options.length = 512;
    options.verify = true;
    options.ownTimeLimit = true;

    // The loop runs without end; a Ctrl+C ends it once it has gone on after the last gap.
    std::future<bool> driver = std::async(std::launch::async, [] {
        bool followed = true;
        // Eleven rounds for ten gaps: the last one only waits for data. A round that fails ends
        // the loop early.
        for (int gap = 0; gap <= kGaps && followed; ++gap) {
            const uint64_t from = zq645_sim_bytes_read();
            followed = Eventually([from] { return zq645_sim_bytes_read() >= from + kStretch; });
            if (followed && gap < kGaps)
                followed = zq645_sim_reenumerate(0, 5, -1, nullptr) != 0;
        }
        // Sent even when the run has stopped following the device. No count is set, so nothing
        // else would end the run, and the test would hang rather than fail.
        kill(getpid(), SIGINT);
        return followed;
    });
    const CtlRun run = RunCommand(kLoopCommand, options);
    ASSERT_TRUE(driver.get()) << "the run stopped following the device";
    const QJsonObject loopback = run.summary["loopback"].toObject();
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_TRUE(loopback["ok"].toBool()) << run.Describe();
    EXPECT_EQ(loopback["bytes_mismatched"].toInt(), 0) << run.Describe();
    EXPECT_EQ(run.summary["reconnects"].toInt(), kGaps) << run.Describe();
    const QJsonArray gaps = run.summary["gaps"].toArray();
    ASSERT_EQ(gaps.size(), kGaps) << run.Describe();
    qint64 lost = 0;
    for (const QJsonValue &gap : gaps) {
        // The driver waits for this much after a gap, so a smaller figure would mean that bytes
        // came back without being verified.
        EXPECT_GE(gap["bytes_verified_after"].toInteger(), qint64(kStretch)) << run.Describe();
        EXPECT_EQ(gap["bytes_lost"].toInteger() % 512, 0) << "whole packets: " << run.Describe();
        lost += gap["bytes_lost"].toInteger();
    }
    // If one gap lost 1024 bytes, another 512 and the others none, the total must be 1536. A
    // larger total would mean a loss while the device was there.
    EXPECT_EQ(loopback["bytes_lost"].toInteger(), lost) << "all that was lost, was lost at a gap: " << run.Describe();
}

TEST_F(ReconnectTest, ALookAlikeWithAnotherSerialIsNeverOpened)
{
    // The serial is set before the run starts, so the run knows its device as REAL from the first
    // open.
    ASSERT_TRUE(zq645_sim_set_strings(0, "zq645", "board", "REAL"));
    CtlOptions options = Base();
    options.inEndpoint = 1;
    options.length = ZQ645_MAX_READ;
    // One packet from the device before it leaves and one after it is found again. If the
    // look-alike's packet were read, it would fill the count and end the run too early.
    options.count = 2;
    const std::vector<uint8_t> real = Packet(1), fake = Packet(2);

    // launch::async matters: a deferred task would start only at get(), after a run that can't end
    // without it. The future's destructor waits for the thread, so the packets it holds by
    // reference outlive it even when an assertion leaves the test early.
    std::future<bool> driver = std::async(std::launch::async, [&] {
        if (!Eventually([] { return zq645_sim_blocked_reads(0) == 1; }))
            return false;
        zq645_sim_inject(0, 1, real.data(), 16);
        // The packet must be read and the run waiting again before the device goes, or it might be
        // lost with it.
        if (!Eventually([] { return zq645_sim_bytes_read() >= 16 && zq645_sim_blocked_reads(0) == 1; }))
            return false;
        // It comes back at its index and port with another serial: not it.
        zq645_sim_reenumerate(0, 0, -1, "FAKE");
        // The packet for the look-alike can be injected only once it is back on the bus.
        if (!Eventually([] { return Listed(0); }))
            return false;
        zq645_sim_inject(0, 1, fake.data(), 16);
        // The real one turns up elsewhere.
        zq645_sim_plug(6, 0x1209, 0x0001);
        zq645_sim_set_strings(6, "zq645", "board", "REAL");
        // A read blocked on index 6 is the sign that the run has found its device there by the
        // serial.
        if (!Eventually([] { return zq645_sim_blocked_reads(6) == 1; }))
            return false;
        return zq645_sim_inject(6, 1, real.data(), 16) != 0;
    });
    const CtlRun run = RunCommand(kRecvCommand, options);
    ASSERT_TRUE(driver.get());
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.summary["reconnects"].toInt(), 1) << run.Describe();
    EXPECT_EQ(run.summary["serial"].toString(), "REAL") << run.Describe();
    // The simulated port is the index plus one, so index 6 is at 0-7.
    EXPECT_EQ(run.summary["port"].toString(), "0-7") << run.Describe();
    // The look-alike's packet is still in it: nobody read it.
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    const ZQ645_HANDLE channel = ZQ645OpenChannel(ZQ645GetDeviceName(0));
    uint8_t buffer[64];
    // Goes in as the room in the buffer and comes back as the number of bytes read, which the
    // compare below uses.
    uint32_t length = sizeof buffer;
    ASSERT_TRUE(ZQ645ReadEndP(channel, 1, buffer, &length));
    // The two packets differ in their bytes, so this shows that it is the look-alike's own packet
    // that was left.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), fake);
    ZQ645CloseChannel(channel);
    ZQ645CloseDevice(0);
}

TEST_F(ReconnectTest, ADeviceThatStaysAwayEndsTheRunWithExitCodeThree)
{
    CtlOptions options = Base();
    options.inEndpoint = 1;
    options.length = ZQ645_MAX_READ;
    // Short, since the device never returns and the run waits this long in full.
    options.reconnectSeconds = 0.2;
    std::future<bool> driver = std::async(std::launch::async, [] {
        // Unplugs only after the run is waiting in a read, so the removal meets a run under way
        // and not one that is still opening the device.
        return Eventually([] { return zq645_sim_blocked_reads(0) == 1; }) && zq645_sim_unplug(0);
    });
    const CtlRun run = RunCommand(kRecvCommand, options);
    ASSERT_TRUE(driver.get());
    EXPECT_EQ(run.exitCode, 3) << run.Describe();
    EXPECT_EQ(run.summary["exit_code"].toInt(), 3) << run.Describe();
    EXPECT_EQ(run.summary["reconnects"].toInt(), 0) << run.Describe();
    EXPECT_TRUE(run.summary["error"].toString().contains("没有回来")) << run.Describe();

    // Without --reconnect the removal is a failed transfer, as before.
    SetUp();
    options.reconnect = false;
    std::future<bool> again = std::async(std::launch::async, [] {
        return Eventually([] { return zq645_sim_blocked_reads(0) == 1; }) && zq645_sim_unplug(0);
    });
    const CtlRun plain = RunCommand(kRecvCommand, options);
    ASSERT_TRUE(again.get());
    // 1, a failed transfer, where the run that waited for the device gave 3.
    EXPECT_EQ(plain.exitCode, 1) << plain.Describe();
    // The key is left out altogether, not set to 0 as in the run above.
    EXPECT_FALSE(plain.summary.contains("reconnects")) << plain.Describe();
}

TEST_F(ReconnectTest, WaitReturnsOnArrivalAndTimesOut)
{
    // Takes away the fixture's device, so the bus is empty when the wait begins.
    ASSERT_TRUE(zq645_sim_unplug(0));
    CtlOptions options;
    options.json = true;
    // Simulated serials follow the index: SIM04 is the device at index 4.
    options.serial = "SIM04";
    options.waitSeconds = 20;
    std::future<bool> plug = std::async(std::launch::async, [] {
        // A look-alike first, then the one asked for.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Index 3 comes up first, with the same ids but serial SIM03. A wait that took the first
        // arrival would report 3 instead of 4.
        return zq645_sim_plug(3, 0x1209, 0x0001) && zq645_sim_plug(4, 0x1209, 0x0001);
    });
    const CtlRun arrived = RunCommand(kWaitCommand, options);
    ASSERT_TRUE(plug.get());
    EXPECT_EQ(arrived.exitCode, 0) << arrived.Describe();
    EXPECT_TRUE(arrived.summary["found"].toBool()) << arrived.Describe();
    EXPECT_EQ(arrived.summary["index"].toInt(), 4) << arrived.Describe();
    EXPECT_EQ(arrived.summary["device"].toObject()["port"].toString(), "0-5") << arrived.Describe();

    options.serial = "SIM09";
    // No device here has the serial SIM09, so the wait runs out. The time is checked from below
    // only: a slow machine may take longer, but ending before 200 ms means the wait was cut short.
    options.waitSeconds = 0.2;
    const CtlRun away = RunCommand(kWaitCommand, options);
    EXPECT_EQ(away.exitCode, 3) << away.Describe();
    EXPECT_FALSE(away.summary["found"].toBool()) << away.Describe();
    EXPECT_GE(away.summary["ms"].toInt(), 200) << "gave up before its time: " << away.Describe();
}

// --all: a run per device at once, their summaries in one, exit 1 when any fails.
TEST_F(ReconnectTest, AllRunsOnEveryDeviceAndFailsWhenOneDoes)
{
    // Together with the fixture's device 0 this makes four devices with the ids asked for.
    for (int32_t index = 1; index < 4; ++index)
        ASSERT_TRUE(zq645_sim_plug(index, 0x1209, 0x0001));
    ASSERT_TRUE(zq645_sim_plug(4, 0x1209, 0x0002));  // not selected by the ids
    CtlOptions options = Base();
    options.reconnect = false;
    options.all = true;
    // Leaves out the device at index 4, whose product id is 0x0002; with it the summary would list
    // five devices.
    options.usbIds = {{0x1209, 0x0001}};
    options.outEndpoint = options.inEndpoint = 1;
    options.length = 64;
    options.count = 500;
    options.verify = true;
    options.ownTimeLimit = true;
    // -1 is the pass without a fault. In the second, one corrupted byte on device 2 must fail the
    // whole run while the other three still pass.
    for (const int32_t faulty : {-1, 2}) {
        SCOPED_TRACE(faulty);
        // Armed before the run, so it hits the first packets that device 2 sends back.
        if (faulty >= 0)
            zq645_sim_corrupt_next_in(faulty, 1, 5);
        const CtlRun run = RunCommand(kLoopCommand, options);
        EXPECT_EQ(run.exitCode, faulty < 0 ? 0 : 1) << run.Describe();
        const QJsonArray devices = run.summary["devices"].toArray();
        ASSERT_EQ(devices.size(), 4) << run.Describe();
        for (int i = 0; i < 4; ++i) {
            const QJsonObject device = devices[i].toObject();
            // The runs go on at the same time, yet the summary lists them by index and not by
            // which finished first.
            EXPECT_EQ(device["index"].toInt(), i);
            EXPECT_EQ(device["serial"].toString(), QStringLiteral("SIM0%1").arg(i));
            EXPECT_EQ(device["port"].toString(), QStringLiteral("0-%1").arg(i + 1));
            EXPECT_EQ(device["exit_code"].toInt(), i == faulty ? 1 : 0) << run.Describe();
            const int verified = device["loopback"].toObject()["bytes_verified"].toInt();
            // A clean run verifies 500 * 64 = 32000 bytes. For the faulty device it is enough that
            // the figure is lower.
            if (i == faulty)
                EXPECT_LT(verified, 500 * 64) << run.Describe();
            else
                EXPECT_EQ(verified, 500 * 64) << run.Describe();
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes before any test starts a thread. The loop test sends SIGINT to this very process, and
    // its default action would end the tests instead of the run.
    HoldStopSignals();  // as zq640ctl's main does: the run's waiting thread takes them
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
