#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureAppend.h"
#include "CaptureCheck.h"
#include "CaptureFile.h"
#include "CaptureWriterProcess.h"
#include "Orphans.h"
#include "TempDir.h"

namespace {

class CaptureFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }

    std::string Path(const char *name) const { return m_dir.path() + "/" + name; }

    static std::string Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static bool WriteRecord(CaptureFile &file, uint64_t recordNo, const CaptureTime &time,
                            const std::vector<uint8_t> &bytes)
    {
        return file.WriteRecord(recordNo, time, bytes.data(), bytes.size());
    }

    TempDir m_dir{"capture_file_test"};
};

const CaptureTime kTime{2024, 5, 13, 10, 11, 12, 13};
const char kHeader[] = "\r\n**2024-05-13:\xD0\xF2\xBA\xC5.(\xCA\xB1\xBC\xE4)(\xB3\xA4\xB6\xC8):\xCA\xFD\xBE\xDD\r\n";
const std::string kRecord = "00000001.(10:11:12:013)(0003 B):01 02 03 \r\n";

TEST_F(CaptureFileTest, WritesARunByteForByte)
{
    CaptureFile file;
    ASSERT_TRUE(file.Open(Path("run.log").c_str()));
    EXPECT_TRUE(file.WriteHeader(kTime));
    EXPECT_TRUE(WriteRecord(file, 1, kTime, {0x01, 0x02, 0x03}));
    std::vector<uint8_t> big(1026);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    EXPECT_TRUE(WriteRecord(file, 2, {2024, 5, 13, 23, 59, 9, 999}, big));
    EXPECT_TRUE(file.WriteTrailer());
    file.Close();

    std::string bigLine;
    for (size_t i = 0; i < big.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", big[i]);
        bigLine += hex;
    }
    bigLine += "\r\n";
    ASSERT_EQ(bigLine.size(), 3080u);
    EXPECT_EQ(Read(Path("run.log")), std::string(kHeader) + "00000001.(10:11:12:013)(0003 B):01 02 03 \r\n" +
                                         "00000002.(23:59:09:999)(1026 B):" + bigLine + "**");
    const CaptureCheckResult check = CheckCaptureFile(Path("run.log"));
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.dataBytes, 1029u);
}

TEST_F(CaptureFileTest, HeaderWordsAreGbk)
{
    CaptureFile file;
    ASSERT_TRUE(file.Open(Path("gbk.log").c_str()));
    ASSERT_TRUE(file.WriteHeader(kTime));
    file.Close();

    const std::string command = "iconv -f GBK -t UTF-8 '" + Path("gbk.log") + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string utf8;
    char chunk[256];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        utf8.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(utf8, "\r\n**2024-05-13:序号.(时间)(长度):数据\r\n");
}

TEST_F(CaptureFileTest, RecordNumberKeepsAtLeastEightDigitsAndNeverWraps)
{
    const struct {
        uint64_t number;
        const char *field;
    } cases[] = {{1, "00000001"},
                 {123456789, "123456789"},
                 {2147483647, "2147483647"},
                 {2147483648, "2147483648"},
                 {4294967296, "4294967296"},
                 {UINT64_MAX, "18446744073709551615"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        const std::string path = Path(c.field);
        CaptureFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        ASSERT_TRUE(WriteRecord(file, c.number, kTime, {0xFF}));
        file.Close();
        EXPECT_EQ(Read(path), std::string(c.field) + ".(10:11:12:013)(0001 B):FF \r\n");
    }
}

// A disk that fills up during a write: it takes `room` more bytes, at most
// seven a call, and then refuses with ENOSPC. When it fills, another writer
// may append `otherText` through a descriptor of its own.
struct FillingDisk {
    static inline size_t room = 0;
    static inline std::string otherPath;
    static inline std::string otherText;

    static ssize_t Write(int fd, const void *data, size_t size)
    {
        if (room == 0) {
            errno = ENOSPC;
            return -1;
        }
        const ssize_t written = ::write(fd, data, std::min({size, room, size_t{7}}));
        if (written > 0)
            room -= static_cast<size_t>(written);
        if (room == 0 && !otherText.empty()) {
            const int other = ::open(otherPath.c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(::write(other, otherText.data(), otherText.size()), static_cast<ssize_t>(otherText.size()));
            ::close(other);
        }
        return written;
    }
};

class CaptureFileOnAFillingDisk : public CaptureFileTest {
protected:
    void TearDown() override
    {
        SetCaptureWriteCall(nullptr);
        FillingDisk::otherText.clear();
    }

    // Writes a run with one record through the filling disk, `room` bytes
    // left when the text of `failing` (0 header, 1 record, 2 trailer) starts.
    std::string RunFillingAt(int failing, size_t room)
    {
        const std::string path = Path("filling.log");
        const size_t sizes[] = {sizeof kHeader - 1, kRecord.size(), 2};
        FillingDisk::room = std::accumulate(sizes, sizes + failing, room);
        SetCaptureWriteCall(FillingDisk::Write);
        CaptureFile file;
        EXPECT_TRUE(file.Open(path.c_str()));
        for (int text = 0; text < 3; ++text) {
            // The file's writer writes it; a flush tells how that went.
            const bool written = (text == 0   ? file.WriteHeader(kTime)
                                  : text == 1 ? WriteRecord(file, 1, kTime, {0x01, 0x02, 0x03})
                                              : file.WriteTrailer()) &&
                                 file.Flush();
            EXPECT_EQ(written, text < failing) << "text " << text;  // the disk stays full
        }
        EXPECT_EQ(file.Close(), failing > 2);
        return path;
    }
};

TEST_F(CaptureFileOnAFillingDisk, ATextThatFailsPartWayIsCutOffTheFile)
{
    const std::string record = kRecord;
    const struct {
        int failing;
        size_t room;
        std::string left;
    } cases[] = {{0, 20, ""}, {1, 1, kHeader}, {1, 30, kHeader}, {2, 1, kHeader + record}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << c.failing << ", room " << c.room);
        const std::string path = RunFillingAt(c.failing, c.room);
        EXPECT_EQ(Read(path), c.left);

        // Space is freed and a later run appends a sound run of its own.
        SetCaptureWriteCall(nullptr);
        CaptureFile later;
        ASSERT_TRUE(later.Open(path.c_str()));
        later.WriteHeader(kTime);
        WriteRecord(later, 2, kTime, {0x04});
        later.WriteTrailer();
        later.Close();
        CaptureCheckOptions options;
        options.shared = true;
        options.allowUnterminated = true;
        const CaptureCheckResult check = CheckCaptureFile(path, options);
        EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
        ::unlink(path.c_str());
    }
}

// Texts that go out in one write (as the writer gathers them): a disk that
// fills at any byte keeps every text that fit whole, and no part of the next.
TEST_F(CaptureFileOnAFillingDisk, TextsWrittenTogetherKeepEachOneThatFitWhole)
{
    const std::string texts[] = {kRecord, "00000002.(10:11:12:013)(0001 B):FF \r\n", "\r\n"};
    std::string joined;
    std::vector<size_t> ends;
    for (const std::string &text : texts)
        ends.push_back((joined += text).size());
    const std::string path = Path("together.log");
    SetCaptureWriteCall(FillingDisk::Write);
    for (size_t room = 0; room <= joined.size(); ++room) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        FillingDisk::room = room;
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(AppendTexts(fd, joined.data(), joined.size(), ends.data(), ends.size()), room == joined.size());
        ::close(fd);
        size_t whole = 0;
        for (const size_t end : ends)
            whole = end <= room ? end : whole;
        EXPECT_EQ(Read(path), joined.substr(0, whole));
    }
}

TEST_F(CaptureFileOnAFillingDisk, AFileAnotherWriterExtendedMeanwhileIsNotCut)
{
    FillingDisk::otherPath = Path("filling.log");
    FillingDisk::otherText = "OTHER";
    const std::string path = RunFillingAt(1, 30);
    EXPECT_EQ(Read(path), kHeader + kRecord.substr(0, 30) + "OTHER");
}

// Without a flush, a later record tells of the failure: soon, not once the
// pipe to the writer is full (a megabyte, thousands of records this size).
TEST_F(CaptureFileOnAFillingDisk, ALaterRecordReportsTheWritersFailure)
{
    FillingDisk::room = 0;
    SetCaptureWriteCall(FillingDisk::Write);
    CaptureFile file;
    ASSERT_TRUE(file.Open(Path("full.log").c_str()));
    int records = 0;
    while (records < 2000 && WriteRecord(file, 1, kTime, {0x01, 0x02, 0x03})) {
        ++records;
        usleep(1000);
    }
    EXPECT_LT(records, 2000) << "the failure was never reported";
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(Read(Path("full.log")), "");
}

TEST_F(CaptureFileTest, ANewRunAppendsToWhatIsThere)
{
    const std::string path = Path("again.log");
    std::ofstream(path, std::ios::binary) << "old content";
    for (int run = 0; run < 2; ++run) {
        CaptureFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        file.WriteHeader(kTime);
        file.WriteTrailer();
    }
    const std::string text = Read(path);
    EXPECT_EQ(text, "old content" + std::string(kHeader) + "**" + kHeader + "**");
    const CaptureCheckResult check = CheckCaptureText(std::string_view(text).substr(11));
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.terminatedRuns, 2u);
}

TEST_F(CaptureFileTest, WritesAtTheEndAfterAnotherWriterExtendedTheFile)
{
    const std::string path = Path("shared.log");
    CaptureFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    file.WriteHeader(kTime);
    ASSERT_TRUE(file.Flush());

    const int other = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::pwrite(other, "OTHER", 5, static_cast<off_t>(sizeof kHeader - 1)), 5);
    ::close(other);

    WriteRecord(file, 1, kTime, {0x01});
    file.Close();
    EXPECT_EQ(Read(path), std::string(kHeader) + "OTHER" + "00000001.(10:11:12:013)(0001 B):01 \r\n");
}

// A text handed over reaches the file even when the tool is killed at once:
// its writer outlives it and writes what the pipe still holds.
TEST_F(CaptureFileTest, EveryTextHandedOverIsWrittenWholeWhenTheToolIsKilled)
{
    ASSERT_TRUE(AdoptOrphans());
    const std::string path = Path("killed.log");
    constexpr size_t kRecords = 3000;  // 9 MB: far more than the pipe holds
    const pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        const std::vector<uint8_t> bytes(ZQ645_MAX_READ, 0x5A);
        CaptureFile file;
        bool handed = file.Open(path.c_str()) && file.WriteHeader(kTime);
        for (uint64_t record = 1; handed && record <= kRecords; ++record)
            handed = file.WriteRecord(record, kTime, bytes.data(), bytes.size());
        if (handed)
            raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not every text was handed over";
    ASSERT_TRUE(WaitForDescendants());
    CaptureCheckOptions options;
    options.allowUnterminated = true;
    const CaptureCheckResult check = CheckCaptureFile(path, options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, kRecords);
}

// This process's one capture writer.
pid_t OurWriter()
{
    const std::vector<pid_t> writers = CaptureWriterPids(getpid());
    EXPECT_EQ(writers.size(), 1u);
    return writers.empty() ? -1 : writers[0];
}

// Until the child has ended, all its threads with it, at most ten seconds;
// left unreaped for the capture's own close.
bool WaitUntilDead(pid_t pid)
{
    for (int i = 0; i < 10000; ++i) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A writer gone is known to the next record, not once its pipe has filled;
// and only the records it wrote are counted.
TEST_F(CaptureFileTest, TheRecordAfterTheWriterIsKilledFails)
{
    const std::string path = Path("writer-killed.log");
    CaptureFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    ASSERT_TRUE(file.WriteHeader(kTime));
    for (uint64_t record = 1; record <= 5; ++record)
        ASSERT_TRUE(WriteRecord(file, record, kTime, {0x01, 0x02}));
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(file.RecordsWritten(), 5u);
    const pid_t writer = OurWriter();
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    ASSERT_TRUE(WaitUntilDead(writer));

    EXPECT_FALSE(WriteRecord(file, 6, kTime, {0x03}));
    EXPECT_FALSE(file.WriteTrailer());
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.RecordsWritten(), 5u);
    CaptureCheckOptions options;
    options.allowUnterminated = true;
    const CaptureCheckResult check = CheckCaptureFile(path, options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, 5u);
}

// Records published but not yet written when the writer is killed (it was
// stopped before its first write: the file was left empty) are written by
// the tool: every record shown is in the file; the next one fails.
TEST_F(CaptureFileTest, WhatAKilledWriterLeftIsWrittenByTheTool)
{
    const std::string path = Path("writer-killed-early.log");
    CaptureFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    // Named once its program runs; nothing is published yet, so nothing written.
    for (int i = 0; i < 5000 && CaptureWriterPids(getpid()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t writer = OurWriter();
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGSTOP), 0);
    ASSERT_TRUE(file.WriteHeader(kTime));
    constexpr uint64_t kShown = 40;
    for (uint64_t record = 1; record <= kShown; ++record)
        ASSERT_TRUE(WriteRecord(file, record, kTime, std::vector<uint8_t>(300, 0x3C)));
    EXPECT_EQ(file.RecordsWritten(), 0u);
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    ASSERT_TRUE(WaitUntilDead(writer));

    EXPECT_FALSE(WriteRecord(file, kShown + 1, kTime, {0x03})) << "the writer's end is known at the next record";
    EXPECT_EQ(file.RecordsWritten(), kShown);
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.RecordsWritten(), kShown);
    CaptureCheckOptions options;
    options.allowUnterminated = true;
    const CaptureCheckResult check = CheckCaptureFile(path, options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, kShown);
}

// Resident kilobytes of a process, from /proc; -1 when not known.
long ResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The writer is a program of its own: a tool that filled its heap and freed
// it (as a full view does) keeps those pages, its writer has none of them.
TEST_F(CaptureFileTest, TheWriterHoldsNoneOfTheToolsMemory)
{
    constexpr size_t kBlock = 64 * 1024 - 64;  // below malloc's mmap threshold: the heap keeps them
    constexpr size_t kBlocks = 4096;           // 256 MiB
    std::vector<char *> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(static_cast<char *>(std::malloc(kBlock)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0x5A, kBlock);
    }
    // The last one stays, so that the freed heap below it is not given back.
    for (size_t i = 0; i + 1 < kBlocks; ++i)
        std::free(blocks[i]);
    ASSERT_GT(ResidentKb(getpid()), 200 * 1024L) << "the freed heap should still be resident here";

    CaptureFile file;
    ASSERT_TRUE(file.Open(Path("small-writer.log").c_str()));
    ASSERT_TRUE(file.WriteHeader(kTime));
    ASSERT_TRUE(WriteRecord(file, 1, kTime, std::vector<uint8_t>(1026, 0x42)));
    ASSERT_TRUE(file.Flush());
    const pid_t writer = OurWriter();
    ASSERT_GT(writer, 0);
    const long writerKb = ResidentKb(writer);
    EXPECT_GT(writerKb, 0);
    EXPECT_LT(writerKb, 16 * 1024L);
    RecordProperty("writer_rss_kb", static_cast<int>(writerKb));
    EXPECT_TRUE(file.Close());
    std::free(blocks.back());
}

// Whether a thread of this process is waiting in poll(2).
bool InPoll(pid_t thread)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return syscall >> number && (number == SYS_poll || number == SYS_ppoll);
}

// A writer that dies while the tool waits for room in a full pipe is heard
// of in that wait, with no deadline set.
TEST_F(CaptureFileTest, AWriterKilledWhileTheRecordWaitsForRoomFailsIt)
{
    CaptureFile file;
    ASSERT_TRUE(file.Open(Path("killed-while-full.log").c_str()));
    ASSERT_TRUE(file.WriteHeader(kTime));
    ASSERT_TRUE(file.Flush());
    const pid_t writer = OurWriter();
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGSTOP), 0);
    // Never left stopped, whatever fails.
    const std::unique_ptr<void, std::function<void(void *)>> killed(reinterpret_cast<void *>(1),
                                                                    [writer](void *) { kill(writer, SIGKILL); });
    std::atomic<pid_t> writing{0};
    std::atomic<uint64_t> written{0};
    auto records = std::async(std::launch::async, [&] {
        writing = gettid();
        while (written < 1000000 && WriteRecord(file, written + 1, kTime, std::vector<uint8_t>(64, 0x5A)))
            ++written;
    });
    bool waiting = false;
    for (int i = 0; i < 10000 && !waiting; ++i) {
        if (records.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            break;
        waiting = writing != 0 && InPoll(writing);
    }
    if (!waiting)
        file.LimitWaits(std::chrono::milliseconds(0));
    ASSERT_TRUE(waiting) << "the pipe never filled: " << written << " records";
    ASSERT_EQ(kill(writer, SIGKILL), 0);
    ASSERT_TRUE(WaitUntilDead(writer));
    const bool heard = records.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!heard)
        file.LimitWaits(std::chrono::milliseconds(0));  // let the wait go, to end the test
    EXPECT_TRUE(heard) << "still waiting for room after the writer died";
    records.wait();
    EXPECT_GT(written.load(), 0u);
    EXPECT_FALSE(file.Close());
}

// The writer dies half-way through a write of three records: what it tore
// is cut off, and the tool writes the rest itself.
struct DyingDisk {
    static inline int calls = 0;
    static ssize_t Write(int fd, const void *data, size_t size)
    {
        if (++calls == 1)
            return ::write(fd, data, size);
        const ssize_t written = ::write(fd, data, size / 2);
        raise(SIGKILL);
        return written;
    }
};

TEST_F(CaptureFileTest, AWriterKilledInTheMiddleOfAWriteLeavesNoTornRecord)
{
    const std::string path = Path("torn.log");
    DyingDisk::calls = 0;
    SetCaptureWriteCall(DyingDisk::Write);
    CaptureFile file;
    const bool opened = file.Open(path.c_str());
    SetCaptureWriteCall(nullptr);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(file.WriteHeader(kTime));
    ASSERT_TRUE(file.Flush());
    // Stopped while the three records are handed over, so that its next
    // write takes all three, whatever the machine's load.
    const pid_t writer = OurWriter();
    ASSERT_GT(writer, 0);
    ASSERT_EQ(kill(writer, SIGSTOP), 0);
    const std::vector<uint8_t> bytes(1026, 0x77);
    bool handed = true;
    for (uint64_t record = 1; record <= 3; ++record)
        handed = WriteRecord(file, record, kTime, bytes) && handed;
    ASSERT_EQ(kill(writer, SIGCONT), 0);
    ASSERT_TRUE(handed);
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.Close());

    CaptureCheckOptions options;
    options.allowUnterminated = true;
    const CaptureCheckResult check = CheckCaptureFile(path, options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, 3u) << "the first record fit in half the write, the tool wrote the others";
    EXPECT_EQ(file.RecordsWritten(), check.records);
}

// A FIFO is written only while someone reads it.
TEST_F(CaptureFileTest, AFifoWhoseReaderLeftFailsTheNextText)
{
    const std::string fifo = Path("capture.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CaptureFile file;
    ASSERT_TRUE(file.Open(fifo.c_str()));
    EXPECT_TRUE(file.WriteHeader(kTime));
    EXPECT_TRUE(WriteRecord(file, 1, kTime, {0x01}));
    ::close(reader);
    EXPECT_FALSE(WriteRecord(file, 2, kTime, {0x02})) << "and SIGPIPE did not end the test";
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.RecordsWritten(), 1u);
}

TEST_F(CaptureFileTest, AFifoNobodyReadsIsRefusedAtOpen)
{
    const std::string fifo = Path("unread.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CaptureFile file;
    EXPECT_FALSE(file.Open(fifo.c_str()));
    EXPECT_FALSE(file.IsOpen());
}

// A capture that cannot go on, until waits are limited: records to a FIFO
// whose reader reads nothing, to a file whose writer was stopped.
TEST_F(CaptureFileTest, LimitedWaitsEndAStuckCapture)
{
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO nobody reads" : "stopped writer");
        const std::string path = Path(fifo ? "stuck.fifo" : "stuck.log");
        int reader = -1;
        if (fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        CaptureFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        ASSERT_TRUE(file.WriteHeader(kTime));
        pid_t writer = -1;
        if (!fifo) {
            ASSERT_TRUE(file.Flush());
            writer = OurWriter();
            ASSERT_GT(writer, 0);
            ASSERT_EQ(kill(writer, SIGSTOP), 0);
        }
        std::atomic<uint64_t> handed{0};
        auto capturing = std::async(std::launch::async, [&] {
            const std::vector<uint8_t> bytes(1026, 0x11);
            while (WriteRecord(file, handed + 1, kTime, bytes))
                ++handed;
            file.WriteTrailer();
            return file.Close();
        });
        // Until the pipe is full and the records stand still.
        for (uint64_t before = ~0ULL; before != handed;) {
            before = handed;
            ASSERT_EQ(capturing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        }
        file.LimitWaits(std::chrono::milliseconds(50));
        const bool ended = capturing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended) {
            // Unstuck by force, so that the test ends.
            fifo ? ::close(reader) : kill(writer, SIGKILL);
            capturing.wait();
            FAIL() << "still stuck";
        }
        EXPECT_FALSE(capturing.get());
        EXPECT_GT(handed, 0u);
        if (fifo) {
            EXPECT_EQ(file.RecordsWritten(), handed.load());
            ::close(reader);
        } else {
            EXPECT_LT(file.RecordsWritten(), handed.load()) << "what the stopped writer holds is not in the file";
            // Let it go on: it writes what it holds and ends.
            ASSERT_EQ(kill(writer, SIGCONT), 0);
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            CaptureCheckOptions options;
            options.allowUnterminated = true;
            const CaptureCheckResult check = CheckCaptureFile(path, options);
            EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
            EXPECT_EQ(check.records, handed.load());
        }
    }
}

TEST_F(CaptureFileTest, CreatesTheFileWithTheUmaskApplied)
{
    const mode_t previous = umask(027);
    CaptureFile file;
    const bool opened = file.Open(Path("mode.log").c_str());
    umask(previous);
    ASSERT_TRUE(opened);
    struct stat info{};
    ASSERT_EQ(stat(Path("mode.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(CaptureFileTest, ReportsFailuresAsValues)
{
    CaptureFile missingDirectory;
    EXPECT_FALSE(missingDirectory.Open(Path("no/such/dir.log").c_str()));
    EXPECT_FALSE(missingDirectory.WriteTrailer());

    CaptureFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    EXPECT_FALSE(full.WriteHeader(kTime));
    EXPECT_FALSE(WriteRecord(full, 1, kTime, {0x01}));
    EXPECT_FALSE(full.WriteTrailer());
}

// The calendar is worked out once a second: it must still follow the clock
// into every new second.
TEST(LocalCaptureTime, IsTheLocalTimeOfTheClockAcrossSeconds)
{
    const auto seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    // Compared within three seconds in a row, however slowly the loop goes round.
    std::set<time_t> compared;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (compared.size() < 3 && std::chrono::steady_clock::now() < bound && !HasFailure()) {
        const time_t before = seconds();
        const CaptureTime time = LocalCaptureTime();
        if (seconds() != before)
            continue;
        tm local{};
        localtime_r(&before, &local);
        EXPECT_EQ(time.year, local.tm_year + 1900);
        EXPECT_EQ(time.month, local.tm_mon + 1);
        EXPECT_EQ(time.day, local.tm_mday);
        EXPECT_EQ(time.hour, local.tm_hour);
        EXPECT_EQ(time.minute, local.tm_min);
        EXPECT_EQ(time.second, local.tm_sec);
        EXPECT_GE(time.millisecond, 0);
        EXPECT_LE(time.millisecond, 999);
        compared.insert(before);
        usleep(20000);
    }
    EXPECT_EQ(compared.size(), 3u);
}

}  // namespace
