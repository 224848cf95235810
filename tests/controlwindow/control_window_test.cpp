/*
 * Drives the control-transfer window, and the link window's descriptor tree and pcap file, through
 * their widgets the way a user would. Widgets are looked up by object name, so those names are
 * part of what is tested. A typical test opens a window from the fixture's main window, fills the
 * fields, sends, pumps the event loop until the window is no longer busy, then reads the reply,
 * the outcome line and the history. The history lives in QSettings, which is redirected before the
 * base fixture is set up.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTreeWidget>

#include "ControlWindow.h"
#include "LinkWindow.h"
#include "TransferFixture.h"
#include "TsharkEvents.h"

namespace {

class ControlWindowTest : public TransferFixture {
protected:
    // QSettings::setPath affects only settings objects created after it, so it has to come before
    // the base SetUp. This also means Path must already work before the base SetUp has run.
    void SetUp() override
    {
        // The history goes to a settings file of this test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Path("settings")));
        TransferFixture::SetUp();
    }

    // Looks through the whole subtree of parent, matching both type and object name. A child of
    // that type and name must exist, since a reference is returned. EXPECT is used because ASSERT
    // cannot be used in a function that returns a value.
    template <class Widget>
    Widget &Find(QWidget &parent, const char *name)
    {
        auto *widget = parent.findChild<Widget *>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }
    // Fills the fields: direction 0 IN, 1 OUT; type 0 standard, 1 class, 2 vendor.
    void Fill(ControlWindow &w, int direction, int type, const char *request, const char *value, int inLength,
              const char *out = "")
    {
        Find<QComboBox>(w, "direction").setCurrentIndex(direction);
        Find<QComboBox>(w, "requestType").setCurrentIndex(type);
        // The recipient stays at index 0, the device, so the low five bits of the request type are
        // zero in these tests.
        Find<QComboBox>(w, "recipient").setCurrentIndex(0);
        Find<QLineEdit>(w, "bRequest").setText(QString::fromLatin1(request));
        Find<QLineEdit>(w, "wValue").setText(QString::fromLatin1(value));
        Find<QLineEdit>(w, "wIndex").setText(QStringLiteral("0"));
        // This length counts for IN requests. For OUT the length comes from the data: "01" gives
        // wLength 1 even with 0 here.
        Find<QSpinBox>(w, "inLength").setValue(inLength);
        Find<QLineEdit>(w, "outData").setText(QString::fromLatin1(out));
    }
    // Sends and waits for the outcome; the reply's text.
    QString SendAndWait(ControlWindow &w)
    {
        EXPECT_TRUE(w.send());
        // The test waits on the same thread the window lives on, so events are processed inside
        // the condition. Otherwise nothing queued for the window could be delivered while waiting.
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::processEvents();
            return !w.busy();
        }));
        // One more round, so that updates queued by the time busy() turned false reach the reply
        // before it is read.
        QCoreApplication::processEvents();
        return Find<QPlainTextEdit>(w, "reply").toPlainText();
    }
    QString Outcome(ControlWindow &w) { return Find<QLabel>(w, "outcome").text(); }
};

}  // namespace

TEST_F(ControlWindowTest, OpensFromTheContextMenuUnderTheLinkWindowsEntry)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.get(), &event);
    QMenu *menu = nullptr;
    // The menu is recognised by its entry's text, as the window may own other menus.
    for (QMenu *m : window->findChildren<QMenu *>())
        for (QAction *action : m->actions())
            if (action->text() == "控制传输(&C)...")
                menu = m;
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[1]->text(), "链路信息(&L)...");
    // Entry 2 is the one under the link window's. The fourth belongs to following a returning
    // device.
    QAction *entry = menu->actions()[2];
    EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    menu->close();
    entry->trigger();
    auto *control = window->findChild<ControlWindow *>();
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isVisible());
    control->close();
    // Closing only hides the window: opening it again must return the same object, not a second
    // one.
    EXPECT_EQ(&OpenControlWindow(*window), control) << "one window, shown again";
}

TEST_F(ControlWindowTest, TheFieldsMeaningAsTyped)
{
    ControlWindow &w = OpenControlWindow(*window);
    // Direction IN sets bit 7 and type 2 goes into bits 6 and 5: 0x80 + 0x40 = 0xC0.
    Fill(w, 0, 2, "2", "0", 16);
    EXPECT_TRUE(Find<QLabel>(w, "meaning").text().startsWith("0xC0 = 设备到主机，厂商请求，接收者：设备"))
        << Find<QLabel>(w, "meaning").text().toStdString();
    // An IN request has no bytes to send, so the data field is disabled.
    EXPECT_FALSE(Find<QLineEdit>(w, "outData").isEnabled());
    Fill(w, 1, 1, "0x21", "0x1234", 0, "01");
    EXPECT_EQ(Find<QLabel>(w, "meaning").text(),
              "0x20 = 主机到设备，类请求，接收者：设备；bRequest 0x21，wValue 0x1234，wIndex 0x0000，wLength 1");
    // bRequest is one byte, so 256 is the first value too large. The explanation replaces the
    // meaning, and send() refuses.
    Fill(w, 0, 0, "256", "0", 2);
    EXPECT_TRUE(Find<QLabel>(w, "meaning").text().startsWith("bRequest 应为"));
    EXPECT_FALSE(w.send()) << "no request to send";
}

TEST_F(ControlWindowTest, RepliesOutcomesAndTheHistorySentAgain)
{
    ControlWindow &w = OpenControlWindow(*window);
    // Standard request 6 with value 0x0100 asks for the device descriptor, which is 18 bytes long.
    Fill(w, 0, 0, "6", "0x0100", 18);
    // The reply is laid out 16 bytes to a line, each line ending in a newline, so 18 bytes make
    // one full line and one of two.
    EXPECT_EQ(SendAndWait(w), "12 01 01 02 00 00 00 40 09 12 01 00 00 01 01 02\n03 01\n");
    EXPECT_TRUE(Outcome(w).startsWith("完成，18 字节，用时")) << Outcome(w).toStdString();

    // The device keeps the two bytes of this vendor request and gives them back to the next one.
    // That one asks for 16 and gets 2, hence the short packet. An OUT request leaves the reply
    // empty.
    Fill(w, 1, 2, "1", "0", 0, "0102");
    EXPECT_EQ(SendAndWait(w), "");
    EXPECT_TRUE(Outcome(w).startsWith("完成，2 字节"));
    Fill(w, 0, 2, "2", "0", 16);
    EXPECT_EQ(SendAndWait(w), "01 02\n");
    EXPECT_TRUE(Outcome(w).startsWith("短包结束，2 字节"));
    // The device stalls this request, and the previous reply must not be left showing.
    Fill(w, 0, 2, "0x33", "0", 4);
    EXPECT_EQ(SendAndWait(w), "");
    EXPECT_TRUE(Outcome(w).startsWith("端点停止(STALL)")) << Outcome(w).toStdString();

    QListWidget &history = Find<QListWidget>(w, "history");
    // The newest request comes first. An entry holds request type, request, value and index in
    // hex, then the decimal length for IN or "=" and the data bytes for OUT.
    ASSERT_EQ(history.count(), 4);
    EXPECT_EQ(history.item(0)->text(), "c0 33 0000 0000 4");
    EXPECT_EQ(history.item(2)->text(), "40 01 0000 0000 =0102");
    // Double-clicked, the device descriptor's request fills the fields and goes again.
    emit history.itemDoubleClicked(history.item(3));
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !w.busy();
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(Find<QPlainTextEdit>(w, "reply").toPlainText().startsWith("12 01 01 02"));
    EXPECT_EQ(history.item(0)->text(), "80 06 0100 0000 18");
    // Kept for the next run.
    const QStringList kept =
        QSettings(QStringLiteral("ZQ640DebugTool"), QStringLiteral("ZQ640DebugTool")).value("control/history").toStringList();
    // Five requests were sent but four are kept: a repeated request moves to the front instead of
    // being listed twice.
    EXPECT_EQ(kept.size(), 4);
    EXPECT_EQ(kept.first(), "80 06 0100 0000 18");
}

TEST_F(ControlWindowTest, TheLinkWindowShowsTheDescriptorTree)
{
    LinkWindow &link = OpenLinkWindow(*window);
    link.refresh();
    QTreeWidget &tree = Find<QTreeWidget>(link, "descriptorTree");
    QStringList top;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        top << tree.topLevelItem(i)->text(0);
    EXPECT_EQ(top, QStringList({"设备描述符", "配置描述符", "BOS 描述符", "设备限定描述符", "字符串描述符"}));
    QTreeWidgetItem *device = tree.topLevelItem(0);
    // A device descriptor has 14 fields, counted from 0 with bLength, so idVendor is child 7 and
    // iManufacturer child 10.
    ASSERT_GE(device->childCount(), 14);
    EXPECT_EQ(device->child(7)->text(0), "idVendor");
    EXPECT_EQ(device->child(7)->text(1), "0x1209");
    EXPECT_EQ(device->child(10)->text(1), "1 zq645") << "a string index with its text";
    QTreeWidgetItem *configuration = tree.topLevelItem(1);
    // Only the first interface is examined. Its endpoints and class-specific descriptors are its
    // children in the tree, not its siblings.
    QTreeWidgetItem *interface = nullptr;
    for (int i = 0; i < configuration->childCount(); ++i)
        if (configuration->child(i)->text(0) == "接口描述符" && !interface)
            interface = configuration->child(i);
    ASSERT_NE(interface, nullptr);
    int endpoints = 0;
    QTreeWidgetItem *classSpecific = nullptr;
    QTreeWidgetItem *firstEndpoint = nullptr;
    for (int i = 0; i < interface->childCount(); ++i) {
        if (interface->child(i)->text(0) == "端点描述符") {
            ++endpoints;
            firstEndpoint = firstEndpoint ? firstEndpoint : interface->child(i);
        }
        if (interface->child(i)->text(0) == "厂商自定义类专用描述符")
            classSpecific = interface->child(i);
    }
    EXPECT_EQ(endpoints, 16);
    ASSERT_NE(classSpecific, nullptr);
    EXPECT_EQ(classSpecific->text(1), "07 24 01 00 01 03 00");
    ASSERT_NE(firstEndpoint, nullptr);
    tree.setCurrentItem(firstEndpoint);
    // Selecting an item shows its raw bytes: endpoint 1 OUT, bulk, with packets of 0x0200 = 512
    // bytes, low byte first.
    EXPECT_EQ(Find<QLabel>(link, "descriptorBytes").text(), "07 05 01 02 00 02 00");
}

// With the link window's pcap file on, the window's requests go into it as
// tshark decodes them.
TEST_F(ControlWindowTest, RequestsGoIntoTheLinkWindowsPcap)
{
    LinkWindow &link = OpenLinkWindow(*window);
    link.refresh();
    const std::string pcap = Path("control.pcap");
    // The answer is prepared before the box is ticked, because ticking it is what asks for the
    // file name.
    recorder.answerSaveFile(QString::fromStdString(pcap));
    auto &box = Find<QCheckBox>(link, "writePcap");
    box.setChecked(true);
    ASSERT_TRUE(box.isChecked());
    ControlWindow &w = OpenControlWindow(*window);
    Fill(w, 1, 2, "1", "0x1234", 0, "0102");
    SendAndWait(w);
    Fill(w, 0, 0, "6", "0x0100", 18);
    SendAndWait(w);
    // Logging is switched off before tshark reads the file, so no more requests are added to it.
    box.setChecked(false);

    std::string error;
    const std::vector<TsharkSetup> setups = ReadSetupsWithTshark(ZQ_TSHARK, pcap, error);
    EXPECT_EQ(error, "");
    // Exactly the two requests sent from the window: the descriptors were read by refresh() before
    // the file was on.
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].transferType, 2);
    EXPECT_EQ(setups[0].requestType, 0x40);
    EXPECT_EQ(setups[0].request, 1);
    EXPECT_EQ(setups[0].value, "0x1234");
    EXPECT_EQ(setups[0].data, "0102");
    // Endpoint 0 with the IN bit set, as the descriptor is read from the device.
    EXPECT_EQ(setups[1].endpoint, 0x80);
    EXPECT_EQ(setups[1].request, 6);
    EXPECT_EQ(setups[1].length, 18u);
}
