// The device check window: opened from the link window it checks the open
// device, lists each finding, shows its bytes on a double-click and copies
// the results as text.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "CheckWindow.h"
#include "LinkWindow.h"
#include "TransferFixture.h"
#include "zq645_sim.h"

namespace {

// Each test opens the check window on the simulated device, waits for the check to end and then
// reads what the widgets show, finding them by object name. Opening the window starts a check, so
// a fault has to be planted on the simulated bus before that, and the results may be read once
// busy() is false. The window hangs under the main window and outlives its closing, so the same
// object is shown at the next opening.
class CheckWindowTest : public TransferFixture {
protected:
    template <class Widget>
    Widget &Find(QWidget &parent, const char *name)
    {
        auto *widget = parent.findChild<Widget *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }
    // Waits for the check under way to end and its findings to be shown.
    void WaitForCheck(CheckWindow &w)
    {
        // The predicate pumps the event loop itself, so the window can handle its queued work
        // between two looks at busy(). A timeout leaves this helper alone; the calling test goes
        // on.
        ASSERT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return !w.busy();
        }));
        QCoreApplication::processEvents();
    }
    QString Status(CheckWindow &w) { return Find<QLabel>(w, "checkStatus").text(); }
};

}  // namespace

TEST_F(CheckWindowTest, OpensFromTheLinkWindowAndChecksTheOpenDevice)
{
    LinkWindow &link = OpenLinkWindow(*window);
    Find<QPushButton>(link, "openCheck").click();
    auto *check = window->findChild<CheckWindow *>();
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isVisible());
    WaitForCheck(*check);
    EXPECT_TRUE(Status(*check).contains("0 条不通过；0 个错误，0 个警告")) << Status(*check).toStdString();
    EXPECT_EQ(Find<QTreeWidget>(*check, "checkFindings").topLevelItemCount(), 0);
    check->close();
    Find<QPushButton>(link, "openCheck").click();
    EXPECT_EQ(window->findChildren<CheckWindow *>().size(), 1) << "one window, shown again";
    EXPECT_FALSE(check->busy()) << "shown again, it does not check again by itself";
}

TEST_F(CheckWindowTest, FindingsWithTheirBytesAndTheTextCopied)
{
    // Endpoint 0x02 described as a second 0x01, and a device status with a reserved bit.
    std::vector<uint8_t> configuration(ZQ645_MAX_CONTROL);
    configuration.resize(size_t(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION, 0, 0, configuration.data(),
                                                      uint32_t(configuration.size()))));
    // The endpoint descriptor starts at 25 + 14 = 39 and its address is the third byte, so the
    // changed byte is at 41, the offset the finding names below.
    configuration[25 + 14 + 2] = 0x01;
    ASSERT_TRUE(zq645_sim_set_descriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION, 0, 0, configuration.data(),
                                         uint32_t(configuration.size())));
    // Little-endian 0x0004: bit 2, just past self-powered (bit 0) and remote wakeup (bit 1).
    const uint8_t status[] = {0x04, 0x00};
    ASSERT_TRUE(zq645_sim_control_reply(0, ZQ645_REQUEST_IN, 0x00, status, 2));

    CheckWindow &w = OpenCheckWindow(*window);
    WaitForCheck(w);
    QTreeWidget &findings = Find<QTreeWidget>(w, "checkFindings");
    ASSERT_EQ(findings.topLevelItemCount(), 2) << w.resultText().toStdString();
    QTreeWidgetItem *address = findings.topLevelItem(0);
    EXPECT_EQ(address->text(0), "endpoint.unique-address");
    EXPECT_EQ(address->text(2), "USB 2.0 9.6.6");
    EXPECT_EQ(address->text(3), "configuration 0/interface 0 alt 0/endpoint 0x01 偏移 41");
    EXPECT_EQ(findings.topLevelItem(1)->text(0), "status.device");
    EXPECT_TRUE(Status(w).contains("2 条不通过；2 个错误")) << Status(w).toStdString();

    // The signal is emitted by hand, here for column 0 and below for column 3: the bytes appear
    // whichever of the two was clicked.
    emit findings.itemDoubleClicked(address, 0);
    EXPECT_EQ(Find<QPlainTextEdit>(w, "checkBytes").toPlainText(),
              "configuration 0/interface 0 alt 0/endpoint 0x01\n0000  07 05 01 02 00 02 00\n");
    emit findings.itemDoubleClicked(findings.topLevelItem(1), 3);
    EXPECT_TRUE(Find<QPlainTextEdit>(w, "checkBytes").toPlainText().endsWith("0000  04 00\n"));

    Find<QPushButton>(w, "copyCheck").click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, w.resultText());
    // Without trimmed() the last newline would add an empty fourth entry to the two findings and
    // the summary.
    const QStringList lines = copied.trimmed().split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("endpoint.unique-address 错误（USB 2.0 9.6.6）")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("status.device 错误（USB 2.0 9.4.5）")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("自检 ")) << lines[2].toStdString();

    // Checked again after the fault is gone, the list is the new one.
    ASSERT_TRUE(zq645_sim_control_forget(0));
    // Only the status reply was forgotten. The changed descriptor stays, so one of the two
    // findings remains, and the bytes shown for the old list are cleared.
    ASSERT_TRUE(w.run());
    WaitForCheck(w);
    EXPECT_EQ(findings.topLevelItemCount(), 1);
    EXPECT_TRUE(Find<QPlainTextEdit>(w, "checkBytes").toPlainText().isEmpty());
}

TEST_F(CheckWindowTest, NoCheckWithoutAnOpenDevice)
{
    CheckWindow &w = OpenCheckWindow(*window);
    // The check begun by the opening has to end first, so that the refusal below comes from the
    // closed device and not from a check still running.
    WaitForCheck(w);
    ClickOpen(0);  // the button closes the open device
    ASSERT_EQ(window->m_bOpened, 0);
    EXPECT_FALSE(w.run());
    EXPECT_EQ(Status(w), "未打开设备：请先打开设备。");
}
