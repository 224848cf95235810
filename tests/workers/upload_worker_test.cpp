// The upload worker: the receive box, the total, the capture file and the
// ways a run ends.
#include <cctype>
#include <string_view>

#include "CaptureCheck.h"
#include "PayloadText.h"
#include "TransferFixture.h"
#include "TransferTexts.h"

namespace {

class UploadTest : public TransferFixture {
protected:
    void Inject(const Bytes &packet, int32_t endpoint = 1)
    {
        ASSERT_TRUE(zq645_sim_inject(0, endpoint, packet.data(), static_cast<uint32_t>(packet.size())));
    }
    void SaveTo(const std::string &path)
    {
        SetChecked(IDC_SAVE_TO_FILE, true);
        SetText(IDC_SAVE_FILE, path);
    }
    QString Received() { return Text(IDC_UP_DATA); }
};

// Leading decimal digits of text, at least minimum of them, taken off it.
std::string_view TakeDigits(std::string_view &text, size_t minimum)
{
    size_t n = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])))
        ++n;
    const std::string_view digits = text.substr(0, n);
    text.remove_prefix(n);
    return n >= minimum ? digits : std::string_view();
}

bool TakeLiteral(std::string_view &text, std::string_view literal)
{
    if (!text.starts_with(literal))
        return false;
    text.remove_prefix(literal.size());
    return true;
}

// The file's records as "number|length|data" ("00000042|0003 B|01 02 03 "),
// each "NUMBER.(hh:mm:ss:mmm)(LENGTH B):DATA" on a line of its own. Read by
// hand: <regex> floods the sanitizer build with warnings from its own code.
std::vector<std::string> Records(const std::string &file)
{
    std::vector<std::string> found;
    std::string_view rest(file);
    for (size_t end; (end = rest.find("\r\n")) != std::string_view::npos; rest.remove_prefix(end + 2)) {
        std::string_view line = rest.substr(0, end);
        const std::string_view number = TakeDigits(line, 8);
        if (number.empty() || !TakeLiteral(line, ".("))
            continue;
        constexpr std::string_view kClock = "00:00:00:000";  // 0 for a digit
        bool clock = line.size() > kClock.size();
        for (size_t i = 0; clock && i < kClock.size(); ++i)
            clock = kClock[i] == ':' ? line[i] == ':' : std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (!clock)
            continue;
        line.remove_prefix(kClock.size());
        if (!TakeLiteral(line, ")("))
            continue;
        const std::string_view length = TakeDigits(line, 4);
        if (length.empty() || !TakeLiteral(line, " B):") ||
            line.find_first_not_of("0123456789ABCDEF ") != std::string_view::npos)
            continue;
        found.push_back(std::string(number) + "|" + std::string(length) + " B|" + std::string(line));
    }
    return found;
}

TEST_F(UploadTest, APacketIsShownCountedAndSavedAsOneRecord)
{
    g_nRecordNo = 0;
    SaveTo(Path("capture.log"));
    Inject({0x01, 0x02, 0x03});
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(UploadEnded());

    EXPECT_EQ(Received(), "01 02 03 \r\n");
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_UP_TOTAL) == "Up: 3"; }));
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), 1u);  // auto receive off: one read
    const std::string file = ReadFile(Path("capture.log"));
    EXPECT_EQ(file.substr(0, 4), "\r\n**");
    EXPECT_EQ(Records(file), std::vector<std::string>{"00000001|0003 B|01 02 03 "});
    EXPECT_EQ(file.substr(file.size() - 2), "**");
    const CaptureCheckResult check = CheckCaptureText(file);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(recorder.messageCount(), 0u);
    EXPECT_TRUE(Control(IDC_UPLOAD)->isEnabled());
}

TEST_F(UploadTest, TheRequestIsCappedAt1026)
{
    struct Case {
        const char *upLength;
        size_t received;
    } cases[] = {{"4096", 1026}, {"-1", 1026}, {"1026", 1026}, {"5", 5}};
    const Bytes big(1100, 0x5A);
    int32_t endpoint = 1;  // one each: a short read leaves the rest of the packet queued
    for (const Case &c : cases) {
        SCOPED_TRACE(c.upLength);
        window->OnClearUp();
        SetText(IDC_UP_LENGTH, c.upLength);
        window->ComboSetCurSel(IDC_ENDPOINT, endpoint - 1);
        Inject(big, endpoint++);
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(UploadEnded());
        EXPECT_EQ(static_cast<size_t>(Received().size()), DumpLineLength(c.received));
    }
}

TEST_F(UploadTest, RecordNumbersContinueAcrossRunsAndFiles)
{
    g_nRecordNo = 41;
    for (const char *name : {"first.log", "first.log", "second.log"}) {
        SaveTo(Path(name));
        Inject({0xFF});
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(UploadEnded());
    }
    EXPECT_EQ(Records(ReadFile(Path("first.log"))),
              (std::vector<std::string>{"00000042|0001 B|FF ", "00000043|0001 B|FF "}));
    EXPECT_EQ(Records(ReadFile(Path("second.log"))), std::vector<std::string>{"00000044|0001 B|FF "});
    CaptureCheckOptions options;
    options.shared = true;
    const CaptureCheckResult check = CheckCaptureFile(Path("first.log"), options);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.terminatedRuns, 2u);
}

TEST_F(UploadTest, RecordNumbersGoOnPastTheLargest32BitNumber)
{
    g_nRecordNo = INT32_MAX - 1;
    SaveTo(Path("long.log"));
    SetChecked(IDC_AUTO_UP, true);
    for (const uint8_t byte : {0x01, 0x02})
        Inject({byte});
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(WaitUntil([] { return g_nUpTotal == 2 && zq645_sim_blocked_reads(0) == 1; }));
    // The waiting read and one more pass still complete after the untick.
    SetChecked(IDC_AUTO_UP, false);
    for (const uint8_t byte : {0x03, 0x04})
        Inject({byte});
    ASSERT_TRUE(UploadEnded());
    EXPECT_EQ(Records(ReadFile(Path("long.log"))),
              (std::vector<std::string>{"2147483647|0001 B|01 ", "2147483648|0001 B|02 ", "2147483649|0001 B|03 ",
                                        "2147483650|0001 B|04 "}));
    const CaptureCheckResult check = CheckCaptureFile(Path("long.log"));
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
}

TEST_F(UploadTest, SavingWithoutAFileNameEndsTheRunBeforeReading)
{
    SaveTo("");
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(UploadEnded());
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kNoFileName);
    EXPECT_EQ(messages[0].caption, kToolCaption);
    EXPECT_EQ(messages[0].owner, window.get());
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), 0u);
    EXPECT_TRUE(WaitUntil([this] { return Control(IDC_UPLOAD)->isEnabled(); }));
}

TEST_F(UploadTest, FileProblemsAreReportedOnceAndReceptionGoesOn)
{
    struct Case {
        std::string file;
        const char *message;
    } cases[] = {
        {"/dev/full", kFileWriteFailed},
        {"/nonexistent-dir/capture.log", kFileOpenFailed},
        {std::string(300, 'x'), kFileOpenFailed},  // longer than the name buffer
    };
    int32_t endpoint = 1;  // one each, so no packet is left over for the next case
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        recorder.clear();
        window->OnClearUp();
        g_nUpTotal = 0;
        SaveTo(c.file);
        SetChecked(IDC_AUTO_UP, true);
        window->ComboSetCurSel(IDC_ENDPOINT, endpoint - 1);
        Inject({0x01, 0x02}, endpoint);
        Inject({0x03}, endpoint);
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(WaitUntil([this] { return Received() == "01 02 \r\n03 \r\n"; }));
        EXPECT_TRUE(WaitUntil([this] { return Text(IDC_UP_TOTAL) == "Up: 3"; }));
        EXPECT_EQ(window->m_bReading, 1);

        const auto reports = MessagesWithText(c.message);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].caption, kToolCaption);
        EXPECT_EQ(reports[0].owner, window.get());
        EXPECT_EQ(recorder.messageCount(), 1u);
        EXPECT_EQ(window->m_bSaveToFile, 0);
        EXPECT_FALSE(Control<QCheckBox>(IDC_SAVE_TO_FILE)->isChecked());

        // The waiting read and at most one more end the run.
        SetChecked(IDC_AUTO_UP, false);
        Inject({0x04}, endpoint);
        Inject({0x05}, endpoint);
        ASSERT_TRUE(UploadEnded());
        ++endpoint;
    }
}

TEST_F(UploadTest, AFailedReadIsReportedWithoutOwnerAndEndsTheRun)
{
    SaveTo(Path("failed.log"));
    SetChecked(IDC_AUTO_UP, true);
    zq645_sim_fail_next_read(0);
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(UploadEnded());
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kUploadFailed);
    EXPECT_EQ(messages[0].caption, "DEBUG640");
    EXPECT_EQ(messages[0].owner, nullptr);
    const std::string file = ReadFile(Path("failed.log"));
    EXPECT_EQ(file.substr(file.size() - 2), "**");
}

TEST_F(UploadTest, ARemovalDuringABlockedReadEndsTheRunSilentlyWithTheTrailer)
{
    SaveTo(Path("removed.log"));
    SetChecked(IDC_AUTO_UP, true);
    Inject({0x10});
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(WaitUntil([this] { return Received() == "10 \r\n" && zq645_sim_blocked_reads(0) == 1; }));
    ASSERT_TRUE(zq645_sim_unplug(0));
    ASSERT_TRUE(UploadEnded());
    EXPECT_EQ(window->m_bOpened, 0);
    EXPECT_EQ(recorder.messageCount(), 0u);
    const std::string file = ReadFile(Path("removed.log"));
    const CaptureCheckResult check = CheckCaptureText(file);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, 1u);
    EXPECT_EQ(check.terminatedRuns, 1u);
    EXPECT_TRUE(WaitUntil([this] { return Control(IDC_UPLOAD)->isEnabled(); }));
}

}  // namespace
