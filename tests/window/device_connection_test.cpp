// The device connection: open and its failures, the close sequence, and the
// plug/unplug notices.
#include <QElapsedTimer>
#include <QLineEdit>

#include <functional>
#include <thread>

#include "DeviceConnection.h"
#include "WindowFixture.h"

namespace {
using DeviceConnectionTest = WindowFixture;

const char kRemoved[] = " 检测到有ZQ640/ZQ645设备已拔出.";
const char kArrived[] = " 检测到有ZQ640/ZQ645设备已插入.";
const char kNoIds[] = " 厂商ID:0000,设备ID:0000";

TEST_F(DeviceConnectionTest, OpenFailureNamesTheIndex)
{
    struct Case {
        int selection;
        const char *message;
    };
    StartWindow();
    for (const Case &c : {Case{0, "打开0#设备失败!"}, Case{-1, "打开-1#设备失败!"}}) {
        recorder.clear();
        ClickOpen(c.selection);
        const auto messages = recorder.messages();
        ASSERT_EQ(messages.size(), 1u) << c.selection;
        EXPECT_EQ(messages[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(messages[0].caption, "VOZIROZO");
        EXPECT_EQ(messages[0].icon, MessageIcon::Error);
        EXPECT_EQ(messages[0].owner, window.get());
        EXPECT_EQ(g_nDevIndex, c.selection);
        EXPECT_EQ(window->m_bOpened, 0);
        EXPECT_EQ(g_hDevice, INVALID_CHANNEL);
        EXPECT_EQ(Text(IDC_OPEN), "打开设备");
    }
}

TEST_F(DeviceConnectionTest, OpenShowsIdsAndRenamesTheButton)
{
    struct Case {
        int index;
        uint16_t vendor, product;
        const char *info, *caption;
    };
    const Case cases[] = {{0, 0x1209, 0x0001, " 厂商ID:1209,设备ID:0001", "关闭0#设备"},
                          {15, 0xABCD, 0x00EF, " 厂商ID:ABCD,设备ID:00EF", "关闭15#设备"}};
    for (const Case &c : cases)
        PlugBeforeStart(c.index, c.vendor, c.product);
    StartWindow();
    for (const Case &c : cases) {
        window->m_bClosing = 1;  // left raised by an earlier close
        ClickOpen(c.index);
        EXPECT_EQ(Text(IDC_DEVICE_INFO), QString::fromUtf8(c.info));
        EXPECT_EQ(Text(IDC_OPEN), QString::fromUtf8(c.caption));
        EXPECT_EQ(window->m_bOpened, 1);
        EXPECT_EQ(window->m_bClosing, 0);
        EXPECT_NE(g_hDevice, INVALID_CHANNEL);
        EXPECT_EQ(g_nDevIndex, c.index);
        // Opening opens no channel.
        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_CHANNEL), 0u);
        window->ClickDlgItem(IDC_OPEN);
        EXPECT_EQ(Text(IDC_DEVICE_INFO), QString::fromUtf8(kNoIds));
        EXPECT_EQ(Text(IDC_OPEN), "打开设备");
    }
    EXPECT_TRUE(recorder.messages().empty());
}

TEST_F(DeviceConnectionTest, CloseAbortsOnlyRunningDirectionsAndClosesChannels)
{
    struct Case {
        bool writing, reading;
    };
    PlugBeforeStart(2);
    StartWindow();
    for (const Case &c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "writing " << c.writing << " reading " << c.reading);
        ClickOpen(2);
        ASSERT_EQ(window->m_bOpened, 1);
        const char *name = ZQ645GetDeviceName(2);
        ASSERT_NE(name, nullptr);
        window->m_hWriteChannel = ZQ645OpenChannel(name);
        window->m_hReadChannel = ZQ645OpenChannel(name);
        ASSERT_NE(window->m_hReadChannel, INVALID_CHANNEL);
        window->m_bWriting = c.writing;
        window->m_bReading = c.reading;
        const uint64_t abortWrites = zq645_sim_count(ZQ645_SIM_ABORT_WRITE);
        const uint64_t abortReads = zq645_sim_count(ZQ645_SIM_ABORT_READ);
        const uint64_t channelCloses = zq645_sim_count(ZQ645_SIM_CLOSE_CHANNEL);
        const uint64_t deviceCloses = zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE);

        QElapsedTimer clock;
        clock.start();
        window->ClickDlgItem(IDC_OPEN);
        // The two pauses are at least 50 and 20 ms.
        EXPECT_GE(clock.elapsed(), 70);

        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_ABORT_WRITE) - abortWrites, c.writing ? 1u : 0u);
        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_ABORT_READ) - abortReads, c.reading ? 1u : 0u);
        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_CLOSE_CHANNEL) - channelCloses, 2u);
        EXPECT_EQ(zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE) - deviceCloses, 1u);
        EXPECT_EQ(window->m_hWriteChannel, INVALID_CHANNEL);
        EXPECT_EQ(window->m_hReadChannel, INVALID_CHANNEL);
        EXPECT_EQ(window->m_bOpened, 0);
        EXPECT_EQ(window->m_bClosing, 1);
        EXPECT_EQ(g_hDevice, INVALID_CHANNEL);
        EXPECT_EQ(Text(IDC_OPEN), "打开设备");
        EXPECT_EQ(Text(IDC_DEVICE_INFO), QString::fromUtf8(kNoIds));
        window->m_bWriting = 0;
        window->m_bReading = 0;
    }
}

TEST_F(DeviceConnectionTest, RemovalOfAnyDeviceClosesTheConnection)
{
    for (int unplugged : {3, 5}) {
        SCOPED_TRACE(unplugged);
        PlugBeforeStart(3);
        PlugBeforeStart(5);
        StartWindow();
        ClickOpen(3);
        ASSERT_EQ(window->m_bOpened, 1);
        ASSERT_TRUE(zq645_sim_unplug(unplugged));
        EXPECT_TRUE(WaitUntil([this] { return Text(IDC_OPEN) == "打开设备"; }));
        EXPECT_EQ(Text(IDC_DEVICE_STATUS), QString::fromUtf8(kRemoved));
        EXPECT_EQ(Text(IDC_DEVICE_INFO), QString::fromUtf8(kNoIds));
        EXPECT_EQ(window->m_bOpened, 0);
        EXPECT_EQ(g_hDevice, INVALID_CHANNEL);
        window.reset();
        zq645_sim_reset();
    }
}

TEST_F(DeviceConnectionTest, RemovalNoticeReturnsOnlyAfterTheClose)
{
    PlugBeforeStart(1);
    StartWindow();
    ClickOpen(1);
    ASSERT_EQ(window->m_bOpened, 1);
    const uint64_t deviceCloses = zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE);
    std::atomic<bool> returned{false};
    std::atomic<uint64_t> closesAtReturn{0};
    std::atomic<int32_t> openedAtReturn{-1};
    std::thread library([&] {
        DeviceNotify(ZQ645_EVENT_REMOVED);
        closesAtReturn = zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE);
        openedAtReturn = window->m_bOpened.load();
        returned = true;
    });
    const bool done = WaitUntil([&] { return returned.load(); });
    library.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(closesAtReturn - deviceCloses, 1u);
    EXPECT_EQ(openedAtReturn, 0);
    EXPECT_EQ(Text(IDC_OPEN), "打开设备");
}

// Runs an action on the window's thread just before the next call another
// thread has queued to the window is served, once armed.
class BeforeNextQueuedCall : public QObject {
public:
    BeforeNextQueuedCall(QObject *window, std::function<void()> action)
        : m_window(window), m_action(std::move(action))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BeforeNextQueuedCall() override { QCoreApplication::instance()->removeEventFilter(this); }
    void arm() { m_armed = true; }
    bool ran() const { return m_ran; }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (m_armed && receiver == m_window && event->type() == QEvent::MetaCall) {
            m_armed = false;
            m_ran = true;
            m_action();
        }
        return false;
    }

private:
    QObject *m_window;
    std::function<void()> m_action;
    bool m_armed = false;
    bool m_ran = false;
};

TEST_F(DeviceConnectionTest, ARemovalAfterTheUserClosedOpensNothing)
{
    PlugBeforeStart(1);
    StartWindow();
    ClickOpen(1);
    ASSERT_EQ(window->m_bOpened, 1);
    // The user closes just as the removal's status is shown, before its
    // click: after anything the notice does on its own thread in between.
    BeforeNextQueuedCall userClose(window.get(), [this] { window->ClickDlgItem(IDC_OPEN); });
    auto *status = Control<QLineEdit>(IDC_DEVICE_STATUS);
    ASSERT_NE(status, nullptr);
    QObject::connect(status, &QLineEdit::textChanged, window.get(), [&userClose] { userClose.arm(); },
                     Qt::SingleShotConnection);
    recorder.clear();
    const uint64_t opens = zq645_sim_count(ZQ645_SIM_OPEN_DEVICE);
    std::atomic<bool> returned{false};
    std::thread library([&] {
        DeviceNotify(ZQ645_EVENT_REMOVED);
        returned = true;
    });
    const bool done = WaitUntil([&] { return returned.load(); });
    library.join();
    ASSERT_TRUE(done);
    // The notice's click, if any, ran before it returned.
    EXPECT_TRUE(userClose.ran());
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_OPEN_DEVICE), opens);
    EXPECT_TRUE(recorder.messages().empty());
    EXPECT_EQ(window->m_bOpened, 0);
    EXPECT_EQ(Text(IDC_OPEN), "打开设备");
}

TEST_F(DeviceConnectionTest, NoticesWhileOpenOrClosed)
{
    PlugBeforeStart(0);
    StartWindow();
    ClickOpen(0);
    const QString info = Text(IDC_DEVICE_INFO);
    ASSERT_TRUE(zq645_sim_plug(6, 0x1234, 0x5678));
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_DEVICE_STATUS) == QString::fromUtf8(kArrived); }));
    // An arrival changes the status only.
    EXPECT_EQ(window->m_bOpened, 1);
    EXPECT_EQ(Text(IDC_DEVICE_INFO), info);
    EXPECT_EQ(Text(IDC_OPEN), "关闭0#设备");

    window->ClickDlgItem(IDC_OPEN);
    const uint64_t deviceCloses = zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE);
    ASSERT_TRUE(zq645_sim_unplug(6));
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_DEVICE_STATUS) == QString::fromUtf8(kRemoved); }));
    // Nothing was open, so nothing is closed.
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_CLOSE_DEVICE), deviceCloses);
    EXPECT_TRUE(recorder.messages().empty());
}
}  // namespace
