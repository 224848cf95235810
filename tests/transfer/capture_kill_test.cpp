// A capture under SIGKILL at random moments: of the tool, of its writer, of
// the tool's whole process group (a CI job's end). Every file stays sound,
// and every record the tool took (and would have shown) is in it.
//
// ZQ_CAPTURE_KILLS=N runs N kills of each kind (10 unless told).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureCheck.h"
#include "CaptureFile.h"
#include "CaptureWriterProcess.h"
#include "Orphans.h"
#include "TempDir.h"

namespace {

enum class Victim { kTool, kWriter, kGroup };
const char *Name(Victim victim)
{
    return victim == Victim::kTool ? "tool" : victim == Victim::kWriter ? "writer" : "process group";
}

constexpr uint64_t kEnd = UINT64_MAX;  // in the report: the tool's own count follows

int KillsOfEachKind()
{
    const char *told = std::getenv("ZQ_CAPTURE_KILLS");
    return told ? std::atoi(told) : 10;
}

constexpr uint64_t kHeaderTaken = 0;  // in the report, before the records

// The tool: a process group of its own, capturing whole packets until a
// text fails; the header taken and each record counted as written are
// reported on `report`, then the count the capture gives at its close.
[[noreturn]] void RunTool(const std::string &path, int report)
{
    setpgid(0, 0);
    const CaptureTime time{2024, 5, 13, 10, 11, 12, 13};
    const std::vector<uint8_t> bytes(ZQ645_MAX_READ, 0xC3);
    CaptureFile file;
    if (!file.Open(path.c_str()))
        _exit(2);
    // A writer killed before the header fails the header, like any first text.
    if (file.WriteHeader(time)) {
        if (::write(report, &kHeaderTaken, sizeof kHeaderTaken) != sizeof kHeaderTaken)
            _exit(3);
        for (uint64_t record = 1; file.WriteRecord(record, time, bytes.data(), bytes.size()); ++record)
            if (::write(report, &record, sizeof record) != sizeof record)
                _exit(3);
    }
    file.Close();
    const uint64_t counted[] = {kEnd, file.RecordsWritten()};
    _exit(::write(report, counted, sizeof counted) == sizeof counted ? 0 : 3);
}

struct Report {
    bool headerTaken = false;
    uint64_t lastCounted = 0;
    bool closed = false;
    uint64_t countedAtClose = 0;
};

// Reads what the tool reported until its pipe ends (the writer closes its
// copy of the pipe when it starts).
bool ReadReport(int fd, Report &report, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    uint64_t value;
    size_t held = 0;
    char *bytes = reinterpret_cast<char *>(&value);
    bool afterEnd = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(fd, bytes + held, sizeof value - held);
        if (got == 0)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        held += static_cast<size_t>(got);
        if (held < sizeof value)
            continue;
        held = 0;
        if (afterEnd) {
            report.closed = true;
            report.countedAtClose = value;
        } else if (value == kEnd)
            afterEnd = true;
        else if (value == kHeaderTaken)
            report.headerTaken = true;
        else
            report.lastCounted = value;
    }
    return false;
}

class CaptureKills : public testing::TestWithParam<Victim> {
protected:
    TempDir m_dir{"capture_kill_test"};
};

TEST_P(CaptureKills, LeaveEveryFileSoundWithEveryCountedRecord)
{
    ASSERT_TRUE(AdoptOrphans());
    const Victim victim = GetParam();
    std::mt19937 random(static_cast<unsigned>(victim) * 7919 + 1);
    std::uniform_int_distribution<int> momentUs(0, 40000);
    int unsound = 0;
    for (int run = 0; run < KillsOfEachKind(); ++run) {
        SCOPED_TRACE(testing::Message() << Name(victim) << " kill " << run);
        const std::string path = m_dir.path() + "/kill" + std::to_string(run) + ".log";
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            ::close(report[0]);
            RunTool(path, report[1]);
        }
        ::close(report[1]);
        setpgid(tool, tool);  // whichever of the two runs first
        // Under way: the writer started and records going through.
        std::vector<pid_t> writers;
        for (int i = 0; i < 2000 && writers.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            writers = CaptureWriterPids(tool);
        }
        ASSERT_EQ(writers.size(), 1u);
        std::this_thread::sleep_for(std::chrono::microseconds(momentUs(random)));
        const pid_t killed = victim == Victim::kTool ? tool : victim == Victim::kWriter ? writers[0] : -tool;
        ASSERT_EQ(kill(killed, SIGKILL), 0);

        Report counted;
        EXPECT_TRUE(ReadReport(report[0], counted, std::chrono::seconds(20))) << "the tool went on";
        ::close(report[0]);
        kill(-tool, SIGKILL);  // should it hang
        int status = 0;
        ASSERT_EQ(waitpid(tool, &status, 0), tool);
        ASSERT_TRUE(WaitForDescendants()) << "a writer did not end";
        if (victim == Victim::kWriter) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tool noticed its writer gone";
            EXPECT_TRUE(counted.closed);
        }

        // Nothing taken, nothing to find: the file stays as it was, empty.
        struct stat info{};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        if (!counted.headerTaken && info.st_size == 0)
            continue;
        EXPECT_TRUE(counted.headerTaken) << "a file with texts the tool never took";
        CaptureCheckOptions options;
        options.allowUnterminated = true;
        const CaptureCheckResult check = CheckCaptureFile(path, options);
        EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
        unsound += !check.ok;
        // Every record the tool has shown is in the file, whoever was killed:
        // what a killed writer left, the tool writes itself, and counts.
        const uint64_t inFile = check.records;
        EXPECT_LE(counted.lastCounted, inFile);
        if (counted.closed) {
            EXPECT_LE(counted.countedAtClose, inFile);
            EXPECT_GE(counted.countedAtClose, counted.lastCounted);
        }
    }
    RecordProperty("unsound_files", unsound);
}

INSTANTIATE_TEST_SUITE_P(Victims, CaptureKills, testing::Values(Victim::kTool, Victim::kWriter, Victim::kGroup),
                         [](const testing::TestParamInfo<Victim> &info) {
                             return std::string(info.param == Victim::kTool     ? "Tool"
                                                : info.param == Victim::kWriter ? "Writer"
                                                                                : "ProcessGroup");
                         });

}  // namespace
