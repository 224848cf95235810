// The window ended (Escape, close box) while both workers run with a capture
// open, in a process of its own that ends right after the modal loop, as
// the tool does: it must end promptly and cleanly, leaving a capture whose
// last record is complete. And the tool killed in the midst of it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureCheck.h"
#include "Orphans.h"
#include "TempDir.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ending {
    const char *how;
    int runMs;
};

void PrintTo(const Ending &ending, std::ostream *out) { *out << ending.how << " after " << ending.runMs << " ms"; }

class EndingUnderLoad : public testing::TestWithParam<Ending> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        ASSERT_TRUE(AdoptOrphans());
    }

    // Runs the driver on `capture`; its exit status, 124 when it hung for
    // `limitSeconds`, and its output.
    std::pair<int, std::string> RunDriver(const std::string &capture, const Ending &ending, int limitSeconds)
    {
        const std::string log = m_dir.path() + "/driver.log";
        const std::string command = "QT_QPA_PLATFORM=offscreen timeout -k 5 " + std::to_string(limitSeconds) + " '" +
                                    ENDING_DRIVER + "' '" + capture + "' " + ending.how + " " +
                                    std::to_string(ending.runMs) + " >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WaitForDescendants()) << "the capture's writer did not end";
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(log)};
    }

    TempDir m_dir{"ending_test"};
};

TEST_P(EndingUnderLoad, EndsPromptlyWithTheLastRecordComplete)
{
    const Ending ending = GetParam();
    const std::string capture = m_dir.path() + "/capture.log";
    const auto [status, output] = RunDriver(capture, ending, 60);
    ASSERT_NE(status, 124) << "the process hung after the window ended\n" << output;
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("message box:"), std::string::npos) << output;

    CaptureCheckOptions options;
    options.allowUnterminated = true;
    const CaptureCheckResult check = CheckCaptureFile(capture, options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check) << "\n" << output;
    EXPECT_EQ(check.runs, 1u);
    EXPECT_EQ(check.terminatedRuns, 0u) << "a run cut short by the end of the process has no trailer";
    EXPECT_GT(check.records, 0u);
}

// A pipe nobody reads takes the capture until it is full; then the upload
// worker's write never returns. The end waits for it only a short while.
TEST_P(EndingUnderLoad, ACaptureWriteThatNeverReturnsDelaysTheEndBriefly)
{
    const std::string fifo = m_dir.path() + "/capture.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader that never reads: the capture opens, and its writes fill the pipe.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto [status, output] = RunDriver(fifo, GetParam(), 20);
    close(reader);
    ASSERT_NE(status, 124) << "the end waits for the blocked write for good\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("message box:"), std::string::npos) << output;
    // The process ended with the write still waiting: the end gave up on it.
    EXPECT_NE(output.find("ending with a capture write waiting"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingUnderLoad,
                         testing::Values(Ending{"escape", 50}, Ending{"escape", 400}, Ending{"close", 50},
                                         Ending{"close", 400}),
                         [](const testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param.how) + "_after_" + std::to_string(info.param.runMs) + "ms";
                         });

off_t FileSize(const std::string &path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// The driver runs for good; its output goes to `log`.
pid_t StartDriver(const std::string &capture, const std::string &log)
{
    const pid_t driver = fork();
    if (driver == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(ENDING_DRIVER, ENDING_DRIVER, capture.c_str(), "escape", "100000000", static_cast<char *>(nullptr));
        _exit(127);
    }
    return driver;
}

// Killed at a moment of chance while both workers run with a capture of
// 1026-byte packets open (about three records in four cross a page of the
// file): every record the tool handed over is in the file, whole.
TEST(KilledTool, LeavesEveryRecordWhole)
{
    constexpr int kKills = 8;
    TempDir dir("killed_tool");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(AdoptOrphans());
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> runMs(50, 600);
    for (int kill = 0; kill < kKills; ++kill) {
        const std::string capture = dir.path() + "/capture" + std::to_string(kill) + ".log";
        const pid_t driver = StartDriver(capture, dir.path() + "/driver.log");
        ASSERT_GT(driver, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (FileSize(capture) < 65536 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int ms = runMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(driver, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(driver, &status, 0), driver);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the driver ended before the kill\n" << ReadFile(dir.path() + "/driver.log");
        ASSERT_TRUE(WaitForDescendants()) << "the capture's writer did not end";

        CaptureCheckOptions options;
        options.allowUnterminated = true;
        const CaptureCheckResult check = CheckCaptureFile(capture, options);
        EXPECT_TRUE(check.ok) << "killed " << ms << " ms into the run: " << DescribeCaptureCheck(check);
        EXPECT_GT(check.records, 0u);
        std::remove(capture.c_str());  // hundreds of megabytes each
    }
}

}  // namespace
