// The five transfer commands: their checks, messages, channels and clears.
#include "TransferFixture.h"
#include "TransferTexts.h"

namespace {

using CommandTest = TransferFixture;

struct Refusal {
    int button;
    const char *length;  // into the direction's length box
    bool random;
    const char *message;
    MessageIcon icon;
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.button << " length " << r.length << (r.random ? " random" : "");
}

class RefusalTest : public TransferFixture, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, IsReportedAndStartsNoWorker)
{
    const Refusal &r = GetParam();
    SetText(r.button == IDC_DOWNLOAD ? IDC_DOWN_LENGTH : IDC_UP_LENGTH, r.length);
    SetChecked(IDC_RANDOM, r.random);
    window->ClickDlgItem(r.button);
    EXPECT_EQ(window->m_nLiveWorkers, 0);
    EXPECT_EQ(window->m_bWriting, 0);
    EXPECT_EQ(window->m_bReading, 0);
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, r.message);
    EXPECT_EQ(messages[0].caption, "DEBUG640");
    EXPECT_EQ(messages[0].icon, r.icon);
    EXPECT_EQ(messages[0].owner, window.get());
}

INSTANTIATE_TEST_SUITE_P(Lengths, RefusalTest,
                         testing::Values(Refusal{IDC_DOWNLOAD, "0", false, kBadDownLength, MessageIcon::None},
                                         Refusal{IDC_DOWNLOAD, "4099", false, kBadDownLength, MessageIcon::None},
                                         Refusal{IDC_DOWNLOAD, "-1", false, kBadDownLength, MessageIcon::None},
                                         Refusal{IDC_UPLOAD, "0", false, kBadUpLength, MessageIcon::None},
                                         Refusal{IDC_UPLOAD, "4099", false, kBadUpLength, MessageIcon::None}));

TEST_F(CommandTest, StartsRefusedWithoutAConnection)
{
    window->ClickDlgItem(IDC_OPEN);  // closes
    ASSERT_EQ(window->m_bOpened, 0);
    recorder.clear();
    SetText(IDC_DOWN_LENGTH, "1");
    for (int button : {IDC_DOWNLOAD, IDC_UPLOAD})
        window->ClickDlgItem(button);
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const RecordedMessage &m : messages) {
        EXPECT_EQ(m.text, kNotOpened);
        EXPECT_EQ(m.caption, "DEBUG640");
        EXPECT_EQ(m.icon, MessageIcon::Error);
        EXPECT_EQ(m.owner, window.get());
    }
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_CHANNEL), 0u);
    EXPECT_EQ(window->m_nLiveWorkers, 0);
}

TEST_F(CommandTest, AChannelThatCannotOpenIsReported)
{
    // The connection's index names no open device, so there is no path name.
    g_nDevIndex = 5;
    SetText(IDC_DOWN_LENGTH, "1");
    for (int button : {IDC_DOWNLOAD, IDC_UPLOAD})
        window->ClickDlgItem(button);
    g_nDevIndex = 0;
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const RecordedMessage &m : messages) {
        EXPECT_EQ(m.text, kChannelFailed);
        EXPECT_EQ(m.icon, MessageIcon::Error);
    }
    EXPECT_EQ(window->m_hWriteChannel, INVALID_CHANNEL);
    EXPECT_EQ(window->m_hReadChannel, INVALID_CHANNEL);
    EXPECT_EQ(window->m_nLiveWorkers, 0);
}

TEST_F(CommandTest, ChannelsOpenOnFirstUseAndAreReused)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "0");
    zq645_sim_sink(0, 1, 1);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    const ZQ645_HANDLE writeChannel = window->m_hWriteChannel;
    EXPECT_NE(writeChannel, INVALID_CHANNEL);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    EXPECT_EQ(window->m_hWriteChannel, writeChannel);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_CHANNEL), 1u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 2u);

    const uint8_t packet[] = {0x01};
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(zq645_sim_inject(0, 1, packet, sizeof packet));
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(UploadEnded());
    }
    EXPECT_NE(window->m_hReadChannel, INVALID_CHANNEL);
    EXPECT_NE(window->m_hReadChannel, writeChannel);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_CHANNEL), 2u);
    EXPECT_EQ(recorder.messageCount(), 0u);
}

TEST_F(CommandTest, AStartWhileTheDirectionRunsStartsNoSecondWorker)
{
    // Both clicks run before the first worker can disable its button.
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "0");
    zq645_sim_sink(0, 1, 1);
    window->ClickDlgItem(IDC_DOWNLOAD);
    window->ClickDlgItem(IDC_DOWNLOAD);
    const uint8_t packet[] = {0x01};
    ASSERT_TRUE(zq645_sim_inject(0, 1, packet, sizeof packet));
    window->ClickDlgItem(IDC_UPLOAD);
    window->ClickDlgItem(IDC_UPLOAD);
    EXPECT_EQ(window->m_nLiveWorkers, 2);
    ASSERT_TRUE(DownloadEnded() && UploadEnded());
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 1u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), 1u);
}

TEST_F(CommandTest, AcceptedLengthsStartAWorker)
{
    // Download accepts 1 to 4098, and random data ignores the length; upload
    // accepts 4098 and a negative one.
    SetText(IDC_INTERVAL, "0");
    SetText(IDC_DOWN_DATA, "01");
    zq645_sim_sink(0, 1, 1);
    for (const char *length : {"1", "4098"}) {
        SCOPED_TRACE(length);
        const uint64_t writes = zq645_sim_count(ZQ645_SIM_WRITE);
        SetText(IDC_DOWN_LENGTH, length);
        window->ClickDlgItem(IDC_DOWNLOAD);
        ASSERT_TRUE(DownloadEnded());
        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE) - writes, 1u);
    }
    SetText(IDC_DOWN_LENGTH, "0");
    SetChecked(IDC_RANDOM, true);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 3u);

    const uint8_t packet[] = {0x01};
    for (const char *length : {"4098", "-1"}) {
        SetText(IDC_UP_LENGTH, length);
        ASSERT_TRUE(zq645_sim_inject(0, 1, packet, sizeof packet));
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(UploadEnded());
    }
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), 2u);
    EXPECT_EQ(recorder.messageCount(), 0u);
}

TEST_F(CommandTest, NoEndpointSelectedTransfersOnEndpointZeroAndFails)
{
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "0");
    const uint8_t packet[] = {0x01};
    ASSERT_TRUE(zq645_sim_inject(0, 1, packet, sizeof packet));
    window->ComboSetCurSel(IDC_ENDPOINT, -1);
    ASSERT_EQ(window->ComboGetCurSel(IDC_ENDPOINT), -1);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(UploadEnded());
    // Endpoint 0 is no data endpoint: the device refuses both transfers,
    // and the packet waiting on endpoint 1 stays unread.
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), 1u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), 1u);
    EXPECT_EQ(zq645_sim_bytes_written(), 0u);
    EXPECT_EQ(zq645_sim_bytes_read(), 0u);
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, kDownloadFailed);
    EXPECT_EQ(messages[1].text, kUploadFailed);
    for (const RecordedMessage &m : messages) {
        EXPECT_EQ(m.owner, nullptr);
        EXPECT_EQ(m.icon, MessageIcon::Error);
    }
    EXPECT_EQ(ReadBack(), Bytes(packet, packet + sizeof packet));
}

TEST_F(CommandTest, UploadWritesTheStoredSettingsBackAfterItStarts)
{
    // The read stops at the empty download length: nothing after it is stored.
    SetText(IDC_DOWN_LENGTH, "");
    SetText(IDC_UP_LENGTH, "7");
    const uint8_t packet[] = {0x01, 0x02};
    ASSERT_TRUE(zq645_sim_inject(0, 1, packet, sizeof packet));
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(UploadEnded());
    ASSERT_EQ(recorder.messageCount(), 1u);
    EXPECT_EQ(recorder.messages()[0].text, "请输入一个整数。");
    EXPECT_EQ(Text(IDC_DOWN_LENGTH), "0");
    EXPECT_EQ(Text(IDC_UP_LENGTH), "4096");
    EXPECT_EQ(Text(IDC_UP_DATA), "01 02 \r\n");
}

TEST_F(CommandTest, ChooseFileFillsTheNameBoxAndACancelEmptiesIt)
{
    recorder.answerSaveFile(QString::fromStdString(Path("chosen.log")));
    window->ClickDlgItem(IDC_CHOOSE_FILE);
    EXPECT_EQ(Text(IDC_SAVE_FILE).toStdString(), Path("chosen.log"));
    window->ClickDlgItem(IDC_CHOOSE_FILE);  // no answer: cancelled
    EXPECT_EQ(Text(IDC_SAVE_FILE), "");
    EXPECT_EQ(recorder.fileFilters(), QStringList({"*.log | log", "*.log | log"}));
}

TEST_F(CommandTest, TheDownloadClearPutsTheStoredFileNameBack)
{
    const QString chosen = QString::fromStdString(Path("chosen.log"));
    // Chosen but never stored: the clear shows the name stored at start-up.
    recorder.answerSaveFile(chosen);
    window->ClickDlgItem(IDC_CHOOSE_FILE);
    ASSERT_EQ(Text(IDC_SAVE_FILE), chosen);
    window->ClickDlgItem(IDC_DOWN_CLEAR);
    EXPECT_EQ(Text(IDC_SAVE_FILE), "");

    // A start command in between stores the chosen name first.
    recorder.answerSaveFile(chosen);
    window->ClickDlgItem(IDC_CHOOSE_FILE);
    SetText(IDC_DOWN_DATA, "01");
    SetText(IDC_DOWN_LENGTH, "1");
    SetText(IDC_INTERVAL, "0");
    zq645_sim_sink(0, 1, 1);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(DownloadEnded());
    window->ClickDlgItem(IDC_DOWN_CLEAR);
    EXPECT_EQ(Text(IDC_SAVE_FILE), chosen);
    EXPECT_EQ(recorder.messageCount(), 0u);
}

TEST_F(CommandTest, ClearsResetTheirTotalAndBox)
{
    g_nDownTotal = 12;
    g_nUpTotal = 34;
    window->AppendReceiveText("01 \r\n", 5);
    SetText(IDC_DOWN_DATA, "0102");
    SetText(IDC_INTERVAL, "777");  // typed, never read into the state

    window->ClickDlgItem(IDC_UP_CLEAR);
    EXPECT_EQ(g_nUpTotal, 0u);
    EXPECT_EQ(Text(IDC_UP_TOTAL), "Up: 0");
    EXPECT_EQ(Text(IDC_UP_DATA), "");
    EXPECT_EQ(Text(IDC_DOWN_DATA), "0102");  // no form write
    EXPECT_EQ(g_nDownTotal, 12u);

    window->ClickDlgItem(IDC_DOWN_CLEAR);
    EXPECT_EQ(g_nDownTotal, 0u);
    EXPECT_EQ(Text(IDC_DOWN_TOTAL), "Down: 0");
    EXPECT_EQ(Text(IDC_DOWN_DATA), "");
    EXPECT_EQ(Text(IDC_INTERVAL), "100");
}

}  // namespace
