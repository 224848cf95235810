// The whole tool on the USB backend: the window opens an emulated device,
// receives from it, says why an open failed, and closes on removal; the link
// window shows what a close left unread.
#include "UsbTestEnvironment.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QSettings>
#include <QTableWidget>

#include "LinkWindow.h"
#include "TempDir.h"

namespace {

class UsbWindow : public WindowFixture {
protected:
    void TearDown() override
    {
        ZQ645SetDeviceNotify(0, nullptr, nullptr);
        WindowFixture::TearDown();
        for (int index = 0; index < ZQ645_MAX_DEVICES; ++index)
            ZQ645CloseDevice(index);
        for (EmulatedDevice *device : plugged_)
            Emulation().Unplug(device);
    }
    EmulatedDevice *Plug(EmulatedDeviceOptions options = {})
    {
        plugged_.push_back(Emulation().Plug(options));
        return plugged_.back();
    }
    bool UploadEnded()
    {
        return WaitUntil([this] { return window->m_bReading == 0 && window->m_nLiveWorkers == 0; });
    }

    std::vector<EmulatedDevice *> plugged_;
};

TEST_F(UsbWindow, OpensAnEmulatedDeviceReceivesAndClosesOnRemoval)
{
    EmulatedDevice *device = Plug();
    StartWindow();
    EXPECT_EQ(Text(IDC_DEVICE_STATUS), "检测到有ZQ640/ZQ645设备已插入.");
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    EXPECT_EQ(Text(IDC_DEVICE_INFO), " 厂商ID:1209,设备ID:0001");
    EXPECT_EQ(Text(IDC_OPEN), "关闭0#设备");

    window->SetDlgItemText(IDC_UP_LENGTH, "64");
    Control<QCheckBox>(IDC_AUTO_UP)->setChecked(true);
    window->ClickDlgItem(IDC_UPLOAD);
    device->Send(kBulkEndpoint, {0x01, 0x02, 0xAB});
    ASSERT_TRUE(WaitUntil([&] { return Text(IDC_UP_DATA) == "01 02 AB \r\n"; })) << Text(IDC_UP_DATA).toStdString();

    // Receiving automatically keeps transfers in flight; the reader is
    // blocked on them when the device goes.
    ASSERT_TRUE(WaitUntil([&] { return device->PendingIn() == ZQ645_DEFAULT_IN_FLIGHT; }));
    plugged_.clear();
    Emulation().Unplug(device);
    ASSERT_TRUE(WaitUntil([&] { return window->m_bOpened == 0 && Text(IDC_OPEN) == "打开设备"; }));
    EXPECT_EQ(Text(IDC_DEVICE_STATUS), " 检测到有ZQ640/ZQ645设备已拔出.");
    EXPECT_EQ(Text(IDC_DEVICE_INFO), " 厂商ID:0000,设备ID:0000");
    EXPECT_TRUE(UploadEnded());
    // The read fails from the removal itself before the notice closes the
    // connection, as on a real bus; an unplug is no transfer fault to report.
    EXPECT_EQ(recorder.messageCount(), 0u);
}

TEST_F(UsbWindow, AFailedOpenSaysWhyInTheStatusLine)
{
    EmulatedDeviceOptions busy;
    busy.claimedElsewhere = true;
    Plug(busy);
    StartWindow();
    ClickOpen(0);
    EXPECT_EQ(window->m_bOpened, 0);
    ASSERT_EQ(recorder.messageCount(), 1u);
    EXPECT_EQ(recorder.messages()[0].text, "打开0#设备失败!");
    EXPECT_EQ(Text(IDC_DEVICE_STATUS), "设备接口被占用（内核驱动或其他程序）");
}

// A run that stops receiving automatically keeps what its transfers in flight
// had received for the next reads; a close before any read counts it, and
// the link window shows it until the upload side is cleared.
TEST_F(UsbWindow, TheLinkWindowShowsWhatACloseLeftUnread)
{
    EmulatedDevice *device = Plug();
    StartWindow();
    window->ClickDlgItem(IDC_UP_CLEAR);
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    LinkWindow &link = OpenLinkWindow(*window);
    auto *unread = link.findChild<QLabel *>("upUnreadAtClose");
    ASSERT_NE(unread, nullptr);

    window->SetDlgItemText(IDC_UP_LENGTH, "1024");
    Control<QCheckBox>(IDC_AUTO_UP)->setChecked(true);
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(WaitUntil([&] { return device->PendingIn() == ZQ645_DEFAULT_IN_FLIGHT; }));
    // The read under way began receiving automatically, so one more follows
    // it; 64 bytes then sit in the third transfer, which is not yet full.
    Control<QCheckBox>(IDC_AUTO_UP)->setChecked(false);
    device->Send(kBulkEndpoint, {0x01});
    device->Send(kBulkEndpoint, {0x02});
    device->SendOnBus(kBulkEndpoint, {std::vector<uint8_t>(64, 0x5a)});
    ASSERT_TRUE(UploadEnded());
    EXPECT_EQ(Text(IDC_UP_DATA), "01 \r\n02 \r\n");
    link.refresh();
    EXPECT_TRUE(unread->isHidden()) << "nothing is lost before the close";

    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 0);
    link.refresh();
    EXPECT_FALSE(unread->isHidden());
    EXPECT_EQ(unread->text(), "关闭时未读出 64 字节（设备已送达，未被读取）");
    EXPECT_TRUE(link.summaryText().contains("包数 2，字节 2\n当前速率")) << link.summaryText().toStdString();
    EXPECT_TRUE(link.summaryText().contains("关闭时未读出 64 字节")) << link.summaryText().toStdString();

    window->ClickDlgItem(IDC_UP_CLEAR);
    link.refresh();
    EXPECT_TRUE(unread->isHidden());
    EXPECT_TRUE(link.summaryText().contains("关闭时未读出 0 字节")) << link.summaryText().toStdString();
}

TEST_F(UsbWindow, ReopensTheBoardThatComesBackAndPassesOverALookAlike)
{
    TempDir settings("usb_window_follow");
    ASSERT_FALSE(settings.path().empty());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
    const QString removed = QString::fromUtf8(" 检测到有ZQ640/ZQ645设备已拔出.");
    const QString arrived = QString::fromUtf8(" 检测到有ZQ640/ZQ645设备已插入.");
    EmulatedDeviceOptions board;
    board.serial = "BOARD-7";
    EmulatedDevice *device = Plug(board);
    StartWindow();
    auto *entry = window->findChild<QAction *>(QStringLiteral("followDeviceEntry"));
    ASSERT_NE(entry, nullptr);
    entry->setChecked(true);
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    window->SetDlgItemText(IDC_UP_LENGTH, "64");
    Control<QCheckBox>(IDC_AUTO_UP)->setChecked(true);
    window->ClickDlgItem(IDC_UPLOAD);
    device->Send(kBulkEndpoint, {0x01, 0x02});
    ASSERT_TRUE(WaitUntil([&] { return Text(IDC_UP_DATA) == "01 02 \r\n"; })) << Text(IDC_UP_DATA).toStdString();

    plugged_.clear();
    Emulation().Unplug(device);
    ASSERT_TRUE(WaitUntil([&] { return window->m_bOpened == 0 && Text(IDC_OPEN) == "打开设备"; }));
    ASSERT_TRUE(UploadEnded());

    // The same kind of board on the same port, with another serial.
    EmulatedDeviceOptions other = board;
    other.serial = "BOARD-8";
    EmulatedDevice *lookAlike = Emulation().Plug(other);
    ASSERT_TRUE(WaitUntil([&] { return Text(IDC_DEVICE_STATUS) == arrived; }));
    // Notices come in order: once another device's arrival shows, the
    // look-alike's has been dealt with.
    window->SetDlgItemText(IDC_DEVICE_STATUS, "");
    EmulatedDeviceOptions unrelated;
    unrelated.vendor = 0x1234;
    unrelated.port = 2;
    Plug(unrelated);
    ASSERT_TRUE(WaitUntil([&] { return Text(IDC_DEVICE_STATUS) == arrived; }));
    EXPECT_EQ(window->m_bOpened, 0);
    EXPECT_EQ(Text(IDC_OPEN), "打开设备");
    Emulation().Unplug(lookAlike);
    ASSERT_TRUE(WaitUntil([&] { return Text(IDC_DEVICE_STATUS) == removed; }));

    device = Plug(board);
    ASSERT_TRUE(WaitUntil([&] { return Text(IDC_DEVICE_STATUS) == "设备已重新插入，已在序号 0 重新打开，自动接收已恢复"; }))
        << Text(IDC_DEVICE_STATUS).toStdString();
    EXPECT_EQ(Text(IDC_OPEN), "关闭0#设备");
    EXPECT_EQ(window->m_bReading, 1);
    device->Send(kBulkEndpoint, {0xAB});
    EXPECT_TRUE(WaitUntil([&] { return Text(IDC_UP_DATA) == "01 02 \r\nAB \r\n"; })) << Text(IDC_UP_DATA).toStdString();
    EXPECT_EQ(recorder.messageCount(), 0u);
}

}  // namespace

int main(int argc, char **argv)
{
    return RunUsbTests(argc, argv);
}

TEST_F(UsbWindow, TheLinkWindowShowsTheDescriptorsAndWarnsOfAMissingEndpoint)
{
    EmulatedDeviceOptions options;
    options.manufacturer = "ZQ 测试";
    options.productName = "回环板";
    options.serial = "0042";
    options.interruptTransactions = 3;
    Plug(options);
    StartWindow();
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    LinkWindow &link = OpenLinkWindow(*window);
    link.refresh();
    const QString facts = link.findChild<QLabel *>("deviceFacts")->text();
    EXPECT_TRUE(facts.contains("厂商：ZQ 测试；产品：回环板；序列号：0042")) << facts.toStdString();
    EXPECT_TRUE(facts.contains("速度：高速（480 Mbit/s）")) << facts.toStdString();
    auto *table = link.findChild<QTableWidget *>("endpoints");
    ASSERT_EQ(table->rowCount(), 4);
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << table->item(row, 1)->text() + " " + table->item(row, 3)->text() + " " + table->item(row, 4)->text();
    EXPECT_EQ(rows, (QStringList{"0x01 批量 64", "0x81 批量 64", "0x02 中断 16 ×3", "0x82 中断 16 ×3"}));
    auto *warning = link.findChild<QLabel *>("endpointWarning");
    EXPECT_TRUE(warning->isHidden());

    window->ComboSetCurSel(IDC_ENDPOINT, 2);  // endpoint 3: the device has none
    link.refresh();
    EXPECT_FALSE(warning->isHidden());
    EXPECT_EQ(warning->text(), "注意：所选端点 3 没有 OUT（下传）、IN（上传） 方向的端点，这样的传输会失败。");
}

// A malformed device: every endpoint descriptor gets its row, with its burst as declared.
TEST_F(UsbWindow, TheLinkWindowListsEveryEndpointDescriptorOfAMalformedDevice)
{
    EmulatedDeviceOptions options;
    options.speed = "5000";
    options.endpointNumbers = 8;
    options.extraEndpoints = {0x09, 0x89, 0x0A, 0x8A, 0x0B, 0x8B, 0x0C, 0x8C,
                              0x0D, 0x8D, 0x0E, 0x8E, 0x0F, 0x8F, 0x0F, 0x8F};
    options.companionMaxBurst = 255;
    Plug(options);
    StartWindow();
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    LinkWindow &link = OpenLinkWindow(*window);
    link.refresh();
    auto *table = link.findChild<QTableWidget *>("endpoints");
    ASSERT_EQ(table->rowCount(), 32);
    const int last = table->rowCount() - 1;
    EXPECT_EQ(table->item(last, 1)->text() + " " + table->item(last, 4)->text(), "0x8F 64 ×256");
}
