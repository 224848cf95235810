// zq640ctl stress run in this process on the simulated loopback: the sound
// device passes, and each fault it can be given fails the run at the
// combination that shows it, with the combination named.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include <unistd.h>

#include "CtlCommand.h"
#include "InProcessRun.h"
#include "RunControl.h"
#include "zq645_sim.h"

extern const CtlCommand kStressCommand;

namespace {

constexpr int32_t kPacket = 512;  // the simulated device's bulk endpoints at high speed

struct StressRun {
    int exitCode = -1;
    QJsonObject summary;
    QJsonObject stress;
    std::string Describe() const
    {
        QJsonObject brief = summary;
        brief.remove("stress");
        QJsonObject first = stress["first_failure"].toObject();
        return "exit " + std::to_string(exitCode) + ": " + QJsonDocument(brief).toJson(QJsonDocument::Compact).toStdString() +
               " first failure " + QJsonDocument(first).toJson(QJsonDocument::Compact).toStdString();
    }
    QJsonArray Steps() const { return stress["steps"].toArray(); }
};

CtlOptions StressOptions()
{
    CtlOptions options;
    options.simulate = true;
    options.json = true;
    options.outEndpoint = options.inEndpoint = 1;
    options.quick = true;
    options.timeoutMs = 100;  // a fault's lost echo costs this much a step
    return options;
}

StressRun Stress(const CtlOptions &options)
{
    StressRun run;
    run.summary = RunInProcess(kStressCommand, options, run.exitCode);
    run.stress = run.summary["stress"].toObject();
    return run;
}

class StressFaultsTest : public testing::Test {
protected:
    void SetUp() override
    {
        zq645_sim_reset();
        ZQ645SelectBackend(ZQ645_BACKEND_SIM);
        ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    }
    void TearDown() override { zq645_sim_reset(); }
};

}  // namespace

TEST_F(StressFaultsTest, TheSoundDevicePassesEveryStep)
{
    const StressRun run = Stress(StressOptions());
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_FALSE(run.summary["incomplete"].toBool()) << run.Describe();
    EXPECT_FALSE(run.stress.contains("first_failure")) << run.Describe();
    const QJsonArray steps = run.Steps();
    // k = 1, 2: three lengths and one with a zero-length packet, eight gaps each; a cancel, two halts.
    ASSERT_EQ(steps.size(), 2 * 4 * 8 + 3) << run.Describe();
    EXPECT_EQ(run.stress["steps_passed"].toInt(), steps.size());
    for (const QJsonValue &value : steps) {
        const QJsonObject step = value.toObject();
        EXPECT_TRUE(step["ok"].toBool()) << step["step"].toString().toStdString();
        EXPECT_GT(step["transfers"].toInt(), 0) << step["step"].toString().toStdString();
        if (step.contains("gap_us")) {
            EXPECT_EQ(step["bytes"].toInteger(), step["length"].toInteger() * step["transfers"].toInteger());
        }
    }
}

TEST_F(StressFaultsTest, EachFaultFailsAtTheCombinationThatShowsIt)
{
    struct Case {
        const char *what;
        std::function<bool()> arm;
        const char *firstStep;  // the key of the first failing step
        // Every step this holds for must pass: the fault shows nowhere else.
        std::function<bool(const QJsonObject &step)> unaffected;
    };
    auto isLength = [](const QJsonObject &step) { return step.contains("gap_us"); };
    const Case cases[] = {
        {"writes close after the last are truncated",
         [] { return zq645_sim_truncate_close_writes(0, 1, 500, 3); }, "length=511 zlp=no gap=0us",
         // Back to back, the cancel and halt steps' transfers are close too.
         [=](const QJsonObject &step) { return isLength(step) && step["gap_us"].toInt() >= 500; }},
        {"full packets go without their zero-length end", [] { return zq645_sim_drop_zero_length(0, 1, kPacket); },
         "length=512 zlp=yes gap=0us", [](const QJsonObject &step) { return !step["zlp"].toBool(); }},
        {"a transfer of exactly k·M loses a byte", [] { return zq645_sim_mishandle_full_packets(0, 1, kPacket); },
         "length=512 zlp=no gap=0us",
         [=](const QJsonObject &step) { return !isLength(step) || step["length"].toInt() % kPacket != 0; }},
        {"the OUT halt clears on the second request", [] { return zq645_sim_set_halt_clear_requests(0, 0x01, 2); },
         "halt=out", [](const QJsonObject &step) { return step["step"].toString() != "halt=out"; }},
        {"the IN halt clears on the second request", [] { return zq645_sim_set_halt_clear_requests(0, 0x81, 2); },
         "halt=in", [](const QJsonObject &step) { return step["step"].toString() != "halt=in"; }},
        {"the IN halt never clears", [] { return zq645_sim_set_halt_clear_requests(0, 0x81, 0); }, "halt=in",
         [](const QJsonObject &step) { return step["step"].toString() != "halt=in"; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_TRUE(c.arm());
        const StressRun run = Stress(StressOptions());
        EXPECT_EQ(run.exitCode, 1) << run.Describe();
        const QJsonObject first = run.stress["first_failure"].toObject();
        EXPECT_EQ(first["step"].toString().toStdString(), c.firstStep) << run.Describe();
        const std::string error = run.summary["error"].toString().toStdString();
        EXPECT_NE(error.find("首个失败的组合：" + first["text"].toString().toStdString()), std::string::npos)
            << error;
        EXPECT_EQ(run.stress["steps_done"].toInt(), run.Steps().size()) << "the run goes on past a failed step";
        for (const QJsonValue &value : run.Steps()) {
            const QJsonObject step = value.toObject();
            if (c.unaffected(step)) {
                EXPECT_TRUE(step["ok"].toBool()) << step["step"].toString().toStdString() << ": "
                                                 << step["failure"].toString().toStdString();
            }
        }
    }
}

TEST_F(StressFaultsTest, AnInterruptedRunIsIncomplete)
{
    CtlOptions options = StressOptions();
    options.stressRepeat = 1000000;
    char junit[] = "/tmp/stress_faults_test.XXXXXX";
    const int fd = ::mkstemp(junit);
    ASSERT_GE(fd, 0);
    ::close(fd);
    options.junitPath = junit;
    std::thread interrupt([] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (zq645_sim_bytes_read() < 100000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The signal comes while a write waits: the transfer it aborts is no fault of the device.
        zq645_sim_hold_writes(0, 1);
        while (zq645_sim_blocked_writes(0) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(::getpid(), SIGINT);
    });
    const StressRun run = Stress(options);
    interrupt.join();
    EXPECT_EQ(run.exitCode, 1) << run.Describe();
    EXPECT_TRUE(run.summary["interrupted"].toBool()) << run.Describe();
    EXPECT_TRUE(run.summary["incomplete"].toBool()) << run.Describe();
    EXPECT_LT(run.stress["steps_done"].toInt(), run.Steps().size()) << run.Describe();
    EXPECT_FALSE(run.stress.contains("first_failure")) << run.Describe();
    EXPECT_TRUE(run.summary["error"].toString().startsWith(QStringLiteral("未完成：计划"))) << run.Describe();
    // The run's case fails as incomplete; the steps it never reached are skipped, not passed.
    QFile file(QString::fromLatin1(junit));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray report = file.readAll();
    ::unlink(junit);
    const qsizetype notRun = run.Steps().size() - run.stress["steps_done"].toInt();
    EXPECT_TRUE(report.contains("failures=\"1\"")) << report.left(600).toStdString();
    EXPECT_TRUE(report.contains("type=\"incomplete\"")) << report.left(600).toStdString();
    EXPECT_TRUE(report.contains("skipped=\"" + QByteArray::number(notRun) + "\"")) << report.left(600).toStdString();
    EXPECT_EQ(report.count("<skipped"), notRun);
}

int main(int argc, char **argv)
{
    HoldStopSignals();  // as zq640ctl's main does: the run's waiting thread takes them
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
