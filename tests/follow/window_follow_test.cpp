// The window reopens the device it lost to a removal once the same device is
// back, and starts its automatic runs again; it leaves everything else alone.
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSettings>

#include <string>
#include <vector>

#include "CaptureCheck.h"
#include "TempDir.h"
#include "WindowFixture.h"

namespace {

// These texts are compared whole, so the leading space of the removal notice counts.
const char kEntryText[] = "设备重新插入后自动打开(&R)";
const char kRemoved[] = " 检测到有ZQ640/ZQ645设备已拔出.";
const char kOpenCaption[] = "打开设备";

class WindowFollowTest : public WindowFixture {
protected:
    // The settings path is set after the base SetUp but before any test calls StartWindow, so the
    // window still reads and writes only this test's settings.
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_FALSE(m_tempDir.path().empty());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Path("settings")));
    }

    std::string Path(const char *name) const { return m_tempDir.path() + "/" + name; }

    // The entry exists from the window's start, without the menu having been opened, so tests can
    // switch it directly.
    QAction *Entry() { return window->findChild<QAction *>(QStringLiteral("followDeviceEntry")); }

    void SetFollowing(bool on)
    {
        ASSERT_NE(Entry(), nullptr);
        Entry()->setChecked(on);
    }

    void SetChecked(int id, bool on) { Control<QCheckBox>(id)->setChecked(on); }

    // Queues packets of `length` bytes on endpoint 1 of the device at index
    // and waits until the window has received them all.
    bool ReceiveThrough(int32_t index, int packets, uint32_t length)
    {
        // The goal is fixed before the first packet is queued, because packets may be counted
        // while later ones are still being queued.
        const uint64_t wanted = g_nUpTotal + uint64_t(packets) * length;
        const std::vector<uint8_t> bytes(length, 0x5A);
        for (int i = 0; i < packets; ++i)
            if (!zq645_sim_inject(index, 1, bytes.data(), length))
                return false;
        return WaitUntil([wanted] { return g_nUpTotal >= wanted; });
    }

    bool WorkersEnded()
    {
        // All three must reach zero: the two flags for the runs and the count of workers still
        // alive.
        return WaitUntil([this] {
            return window->m_bReading == 0 && window->m_bWriting == 0 && window->m_nLiveWorkers == 0;
        });
    }

    // Notices come in order: once a later removal has shown, every notice
    // before it has been dealt with.
    bool NoticesDone(int32_t barrierIndex)
    {
        // The status is cleared first, so a removal notice from earlier cannot end the wait at
        // once. barrierIndex must hold a plugged device that the test needs for nothing else.
        window->SetDlgItemText(IDC_DEVICE_STATUS, "");
        return zq645_sim_unplug(barrierIndex) &&
               WaitUntil([this] { return Text(IDC_DEVICE_STATUS) == QString::fromUtf8(kRemoved); });
    }

    static bool Listed(int32_t index)
    {
        // Asks the library rather than the simulator, so true means that the device can be found
        // by its index there.
        ZQ645_DEVICE_INFO info;
        return ZQ645GetDeviceInfo(index, &info) != 0;
    }

    TempDir m_tempDir{"window_follow_test"};
};

TEST_F(WindowFollowTest, EntryIsOffByDefaultAndKeptAcrossRestarts)
{
    StartWindow();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.get(), &event);
    // The entry's parent is the menu it belongs to.
    QMenu *menu = qobject_cast<QMenu *>(Entry() ? Entry()->parent() : nullptr);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[3], Entry()) << "last, under the control-transfer window's entry";
    menu->close();
    EXPECT_EQ(Entry()->text(), QString::fromUtf8(kEntryText));
    EXPECT_TRUE(Entry()->isCheckable());
    EXPECT_FALSE(Entry()->isChecked());
    EXPECT_FALSE(window->IsFollowingDevices());
    // On, off and on again: both values have to survive a restart, so neither can pass just by
    // being the default.
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on);
        SetFollowing(on);
        EXPECT_EQ(window->IsFollowingDevices(), on);
        // The old window is gone before the new one starts, so the state can only come from the
        // settings.
        window.reset();
        StartWindow();
        ASSERT_NE(Entry(), nullptr);
        EXPECT_EQ(Entry()->isChecked(), on);
        EXPECT_EQ(window->IsFollowingDevices(), on);
    }
}

TEST_F(WindowFollowTest, ReopensTheSameDeviceWhereverItReturnsAndResumesItsAutoRuns)
{
    struct Case {
        const char *name;
        bool autoDown, autoUp;
        int32_t newIndex;  // -1: where it was
        uint32_t awayMs;   // 0: back before the runs' workers have ended
        bool switchedOnWhileOpen;
        const char *status;
    };
    // The cases cover each combination of runs, a return to the same and to another index, a
    // return with no time away, and following switched on after the device was opened.
    const Case cases[] = {
        {"auto receive, to another index", false, true, 6, 100, false, "设备已重新插入，已在序号 6 重新打开，自动接收已恢复"},
        {"auto download, where it was", true, false, -1, 100, false, "设备已重新插入，已在序号 2 重新打开，自动下传已恢复"},
        {"both", true, true, 9, 100, false, "设备已重新插入，已在序号 9 重新打开，自动下传和自动接收已恢复"},
        {"nothing running", false, false, 4, 100, false, "设备已重新插入，已在序号 4 重新打开"},
        {"both, back at once", true, true, 3, 0, false, "设备已重新插入，已在序号 3 重新打开，自动下传和自动接收已恢复"},
        {"switched on while open", false, true, 11, 100, true, "设备已重新插入，已在序号 11 重新打开，自动接收已恢复"},
    };
    constexpr uint32_t kPacket = 48;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string capture = Path((std::string(c.name) + ".log").c_str());
        // Plugged before the window starts, so the device is there to be opened from the outset.
        PlugBeforeStart(2);
        StartWindow();
        // Following is on before the open, except in the last case. There it is switched on only
        // after ClickOpen, and the device already open must be followed all the same.
        SetFollowing(!c.switchedOnWhileOpen);
        ClickOpen(2);
        ASSERT_EQ(window->m_bOpened, 1);
        SetFollowing(true);
        window->SetDlgItemText(IDC_DOWN_DATA, "0102");
        window->SetDlgItemText(IDC_DOWN_LENGTH, "2");
        window->SetDlgItemText(IDC_INTERVAL, "10");
        window->SetDlgItemText(IDC_SAVE_FILE, capture.c_str());
        SetChecked(IDC_SAVE_TO_FILE, c.autoUp);
        // The automatic boxes are ticked before the buttons are clicked, so that the clicks start
        // continuing runs.
        SetChecked(IDC_AUTO_DOWN, c.autoDown);
        SetChecked(IDC_AUTO_UP, c.autoUp);
        // Each run moves data on the device as it is at the time: the
        // download's loopback packets, or packets queued for the upload alone.
        auto runsMoveData = [&](int32_t at) {
            // The totals keep growing over the whole test, so progress is measured from a snapshot
            // taken now.
            const uint64_t sent = g_nDownTotal, received = g_nUpTotal;
            if (c.autoUp && !c.autoDown)
                return ReceiveThrough(at, 3, kPacket);
            return WaitUntil([&] { return (!c.autoDown || g_nDownTotal > sent) && (!c.autoUp || g_nUpTotal > received); });
        };
        if (c.autoDown)
            window->ClickDlgItem(IDC_DOWNLOAD);
        if (c.autoUp)
            window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_TRUE(runsMoveData(2));

        ASSERT_TRUE(zq645_sim_reenumerate(2, c.awayMs, c.newIndex, nullptr));
        const int32_t index = c.newIndex < 0 ? 2 : c.newIndex;
        // The status text names both the new index and the resumed runs. Waiting for it comes
        // first, as the checks below read the state of the finished reopening.
        ASSERT_TRUE(WaitUntil([&] { return Text(IDC_DEVICE_STATUS) == QString::fromUtf8(c.status); }))
            << Text(IDC_DEVICE_STATUS).toStdString();
        EXPECT_EQ(window->m_bOpened, 1);
        EXPECT_EQ(g_nDevIndex, index);
        EXPECT_EQ(window->ComboGetCurSel(IDC_DEVICE_INDEX), index);
        EXPECT_EQ(Text(IDC_OPEN), QString::fromUtf8(("关闭" + std::to_string(index) + "#设备").c_str()));
        EXPECT_EQ(window->m_bWriting, c.autoDown);
        EXPECT_EQ(window->m_bReading, c.autoUp);
        // The flags alone do not prove that the resumed runs work, so data has to move at the new
        // index too.
        EXPECT_TRUE(runsMoveData(index));
        EXPECT_TRUE(recorder.messages().empty()) << recorder.messages()[0].text.toStdString();

        window->ClickDlgItem(IDC_OPEN);
        // The capture is read only after the workers have ended, so that the last run has its end
        // in the file.
        ASSERT_TRUE(WorkersEnded());
        if (c.autoUp) {
            // The same file goes on: a run before the removal, one after it.
            const CaptureCheckResult check = CheckCaptureFile(capture);
            EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
            // The reopening starts a second run in the same file instead of overwriting it: one
            // run from before and one from after, both properly ended.
            EXPECT_EQ(check.runs, 2u);
            EXPECT_EQ(check.terminatedRuns, 2u);
            // Three packets before and three after make 6 * 48 = 288 bytes. With the download on,
            // its loopback packets add an unpredictable number, so the sum is checked only without
            // it.
            if (!c.autoDown)
                EXPECT_EQ(check.dataBytes, 6u * kPacket);
        }
        // The window goes before the simulator is reset, so it does not see its devices vanish.
        window.reset();
        zq645_sim_reset();
    }
}

TEST_F(WindowFollowTest, WaitsForTheEndingWorkersAndGivesUpWithAWord)
{
    PlugBeforeStart(2);
    StartWindow();
    SetFollowing(true);
    ClickOpen(2);
    SetChecked(IDC_AUTO_UP, true);
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(ReceiveThrough(2, 1, 16));
    // A worker of the lost connection that never gets to its end.
    window->m_nLiveWorkers.fetch_add(1);
    ASSERT_TRUE(zq645_sim_reenumerate(2, 50, 5, nullptr));
    // The window gives up only after a wait of its own, so this wait gets a longer limit.
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_DEVICE_STATUS) == "设备已重新插入，但未能在序号 5 重新打开"; }, 20000))
        << Text(IDC_DEVICE_STATUS).toStdString();
    EXPECT_EQ(window->m_bOpened, 0);
    // Still followed: when it comes back again, it is opened once the
    // worker has gone.
    ASSERT_TRUE(zq645_sim_reenumerate(5, 50, 7, nullptr));
    // The device must be back while the extra worker still counts, otherwise the reopening would
    // not have had to wait for it.
    ASSERT_TRUE(WaitUntil([] { return Listed(7); }));
    window->m_nLiveWorkers.fetch_sub(1);
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_DEVICE_STATUS) == "设备已重新插入，已在序号 7 重新打开，自动接收已恢复"; }))
        << Text(IDC_DEVICE_STATUS).toStdString();
    // The automatic receive is remembered across the failed attempt and resumed by the later one.
    EXPECT_EQ(window->m_bReading, 1);
    EXPECT_TRUE(ReceiveThrough(7, 1, 16));
}

TEST_F(WindowFollowTest, LeavesAReturningDeviceAloneWhenItIsNotToBeFollowed)
{
    struct Case {
        const char *name;
        bool following;
        const char *returnSerial;  // null: its own
        bool userOpensAnother;     // while it is away
    };
    const Case cases[] = {
        {"following off", false, nullptr, false},
        {"a look-alike with another serial", true, "SIM99", false},
        {"the user opened another device meanwhile", true, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Device 2 is the one lost, 12 is for the user to open, and 13 is removed at the end as
        // the barrier.
        PlugBeforeStart(2);
        PlugBeforeStart(12);
        PlugBeforeStart(13);
        StartWindow();
        SetFollowing(c.following);
        SetChecked(IDC_AUTO_UP, true);
        ClickOpen(2);
        ASSERT_EQ(window->m_bOpened, 1);
        window->ClickDlgItem(IDC_UPLOAD);
        ASSERT_EQ(window->m_bReading, 1);

        // Counting the opens also catches an attempt that failed, which the window's state alone
        // would not show.
        uint64_t opens = zq645_sim_count(ZQ645_SIM_OPEN_DEVICE);
        // Away long enough for the user to open another device.
        ASSERT_TRUE(zq645_sim_reenumerate(2, c.userOpensAnother ? 60000 : 100, 6, c.returnSerial));
        // The caption changes back once the window has dealt with the removal. Going on earlier
        // would click the button while it still meant closing.
        ASSERT_TRUE(WaitUntil([this] { return Text(IDC_OPEN) == QString::fromUtf8(kOpenCaption); }));
        ASSERT_TRUE(WorkersEnded());
        if (c.userOpensAnother) {
            ClickOpen(12);
            ASSERT_EQ(window->m_bOpened, 1);
            // The user's device is closed again, so nothing is open when device 2 returns. What
            // keeps the window from reopening it is then that the user's open replaced the lost
            // device.
            window->ClickDlgItem(IDC_OPEN);
            ASSERT_EQ(window->m_bOpened, 0);
            // The user's own open has raised the count, so the comparison starts afresh from here.
            opens = zq645_sim_count(ZQ645_SIM_OPEN_DEVICE);
            // Back at once as itself: plugged at 2 it has serial SIM02 and its port.
            ASSERT_TRUE(zq645_sim_plug(2, 0x1209, 0x0001));
        }
        const int32_t back = c.userOpensAnother ? 2 : 6;
        ASSERT_TRUE(WaitUntil([back] { return Listed(back); }));
        // The returned device's arrival comes before the removal of 13, so once that removal
        // shows, the window has had its chance to react and the checks below are not too early.
        ASSERT_TRUE(NoticesDone(13));
        EXPECT_EQ(window->m_bOpened, 0);
        EXPECT_EQ(window->m_bReading, 0);
        EXPECT_EQ(Text(IDC_OPEN), QString::fromUtf8(kOpenCaption));
        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_DEVICE), opens) << "not even tried";
        window.reset();
        zq645_sim_reset();
    }
}

TEST_F(WindowFollowTest, PassesOverALookAlikeAndReopensTheDeviceItselfAfterIt)
{
    PlugBeforeStart(2);
    StartWindow();
    SetFollowing(true);
    ClickOpen(2);
    ASSERT_EQ(window->m_bOpened, 1);
    // The device comes back at 5 with another serial, which makes it a different device to the
    // window.
    ASSERT_TRUE(zq645_sim_reenumerate(2, 50, 5, "SIM77"));
    // It must be listed at 5 before it can be sent away from there.
    ASSERT_TRUE(WaitUntil([] { return Listed(5); }));
    // SIM02 is the serial the device had at index 2, so this time it returns as itself. Having
    // passed over the look-alike must not have ended the waiting.
    ASSERT_TRUE(zq645_sim_reenumerate(5, 50, 8, "SIM02"));
    ASSERT_TRUE(WaitUntil([this] { return Text(IDC_DEVICE_STATUS) == "设备已重新插入，已在序号 8 重新打开"; }))
        << Text(IDC_DEVICE_STATUS).toStdString();
    EXPECT_EQ(g_nDevIndex, 8);
    EXPECT_EQ(Text(IDC_OPEN), "关闭8#设备");
}

}  // namespace
