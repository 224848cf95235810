// Capture files that cannot be written: each is reported once, saving
// switches off, and reception goes on without losing a packet.
#include <QCheckBox>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureCheck.h"
#include "CaptureFile.h"
#include "ReliabilitySupport.h"
#include "TransferFixture.h"

namespace {

const char kToolCaption[] = "USB设备ZQ640或ZQ645调试工具";
const char kOpenFailed[] = "打开文件失败,将关闭数据保存至文件功能.";
const char kWriteFailed[] = "保存数据至文件失败,将关闭数据保存至文件功能.";
const char kChildVariable[] = "ZQ_CAPTURE_FAULTS_UNPRIVILEGED";

// A disk with room for this many more bytes, then full.
std::atomic<size_t> g_room{0};

ssize_t WriteWithinRoom(int fd, const void *data, size_t size)
{
    const size_t room = g_room;
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = ::write(fd, data, std::min(size, room));
    if (written > 0)
        g_room = room - static_cast<size_t>(written);
    return written;
}

const std::vector<std::vector<uint8_t>> kPackets = {{0x01}, {0x02, 0x03}, {0xFF, 0x00, 0x7F}};
const char kReceivedText[] = "01 \r\n02 03 \r\nFF 00 7F \r\n";

class CaptureFaults : public TransferFixture {
protected:
    void TearDown() override
    {
        if (window && window->m_bOpened)
            window->ClickDlgItem(IDC_OPEN);
        WaitUntil([this] { return window->m_nLiveWorkers == 0; });
        TransferFixture::TearDown();
    }

    // Receives the three packets with saving on into `name`, then ends the run.
    void Receive(const std::string &name)
    {
        SetText(IDC_SAVE_FILE, name);
        SetChecked(IDC_SAVE_TO_FILE, true);
        SetChecked(IDC_AUTO_UP, true);
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(WaitUntil([] { return zq645_sim_blocked_reads(0) == 1; }));
        uint64_t bytes = 0;
        for (const std::vector<uint8_t> &packet : kPackets) {
            zq645_sim_inject(0, 1, packet.data(), static_cast<uint32_t>(packet.size()));
            bytes += packet.size();
        }
        ASSERT_TRUE(WaitUntil([&] { return g_nUpTotal == bytes && zq645_sim_blocked_reads(0) == 1; }));
        // The waiting read and one more pass still complete after the untick.
        SetChecked(IDC_AUTO_UP, false);
        for (const uint8_t last : {0x42, 0x43})
            zq645_sim_inject(0, 1, &last, 1);
        ASSERT_TRUE(WaitUntil([this] { return window->m_nLiveWorkers == 0; }));
    }

    // The one message, the save box cleared, every packet shown and counted.
    void ExpectReportedOnce(const char *text)
    {
        const std::vector<RecordedMessage> messages = recorder.messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QString::fromUtf8(text));
        EXPECT_EQ(messages[0].caption, QString::fromUtf8(kToolCaption));
        EXPECT_EQ(messages[0].icon, MessageIcon::Error);
        EXPECT_EQ(messages[0].owner, window.get());
        EXPECT_EQ(window->m_bSaveToFile, 0);
        EXPECT_FALSE(Control<QCheckBox>(IDC_SAVE_TO_FILE)->isChecked());
        EXPECT_EQ(Text(IDC_UP_DATA), QString::fromUtf8(kReceivedText) + "42 \r\n43 \r\n");
        EXPECT_EQ(g_nUpTotal, 8u);
        EXPECT_EQ(zq645_sim_bytes_read(), 8u);
    }

    // A path of exactly `length` characters under the test's folder, its
    // folders made; the last component stays below the system's 255.
    std::string PathOfLength(size_t length)
    {
        std::string path = m_tempDir.path();
        while (length - path.size() > 200) {
            path += "/" + std::string(150, 'd');
            mkdir(path.c_str(), 0700);
        }
        path += "/";
        path += std::string(length - path.size() - 4, 'f') + ".log";
        return path;
    }

    static bool Exists(const std::string &path)
    {
        struct stat info{};
        return stat(path.c_str(), &info) == 0;
    }
};

TEST_F(CaptureFaults, DiskFull)
{
    Receive("/dev/full");
    ExpectReportedOnce(kWriteFailed);
}

// Whether a thread of this process waits in poll(2) to write to `path`: the
// descriptors it waits on are copied from its own request.
bool SomeThreadWaitsToWrite(const std::string &path)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        unsigned long fds = 0, count = 0;
        if (!(syscall >> number >> std::hex >> fds >> count) || (number != SYS_poll && number != SYS_ppoll) ||
            count != 1)
            continue;
        pollfd waited{};
        iovec to{&waited, sizeof waited};
        iovec from{reinterpret_cast<void *>(fds), sizeof waited};
        if (process_vm_readv(getpid(), &to, 1, &from, 1, 0) != sizeof waited || !(waited.events & POLLOUT))
            continue;
        std::error_code error;
        if (std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(waited.fd), error) == path)
            return true;
    }
    return false;
}

// A pipe nobody reads takes the capture until it is full, and then the
// worker's write never returns. Closing the device must not wait for it.
TEST_F(CaptureFaults, ClosingWhileACaptureWriteBlocksLeavesTheWindowUsable)
{
    const std::string fifo = Path("capture.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int pipeEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipeEnd, 0);
    const auto queued = [pipeEnd] {
        int bytes = 0;
        return ioctl(pipeEnd, FIONREAD, &bytes) == 0 ? bytes : 0;
    };
    zq645_sim_source(0, 1, 1026);
    SetText(IDC_SAVE_FILE, fifo);
    SetChecked(IDC_SAVE_TO_FILE, true);
    SetChecked(IDC_AUTO_UP, true);
    window->ClickDlgItem(IDC_UPLOAD);
    // Full: the worker's write waits in poll(2) for room in the pipe.
    ASSERT_TRUE(WaitUntil([&] { return queued() > 0 && SomeThreadWaitsToWrite(fifo); }));
    ASSERT_EQ(window->m_bReading, 1);

    window->ClickDlgItem(IDC_OPEN);
    EXPECT_EQ(window->m_bOpened, 0);
    EXPECT_EQ(Text(IDC_OPEN), QString::fromUtf8("打开设备"));
    EXPECT_EQ(window->m_bReading, 1) << "still blocked";
    // Open again and send: the window answers as ever.
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    zq645_sim_sink(0, 2, 1);
    window->ComboSetCurSel(IDC_ENDPOINT, 1);
    SetText(IDC_DOWN_DATA, "0102");
    SetText(IDC_DOWN_LENGTH, "2");
    window->ClickDlgItem(IDC_DOWNLOAD);
    EXPECT_TRUE(WaitUntil([this] { return window->m_bWriting == 0; }));
    EXPECT_EQ(Text(IDC_DOWN_TOTAL), "Down: 2");

    // Read the pipe again: the write returns and the run ends.
    char drain[65536];
    EXPECT_TRUE(WaitUntil([&] {
        while (read(pipeEnd, drain, sizeof drain) > 0) {
        }
        return window->m_nLiveWorkers == 0;
    }));
    close(pipeEnd);
    EXPECT_EQ(recorder.messageCount(), 0u);
}

// Room for the run's header and its five records, none for the trailer: the
// failure shows only at the end of the run, and is reported then.
TEST_F(CaptureFaults, AFailureMetOnlyAtTheEndOfTheRunIsReported)
{
    g_room = 39 + 37 + 40 + 43 + 37 + 37;
    SetCaptureWriteCall(WriteWithinRoom);
    const std::string name = Path("filling.log");
    Receive(name);
    SetCaptureWriteCall(nullptr);
    ExpectReportedOnce(kWriteFailed);
    CaptureCheckOptions options;
    options.allowUnterminated = true;
    const CaptureCheckResult check = CheckCaptureFile(name, options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, 5u);
    EXPECT_EQ(check.terminatedRuns, 0u);
}

TEST_F(CaptureFaults, DirectoryGivenAsTheFileName)
{
    Receive(m_tempDir.path());
    ExpectReportedOnce(kOpenFailed);
}

TEST_F(CaptureFaults, NameOf259CharactersIsUsedWhole)
{
    const std::string name = PathOfLength(259);
    ASSERT_EQ(name.size(), 259u);
    Receive(name);
    EXPECT_EQ(recorder.messageCount(), 0u);
    const CaptureCheckResult check = CheckCaptureFile(name);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.dataBytes, 8u);
}

TEST_F(CaptureFaults, NameOf259CharactersTheSystemRefuses)
{
    // A single file name longer than the system allows.
    Receive(std::string(259, 'n'));
    ExpectReportedOnce(kOpenFailed);
}

// Longer than the name box read takes: the name must not be cut to its first
// 259 characters, which would capture into some other file.
class LongCaptureName : public CaptureFaults, public testing::WithParamInterface<size_t> {};

TEST_P(LongCaptureName, NeverCapturesIntoItsFirst259Characters)
{
    const std::string name = PathOfLength(GetParam());
    ASSERT_EQ(name.size(), GetParam());
    Receive(name);
    ExpectReportedOnce(kOpenFailed);
    EXPECT_FALSE(Exists(name));
    EXPECT_FALSE(Exists(name.substr(0, 259)));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongCaptureName, testing::Values(260u, 261u, 300u, 4000u));

TEST_F(CaptureFaults, DirectoryWithoutWritePermission)
{
    if (geteuid() == 0) {
        // Root writes anywhere: run this case again as an ordinary user.
        if (std::getenv(kChildVariable))
            FAIL() << "still root after dropping privileges";
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root and setpriv is missing to drop privileges";
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        if (std::system((asUser + "test -x '" + self + "'").c_str()) != 0)
            GTEST_SKIP() << "running as root, and user 65534 may not run " << self;
        const std::string command = asUser + "env " + kChildVariable + "=1 HOME=/tmp '" + self +
                                    "' --gtest_filter=CaptureFaults.DirectoryWithoutWritePermission";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the unprivileged run failed: " << command;
        return;
    }
    const std::string folder = Path("locked");
    ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
    Receive(folder + "/capture.log");
    ExpectReportedOnce(kOpenFailed);
    EXPECT_FALSE(Exists(folder + "/capture.log"));
}

}  // namespace
