// How the window ends (Enter, Escape, close box), typing into its boxes, and
// the About entry.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "CAboutDlg.h"
#include "CaretBlinkTimeout.h"
#include "WindowFixture.h"

namespace {
using WindowKeysTest = WindowFixture;

QWidget *FocusTarget(QWidget *control)
{
    auto *combo = qobject_cast<QComboBox *>(control);
    return combo ? combo->lineEdit() : control;
}

TEST_F(WindowKeysTest, EnterInAnyBoxReadsTheFormAndEndsTheWindow)
{
    for (int id : {IDC_DOWN_DATA, IDC_INTERVAL, IDC_DEVICE_INDEX, IDC_ENDPOINT, IDC_AUTO_UP,
                   IDC_UP_DATA}) {
        SCOPED_TRACE(id);
        StartWindow();
        window->SetDlgItemText(IDC_UP_LENGTH, "77");
        QWidget *target = FocusTarget(Control(id));
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->result(), QDialog::Accepted);
        EXPECT_EQ(window->m_nUpLength, 77);  // the form was read
        window.reset();
    }
    EXPECT_TRUE(recorder.messages().empty());
}

TEST_F(WindowKeysTest, EnterStaysWhenTheFormReadFails)
{
    StartWindow();
    auto *data = Control<QPlainTextEdit>(IDC_DOWN_DATA);
    window->SetDlgItemText(IDC_DOWN_LENGTH, "");
    data->setFocus();
    QTest::keyClicks(data, "0a");
    QTest::keyClick(data, Qt::Key_Enter);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(recorder.messageCount(), 1u);
    EXPECT_TRUE(Control(IDC_DOWN_LENGTH)->hasFocus());
    // Enter never breaks a line; letters arrive in upper case.
    EXPECT_EQ(Text(IDC_DOWN_DATA), "0A");
}

TEST_F(WindowKeysTest, EnterOnAPushButtonPressesIt)
{
    StartWindow();
    auto *open = Control<QPushButton>(IDC_OPEN);
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "打开0#设备失败!");
}

TEST_F(WindowKeysTest, EscapeAndCloseBoxEndAtOnceWithoutReading)
{
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape);
        StartWindow();
        window->SetDlgItemText(IDC_DOWN_LENGTH, "not a number");
        if (escape)
            QTest::keyClick(FocusTarget(Control(IDC_DOWN_LENGTH)), Qt::Key_Escape);
        else
            window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->result(), QDialog::Rejected);
        window.reset();
    }
    EXPECT_TRUE(recorder.messages().empty());
}

// Leaving the edit field (Tab, a click on a button) must not pick the item
// the typed text names; only the list and the arrow keys choose.
TEST_F(WindowKeysTest, TextTypedIntoTheListBoxesIsNeverRead)
{
    const struct {
        int box;
        const char *typed;
    } boxes[] = {{IDC_DEVICE_INDEX, "3"}, {IDC_ENDPOINT, "5"}};
    const int tab = 0;
    for (const auto &b : boxes) {
        for (const int leaveBy : {tab, int{IDC_OPEN}, int{IDC_DOWNLOAD}, int{IDC_UPLOAD}}) {
            SCOPED_TRACE(testing::Message() << "box " << b.box << ", left by " << leaveBy);
            recorder.clear();
            StartWindow();
            auto *combo = Control<QComboBox>(b.box);
            QLineEdit *edit = combo->lineEdit();
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, b.typed);
            if (leaveBy == tab)
                QTest::keyClick(edit, Qt::Key_Tab);
            else
                QTest::mouseClick(Control(leaveBy), Qt::LeftButton);
            EXPECT_FALSE(edit->hasFocus());
            EXPECT_EQ(window->ComboGetCurSel(b.box), 0);
            EXPECT_EQ(edit->text(), b.typed);
            EXPECT_EQ(combo->count(), b.box == IDC_DEVICE_INDEX ? 16 : 8);
            if (leaveBy == IDC_OPEN) {
                ASSERT_EQ(recorder.messageCount(), 1u);
                EXPECT_EQ(recorder.messages()[0].text, "打开0#设备失败!");
            }
            // The arrow keys still pick from the list.
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_Down);
            EXPECT_EQ(window->ComboGetCurSel(b.box), 1);
            window.reset();
        }
    }
}

TEST_F(WindowKeysTest, ContextMenuEntryOpensTheAboutBox)
{
    StartWindow();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.get(), &event);
    QAction *entry = nullptr;
    QMenu *entryMenu = nullptr;
    for (QMenu *menu : window->findChildren<QMenu *>())
        for (QAction *action : menu->actions())
            if (action->text() == "关于 ZQ640DebugTool(&A)...") {
                entry = action;
                entryMenu = menu;
            }
    ASSERT_NE(entry, nullptr);
    // The entry first, no separator above it; the link window's entry under
    // it, the control-transfer window's under that, the reopening switch last.
    ASSERT_EQ(entryMenu->actions().size(), 4);
    EXPECT_EQ(entryMenu->actions()[0], entry);
    EXPECT_EQ(entryMenu->actions()[1]->text(), "链路信息(&L)...");
    EXPECT_EQ(entryMenu->actions()[2]->text(), "控制传输(&C)...");
    EXPECT_EQ(entryMenu->actions()[3]->text(), "设备重新插入后自动打开(&R)");
    entry->trigger();
    window->OnSysCommand(IDM_ABOUTBOX | 0x7);  // low bits are the system's
    window->OnSysCommand(0xF020);              // not ours: nothing shown
    const auto dialogs = recorder.dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].title, "关于 ZQ640DebugTool");
    EXPECT_TRUE(dialogs[0].texts.contains("ZQ640DebugTool，1.0 版"));
    EXPECT_TRUE(dialogs[0].texts.contains("确定"));
}

TEST_F(WindowKeysTest, AboutBoxClosesWithOkOrEscape)
{
    StartWindow();
    for (bool escape : {false, true}) {
        CAboutDlg about(window.get());
        about.show();
        bool hasIcon = false;
        for (QLabel *label : about.findChildren<QLabel *>())
            hasIcon = hasIcon || !label->pixmap().isNull();
        EXPECT_TRUE(hasIcon);
        if (escape) {
            QTest::keyClick(&about, Qt::Key_Escape);
            EXPECT_EQ(about.result(), QDialog::Rejected);
        } else {
            about.findChild<QPushButton *>()->click();
            EXPECT_EQ(about.result(), QDialog::Accepted);
        }
        EXPECT_FALSE(about.isVisible());
    }
}
TEST_F(WindowKeysTest, TheCaretStandsStillWhenNobodyTypesAndBlinksAgainOnAKey)
{
    using namespace std::chrono_literals;
    StartWindow();
    const int flashTime = QApplication::cursorFlashTime();
    ASSERT_GT(flashTime, 0);
    QObject *watch = StopCaretBlinkWhenIdle(*qApp, 200ms);
    // Input within the idle time keeps it blinking.
    for (int i = 0; i < 4; ++i) {
        WaitUntil([] { return false; }, 100);
        QTest::keyClick(FocusTarget(Control(IDC_UP_LENGTH)), Qt::Key_End);
    }
    EXPECT_EQ(QApplication::cursorFlashTime(), flashTime);
    EXPECT_TRUE(WaitUntil([] { return QApplication::cursorFlashTime() == 0; }, 5000));
    QTest::keyClick(FocusTarget(Control(IDC_UP_LENGTH)), Qt::Key_End);
    EXPECT_EQ(QApplication::cursorFlashTime(), flashTime);
    delete watch;
    QApplication::setCursorFlashTime(flashTime);
}

}  // namespace
