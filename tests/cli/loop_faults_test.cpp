// zq640ctl loop --verify run in this process, on the simulated loopback with
// its faults armed: every fault ends in exit code 1 and the summary names
// it; a perfect loop, stale data before it included, ends in 0.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <thread>

#include "CtlCommand.h"
#include "InProcessRun.h"
#include "RunControl.h"
#include "zq645_sim.h"

// Runs kLoopCommand inside the test process, so the run and the zq645_sim_ calls act on one
// simulator. The fixture resets it and plugs in device 0; a test then arms a fault on endpoint 1,
// either before the run or from an ArmLater thread while the run is going on. Loop() blocks until
// the run is over and hands back its exit code and summary, whose loopback object holds the counts
// and the verdict. Tests with several rows call SetUp() again so that a row starts from a reset
// simulator.
extern const CtlCommand kLoopCommand;

namespace {

// An exit code of -1 means that no run has filled it in. `loopback` is the part of `summary` that
// the tests look at most, and the part Describe() prints.
struct LoopRun {
    int exitCode = -1;
    QJsonObject summary;
    QJsonObject loopback;
    std::string Describe() const
    {
        return "exit " + std::to_string(exitCode) + ": " +
               QJsonDocument(loopback).toJson(QJsonDocument::Compact).toStdString();
    }
};

// A length of 0 stands for packets of random size and switches `random` on; other lengths are the
// fixed packet size.
CtlOptions LoopOptions(uint32_t length, uint64_t count)
{
    CtlOptions options;
    options.ownTimeLimit = true;  // as loop's own check sets it
    options.simulate = true;
    options.json = true;
    // Out and in share endpoint 1, which is also the endpoint that the tests inject into and arm
    // faults on.
    options.outEndpoint = options.inEndpoint = 1;
    options.length = length;
    options.random = length == 0;
    options.count = count;
    options.verify = true;
    return options;
}

LoopRun Loop(const CtlOptions &options)
{
    LoopRun run;
    run.summary = RunInProcess(kLoopCommand, options, run.exitCode);
    run.loopback = run.summary["loopback"].toObject();
    return run;
}

// Calls `arm` once the loop has read `after` bytes back.
class ArmLater {
public:
    // The thread starts in the constructor, so the object must exist before Loop() is called,
    // which doesn't return until the run is over. With `after` at 64 * 100, the fault is armed
    // once 6400 bytes are back.
    ArmLater(uint64_t after, std::function<void()> arm)
        : m_thread([after, arm] {
              // When the bytes never come, the fault is armed after 20 seconds all the same, so
              // the thread ends and the join in the destructor can't hang.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (zq645_sim_bytes_read() < after && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::yield();
              arm();
          })
    {
    }
    // Destroying a thread that is still joinable would end the program. The join also means that
    // `arm` has returned once the block around the object is left, before the results are checked.
    ~ArmLater() { m_thread.join(); }

private:
    std::thread m_thread;
};

class LoopFaultsTest : public testing::Test {
protected:
    void SetUp() override
    {
        zq645_sim_reset();
        ZQ645SelectBackend(ZQ645_BACKEND_SIM);
        ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    }
    void TearDown() override { zq645_sim_reset(); }
};

// Bytes that step by 37 modulo 256: 11, 48, 85 and so on, with 270 wrapping to 14 at index 7. As
// 37 is odd, no value repeats within the 64 bytes used here.
std::vector<uint8_t> Stale(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

}  // namespace

TEST_F(LoopFaultsTest, AStalePacketBeforeThePerfectLoopIsSkipped)
{
    for (uint32_t length : {1u, 15u, 16u, 64u}) {
        SCOPED_TRACE(length);
        SetUp();
        const std::vector<uint8_t> stale = Stale(64);
        // Injected before the run starts, so it waits ahead of the first echo. At length 1 the run
        // has 64 stale bytes to skip and 100 bytes of its own to verify.
        ASSERT_TRUE(zq645_sim_inject(0, 1, stale.data(), 64));
        const LoopRun run = Loop(LoopOptions(length, 100));
        EXPECT_EQ(run.exitCode, 0) << run.Describe();
        EXPECT_EQ(run.loopback["bytes_verified"].toInt(), 100 * static_cast<int>(length)) << run.Describe();
        EXPECT_EQ(run.loopback["bytes_skipped"].toInt(), 64) << run.Describe();
    }
}

TEST_F(LoopFaultsTest, ACorruptedByteIsACompareMismatch)
{
    LoopRun run;
    {
        const ArmLater corrupt(64 * 100, [] { zq645_sim_corrupt_next_in(0, 1, 5); });
        // 20000 packets make 1,280,000 bytes, so a fault armed after 6400 has most of the run
        // still ahead of it.
        run = Loop(LoopOptions(64, 20000));
    }
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_EQ(run.loopback["bytes_mismatched"].toInt(), 1) << run.Describe();
    // Nothing pending and all but one byte verified, 1,279,999 of them, show that the compare went
    // on in step after the bad byte.
    EXPECT_EQ(run.loopback["bytes_pending"].toInt(), 0) << run.Describe();
    EXPECT_EQ(run.loopback["bytes_verified"].toInt(), 64 * 20000 - 1) << run.Describe();
    EXPECT_TRUE(run.loopback["verdict"].toString().contains("首个不一致")) << run.Describe();
}

TEST_F(LoopFaultsTest, AfterAStalePacketTheMismatchOffsetsDifferByIt)
{
    const std::vector<uint8_t> stale = Stale(64);
    ASSERT_TRUE(zq645_sim_inject(0, 1, stale.data(), 64));
    LoopRun run;
    {
        const ArmLater corrupt(64 * 100, [] { zq645_sim_corrupt_next_in(0, 1, 5); });
        run = Loop(LoopOptions(64, 20000));
    }
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    const QJsonObject first = run.loopback["first_mismatch"].toObject();
    // Received offsets count the 64 stale bytes and sent offsets don't. Byte 5 of packet 150 is
    // sent at 150 * 64 + 5 = 9605 and received at 9669.
    EXPECT_EQ(first["received_offset"].toInteger() - first["sent_offset"].toInteger(), 64) << run.Describe();
    // The fault hits byte 5 of a packet, whichever packet is next when it is armed.
    EXPECT_EQ(first["sent_offset"].toInteger() % 64, 5) << run.Describe();
}

TEST_F(LoopFaultsTest, EachFaultFailsTheRunAndIsNamed)
{
    struct Case {
        const char *name;
        uint32_t length;  // 0: random packets
        std::function<void()> arm;  // once the loop is under way
        const char *key;  // the summary's count of it
        int count;
        const char *verdict;
    };
    // The bytes after the first five are zero. The lambdas below hold it by reference, which works
    // because ArmLater joins its thread while the array is still there.
    const uint8_t foreign[64] = {0xF0, 0x0F, 0xAA, 0x55, 0xC3};
    const Case cases[] = {
        {"an echo dropped", 64, [] { zq645_sim_drop_next_in(0, 1); }, "bytes_lost", 64, "没有回来"},
        {"a random packet dropped", 0, [] { zq645_sim_drop_next_in(0, 1); }, "packets_lost", 1, "丢失随机包 1 个"},
        {"a foreign packet among random ones", 0, [&] { zq645_sim_inject(0, 1, foreign, 64); }, "foreign_stretches", 1,
         "1 段，共 64 字节"},
        {"a foreign packet among fixed-size ones", 1026, [&] { zq645_sim_inject(0, 1, foreign, 64); },
         "foreign_stretches", 1, "1 段，共 64 字节"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        LoopRun run;
        {
            // 4096 bytes are 64 packets of 64, or just under four of 1026.
            const ArmLater arm(4096, c.arm);
            run = Loop(LoopOptions(c.length, 20000));
        }
        EXPECT_EQ(run.exitCode, 1) << run.Describe();
        EXPECT_EQ(run.loopback[c.key].toInt(), c.count) << run.Describe();
        EXPECT_TRUE(run.loopback["verdict"].toString().contains(QString::fromUtf8(c.verdict))) << run.Describe();
        // A drop or a foreign packet must not be counted a second time as mismatched or duplicated
        // data.
        EXPECT_EQ(run.loopback["bytes_mismatched"].toInt(), 0) << run.Describe();
        EXPECT_EQ(run.loopback["packets_duplicated"].toInt(), 0) << run.Describe();
    }
}

TEST_F(LoopFaultsTest, TheFirstEchoDroppedIsLostNotSkipped)
{
    // Armed before the run, so it takes the very first echo. What comes back begins with the
    // second packet, and the 64 missing bytes must be counted as lost although nothing was
    // verified before them: 6400 - 64 = 6336 remain.
    ASSERT_TRUE(zq645_sim_drop_next_in(0, 1));
    const LoopRun run = Loop(LoopOptions(64, 100));
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_EQ(run.loopback["bytes_lost"].toInt(), 64) << run.Describe();
    EXPECT_EQ(run.loopback["bytes_verified"].toInt(), 99 * 64) << run.Describe();
}

// A packet lost is a mismatch until --max-lost allows it; one more than it
// allows fails the run on the threshold, named with its figure.
TEST_F(LoopFaultsTest, MaxLostAllowsThatManyLostPacketsAndNoMore)
{
    // Fixed and random sizes are both run, since a dropped echo shows up as bytes_lost in one and
    // packets_lost in the other.
    for (uint32_t length : {64u, 0u}) {
        for (uint64_t allowed : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(allowed) + " allowed");
            SetUp();
            CtlOptions options = LoopOptions(length, 20000);
            options.maxLost = allowed;
            LoopRun run;
            {
                const ArmLater arm(4096, [] { zq645_sim_drop_next_in(0, 1); });
                run = Loop(options);
            }
            const bool passes = allowed == 1;
            EXPECT_EQ(run.exitCode, passes ? 0 : 1) << run.Describe();
            EXPECT_TRUE(run.loopback["ok"].toBool()) << "the loss is the threshold's to judge: " << run.Describe();
            const QJsonObject threshold = run.summary["thresholds"].toArray().first().toObject();
            EXPECT_EQ(threshold["name"].toString(), "max_lost");
            // The figure counts packets at a fixed size too: one dropped echo of 64 bytes is 1
            // here, not 64.
            EXPECT_EQ(threshold["figure"].toInt(), 1);
            EXPECT_EQ(threshold["ok"].toBool(), passes);
        }
    }
}

int main(int argc, char **argv)
{
    HoldStopSignals();  // as zq640ctl's main does: the run's waiting thread takes them
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
