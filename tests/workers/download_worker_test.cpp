// The download worker: what it sends pass by pass, its totals and its end.
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <vector>

#include "TransferFixture.h"
#include "TransferTexts.h"

namespace {

// The longest sleep a thread of this process is in now, read from the
// request it passed to the kernel (it lives in our own memory while it sleeps).
std::chrono::milliseconds LongestSleepUnderWay()
{
    std::chrono::milliseconds longest{0};
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        unsigned long args[4] = {};
        if (!(syscall >> number >> std::hex >> args[0] >> args[1] >> args[2] >> args[3]))
            continue;
        const unsigned long request = number == SYS_clock_nanosleep ? args[2] : number == SYS_nanosleep ? args[0] : 0;
        if (request == 0)
            continue;
        // Copied, not read: a thread that woke meanwhile may have left it.
        timespec asked{};
        iovec to{&asked, sizeof asked};
        iovec from{reinterpret_cast<void *>(request), sizeof asked};
        if (process_vm_readv(getpid(), &to, 1, &from, 1, 0) != sizeof asked)
            continue;
        longest = std::max(longest, std::chrono::milliseconds(asked.tv_sec * 1000 + asked.tv_nsec / 1000000));
    }
    return longest;
}

using DownloadTest = TransferFixture;

TEST_F(DownloadTest, OnePassSendsTheCountAndShowsTheReportedLength)
{
    struct Case {
        std::string text;
        const char *length;
        uint32_t shortTo;  // 0: the device takes everything
        Bytes sent;
        const char *lengthAfter;
        int32_t downLengthAfter;
    } cases[] = {
        {"A1B2C3D4", "2", 0, {0xA1, 0xB2}, "2", 2},
        {"A1B2C3", "10", 0, {0xA1, 0xB2, 0xC3}, "3", 3},
        {"a1b2", "2", 1, {0xA1}, "1", 2},
        // More text than the worker's buffer holds: what was read is sent.
        {std::string(600, '1'), "300", 0, Bytes(255, 0x11), "255", 300},
        // Cut before a character that does not fit: the length of the whole
        // text still decides the count.
        {std::string(510, '1') + "\xC3\x89", "300", 0, Bytes(255, 0x11), "255", 256},
    };
    SetText(IDC_INTERVAL, "0");
    uint64_t total = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 16) + " / " + c.length);
        SetText(IDC_DOWN_DATA, c.text);
        SetText(IDC_DOWN_LENGTH, c.length);
        if (c.shortTo)
            zq645_sim_short_next_write(0, c.shortTo);
        window->ClickDlgItem(IDC_DOWNLOAD);
        ASSERT_TRUE(DownloadEnded());

        EXPECT_EQ(ReadBack(), c.sent);
        EXPECT_EQ(Text(IDC_DOWN_LENGTH), c.lengthAfter);
        EXPECT_EQ(window->m_nDownLength, c.downLengthAfter);
        total += c.sent.size();
        EXPECT_EQ(g_nDownTotal, total);
        EXPECT_TRUE(WaitUntil([&] { return Text(IDC_DOWN_TOTAL) == QString("Down: %1").arg(total); }));
    }
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), std::size(cases));
    EXPECT_EQ(recorder.messageCount(), 0u);
}

// A line break in the data box is the two characters CR LF, as the pairs
// and counts of a multi-line box of the window have it.
TEST_F(DownloadTest, ALineBreakInTheDataIsTwoCharacters)
{
    auto *data = Control<QPlainTextEdit>(IDC_DOWN_DATA);
    for (const bool pasted : {true, false}) {
        SCOPED_TRACE(pasted ? "pasted" : "set through the form access");
        if (pasted) {
            data->clear();
            QApplication::clipboard()->setText("0102\n0304");
            data->paste();
        } else {
            SetText(IDC_DOWN_DATA, "0102\r\n0304");
        }
        EXPECT_EQ(data->blockCount(), 2);
        EXPECT_EQ(data->toPlainText(), "0102\n0304");
        EXPECT_EQ(Text(IDC_DOWN_DATA), "0102\r\n0304");
        EXPECT_EQ(window->GetWindowTextLength(IDC_DOWN_DATA), 10);

        SetText(IDC_DOWN_LENGTH, "5");
        SetText(IDC_INTERVAL, "0");
        window->ClickDlgItem(IDC_DOWNLOAD);
        ASSERT_TRUE(DownloadEnded());
        EXPECT_EQ(ReadBack(), (Bytes{0x01, 0x02, 0x00, 0x03, 0x04}));
        // The form read and written back leaves the box as it was.
        EXPECT_EQ(data->toPlainText(), "0102\n0304");
    }
}

TEST_F(DownloadTest, ASingleSendPausesItsIntervalBeforeTheButtonComesBack)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "300");
    QElapsedTimer clock;
    clock.start();
    window->ClickDlgItem(IDC_DOWNLOAD);
    EXPECT_TRUE(WaitUntil([this] { return !Control(IDC_DOWNLOAD)->isEnabled(); }));
    ASSERT_TRUE(DownloadEnded());
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_TRUE(WaitUntil([this] { return Control(IDC_DOWNLOAD)->isEnabled(); }));
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 1u);
}

TEST_F(DownloadTest, UncheckingAutoEndsTheRunAfterThePassThatFollows)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "20");
    zq645_sim_sink(0, 1, 1);
    SetChecked(IDC_AUTO_DOWN, true);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([] { return zq645_sim_count(ZQ645_SIM_WRITE) >= 3; }));
    const uint64_t before = zq645_sim_count(ZQ645_SIM_WRITE);
    SetChecked(IDC_AUTO_DOWN, false);
    ASSERT_TRUE(DownloadEnded());
    const uint64_t after = zq645_sim_count(ZQ645_SIM_WRITE);
    EXPECT_GE(after, before + 1);
    EXPECT_LE(after, before + 2);
}

TEST_F(DownloadTest, ALengthStoredDuringTheRunIsHeldWithinTheText)
{
    SetText(IDC_DOWN_DATA, "0102");
    SetText(IDC_DOWN_LENGTH, "2");
    SetText(IDC_INTERVAL, "20");
    zq645_sim_sink(0, 1, 1);
    SetChecked(IDC_AUTO_DOWN, true);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([] { return zq645_sim_count(ZQ645_SIM_WRITE) >= 1; }));

    // A form read during the run (as a start command makes) stores -5.
    SetText(IDC_DOWN_LENGTH, "-5");
    window->UpdateData(true);
    const uint64_t bytes = zq645_sim_bytes_written();
    const uint64_t writes = zq645_sim_count(ZQ645_SIM_WRITE);
    ASSERT_TRUE(WaitUntil([&] { return zq645_sim_count(ZQ645_SIM_WRITE) >= writes + 3; }));
    SetChecked(IDC_AUTO_DOWN, false);
    ASSERT_TRUE(DownloadEnded());
    // At most the pass under way when the length changed still sent 2 bytes.
    EXPECT_LE(zq645_sim_bytes_written(), bytes + 2);
    EXPECT_EQ(recorder.messageCount(), 0u);
}

TEST_F(DownloadTest, EachPassSendsTheBoxAsItHoldsItAndAClearActsBetweenPasses)
{
    SetText(IDC_DOWN_DATA, "0102");
    SetText(IDC_DOWN_LENGTH, "2");
    SetText(IDC_INTERVAL, "5");
    SetChecked(IDC_AUTO_DOWN, true);
    window->ClickDlgItem(IDC_DOWNLOAD);
    const auto passes = [](uint64_t more) {
        const uint64_t from = zq645_sim_count(ZQ645_SIM_WRITE);
        return WaitUntil([&] { return zq645_sim_count(ZQ645_SIM_WRITE) >= from + more; });
    };
    ASSERT_TRUE(passes(2));
    SetText(IDC_DOWN_DATA, "0304");
    ASSERT_TRUE(passes(2));
    window->ClickDlgItem(IDC_DOWN_CLEAR);
    ASSERT_TRUE(passes(2));
    SetChecked(IDC_AUTO_DOWN, false);
    ASSERT_TRUE(DownloadEnded());

    // The old text up to the change, the new one after it, and after the
    // clear only empty writes (but for the pass under way).
    const Bytes before{0x01, 0x02};
    const Bytes after{0x03, 0x04};
    std::vector<Bytes> sent;
    for (uint64_t n = zq645_sim_bytes_written() / 2; n > 0; --n)
        sent.push_back(ReadBack());
    const auto changed = std::find(sent.begin(), sent.end(), after);
    ASSERT_NE(changed, sent.end());
    EXPECT_GE(changed - sent.begin(), 2);
    EXPECT_TRUE(std::all_of(sent.begin(), changed, [&](const Bytes &b) { return b == before; }));
    EXPECT_TRUE(std::all_of(changed, sent.end(), [&](const Bytes &b) { return b == after; }));
    EXPECT_LE(g_nDownTotal, 2u);
    EXPECT_EQ(Text(IDC_DOWN_LENGTH), "0");
    EXPECT_EQ(Text(IDC_DOWN_TOTAL), QString("Down: %1").arg(g_nDownTotal.load()));
    EXPECT_EQ(recorder.messageCount(), 0u);
}

TEST_F(DownloadTest, AnOutOfRangeIntervalPausesAtMostFiveSeconds)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "-1");  // stored as 4294967295 although the read fails
    QElapsedTimer clock;
    clock.start();
    window->ClickDlgItem(IDC_DOWNLOAD);
    EXPECT_EQ(window->m_nInterval, 4294967295u);
    // The pause the worker asks for, not how long it seemed to take.
    std::chrono::milliseconds pause{0};
    EXPECT_TRUE(WaitUntil([&] { return (pause = LongestSleepUnderWay()) >= std::chrono::seconds(1); }, 30000));
    EXPECT_EQ(pause, std::chrono::milliseconds(5000));
    ASSERT_TRUE(WaitUntil([this] { return window->m_bWriting == 0; }, 30000));
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 1u);
}

TEST_F(DownloadTest, AFailedWriteIsReportedWithoutOwnerAndTheRunGoesOn)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "0");
    zq645_sim_fail_next_write(0);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    const auto failures = MessagesWithText(kDownloadFailed);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].owner, nullptr);
    EXPECT_EQ(failures[0].caption, "DEBUG640");
    EXPECT_EQ(failures[0].icon, MessageIcon::Error);
    EXPECT_EQ(g_nDownTotal, 0u);
}

TEST_F(DownloadTest, AClosedConnectionEndsTheRunSilently)
{
    for (bool removal : {false, true}) {
        SCOPED_TRACE(removal ? "removal" : "close");
        if (!window->m_bOpened)
            ClickOpen(0);
        ASSERT_EQ(window->m_bOpened, 1);
        SetText(IDC_DOWN_DATA, "01");
        SetText(IDC_DOWN_LENGTH, "1");
        SetText(IDC_INTERVAL, "10");
        zq645_sim_hold_writes(0, 1);
        SetChecked(IDC_AUTO_DOWN, true);
        window->ClickDlgItem(IDC_DOWNLOAD);
        ASSERT_TRUE(WaitUntil([] { return zq645_sim_blocked_writes(0) == 1; }));
        if (removal)
            ASSERT_TRUE(zq645_sim_unplug(0));
        else
            window->ClickDlgItem(IDC_OPEN);  // the close aborts the held write
        ASSERT_TRUE(DownloadEnded());
        EXPECT_EQ(window->m_bOpened, 0);
        EXPECT_EQ(recorder.messageCount(), 0u);
        EXPECT_TRUE(WaitUntil([this] { return Control(IDC_DOWNLOAD)->isEnabled(); }));
    }
}

TEST_F(DownloadTest, ARunWhoseConnectionWasReplacedEnds)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "2000");
    zq645_sim_sink(0, 1, 1);
    SetChecked(IDC_AUTO_DOWN, true);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([] { return zq645_sim_count(ZQ645_SIM_WRITE) == 1; }));
    // Closed and opened again while the worker pauses: its channel is gone.
    window->ClickDlgItem(IDC_OPEN);
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    ASSERT_TRUE(WaitUntil([this] { return window->m_bWriting == 0; }, 20000));
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 1u);
    EXPECT_TRUE(WaitUntil([this] { return Control(IDC_DOWNLOAD)->isEnabled(); }));
}

// The generator of the download worker, written out from its definition.
struct Reference {
    uint32_t state;
    int Draw()
    {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFF;
    }
};

// The packets a worker seeded with `seed` sends, with sequence values from `sequence`.
std::vector<Bytes> ExpectedPackets(uint32_t seed, int32_t sequence, size_t count)
{
    Reference generator{seed};
    std::vector<Bytes> packets;
    while (packets.size() < count) {
        const int n = generator.Draw() % 65;
        Bytes packet;
        for (int i = 0; i < n; ++i)
            packet.push_back(i == 0 ? static_cast<uint8_t>(sequence++) : generator.Draw() % 255 + 1);
        packets.push_back(packet);
    }
    return packets;
}

TEST_F(DownloadTest, RandomPacketsSendExactlyTheValuesDrawn)
{
    g_nRandSeq = 250;
    SetText(IDC_INTERVAL, "0");
    SetText(IDC_DOWN_LENGTH, "0");
    SetChecked(IDC_RANDOM, true);
    SetChecked(IDC_AUTO_DOWN, true);
    const auto firstSecond = static_cast<uint32_t>(std::time(nullptr));
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([] { return zq645_sim_count(ZQ645_SIM_WRITE) >= 40; }));
    SetChecked(IDC_AUTO_DOWN, false);
    ASSERT_TRUE(DownloadEnded());
    const auto lastSecond = static_cast<uint32_t>(std::time(nullptr));
    const size_t writes = zq645_sim_count(ZQ645_SIM_WRITE);

    // The device keeps each packet that had bytes, in order.
    std::vector<Bytes> received;
    const uint64_t bytesWritten = zq645_sim_bytes_written();
    for (uint64_t bytes = 0; bytes < bytesWritten;) {
        Bytes packet = ReadBack();
        ASSERT_FALSE(packet.empty());
        bytes += packet.size();
        received.push_back(packet);
    }

    bool matched = false;
    for (uint32_t seed = firstSecond; seed <= lastSecond && !matched; ++seed) {
        std::vector<Bytes> expected;
        for (Bytes &packet : ExpectedPackets(seed, 250, writes))
            if (!packet.empty())
                expected.push_back(packet);
        matched = expected == received;
    }
    EXPECT_TRUE(matched) << "the packets sent are not the values drawn";
    EXPECT_GT(g_nRandSeq, 256);
    EXPECT_EQ(static_cast<size_t>(g_nRandSeq - 250), received.size());
    // The box shows the last packet, two digits a value, and its count.
    EXPECT_EQ(Text(IDC_DOWN_LENGTH).toInt() * 2, Text(IDC_DOWN_DATA).size());
}

}  // namespace
