// Form access from the window's thread and from others: effects complete on
// return, order kept, and the hot paths never wait for the window.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "FormTable.h"
#include "PayloadText.h"
#include "ReceiveView.h"
#include "WindowFixture.h"

namespace {
using FormAccessTest = WindowFixture;
using namespace std::chrono_literals;

// Runs work on a thread of its own while the window's thread serves it.
void RunServed(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); }, 30000);
    worker.join();
    ASSERT_TRUE(finished);
}

// Runs work on a thread of its own while the window's thread serves nothing;
// true when it finished, i.e. it never waited for the window.
bool RunUnserved(const std::function<void()> &work)
{
    auto finished = std::async(std::launch::async, work);
    return finished.wait_for(10s) == std::future_status::ready;
}

TEST_F(FormAccessTest, OtherThreadsSeeEachEffectOnReturn)
{
    StartWindow();
    RunServed([this] {
        window->SetDlgItemText(IDC_DOWN_DATA, "0102");
        char buffer[16] = {};
        EXPECT_EQ(window->GetDlgItemText(IDC_DOWN_DATA, buffer, sizeof buffer), 4);
        EXPECT_STREQ(buffer, "0102");
        EXPECT_EQ(window->GetWindowTextLength(IDC_OPEN), 12);  // four characters of UTF-8
        window->SetDlgItemInt(IDC_DOWN_LENGTH, 4294967295u);
        EXPECT_EQ(window->GetDlgItemText(IDC_DOWN_LENGTH, buffer, sizeof buffer), 10);
        EXPECT_STREQ(buffer, "4294967295");
        window->EnableDlgItem(IDC_UPLOAD, false);
        EXPECT_EQ(window->ComboAddString(IDC_ENDPOINT, "9"), 8);
        window->ComboSetCurSel(IDC_ENDPOINT, 8);
        EXPECT_EQ(window->ComboGetCurSel(IDC_ENDPOINT), 8);
        window->ComboSetCurSel(IDC_ENDPOINT, 40);
        EXPECT_EQ(window->ComboGetCurSel(IDC_ENDPOINT), -1);
        // The click's command has run when the call returns: no device, so
        // its failure message is already there.
        window->ClickDlgItem(IDC_OPEN);
        EXPECT_EQ(recorder.messageCount(), 1u);
        window->ShowMessage("m", "DEBUG640", MessageIcon::Error, false);
        EXPECT_EQ(recorder.messageCount(), 2u);
        window->SetDlgItemText(IDC_DOWN_LENGTH, "x");
        EXPECT_FALSE(window->UpdateData(true));
        EXPECT_EQ(recorder.messageCount(), 3u);
    });
    EXPECT_FALSE(Control(IDC_UPLOAD)->isEnabled());
    const auto messages = recorder.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].owner, window.get());
    EXPECT_EQ(messages[1].owner, nullptr);
    EXPECT_EQ(messages[1].caption, "DEBUG640");
}

TEST_F(FormAccessTest, TextReadsStopAtTheBufferWithoutSplittingACharacter)
{
    StartWindow();
    struct Case {
        int size;
        int copied;
        const char *text;
    };
    // The caption "打开设备" is four characters of three bytes each.
    for (const Case &c : {Case{13, 12, "打开设备"}, Case{12, 9, "打开设"}, Case{4, 3, "打"},
                          Case{3, 0, ""}, Case{1, 0, ""}}) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(window->GetDlgItemText(IDC_OPEN, buffer, c.size), c.copied) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
    }
    char untouched[2] = {'#', '#'};
    EXPECT_EQ(window->GetDlgItemText(IDC_OPEN, untouched, 0), 0);
    EXPECT_EQ(untouched[0], '#');
}

TEST_F(FormAccessTest, HotPathsNeverWaitForTheWindow)
{
    StartWindow();
    Control<QCheckBox>(IDC_AUTO_UP)->setChecked(true);
    Control<QPlainTextEdit>(IDC_DOWN_DATA)->setPlainText(QStringLiteral("A1B2"));
    const std::string line = "01 02 03\r\n";
    const uint8_t packet[] = {0x01, 0x02, 0x03};
    const bool finished = RunUnserved([&] {
        for (int i = 1; i <= 1000; ++i) {
            const std::string total = "Up: " + std::to_string(i);
            window->SetDlgItemText(IDC_UP_TOTAL, total.c_str());
            window->AppendReceiveText(line.data(), line.size());
        }
        for (int i = 1; i <= 1000; ++i) {
            window->AppendReceivePacket(packet, sizeof packet);
            g_nDownTotal += 2;
            window->PostTotal(IDC_DOWN_TOTAL);
            window->PostDlgItemInt(IDC_DOWN_LENGTH, static_cast<uint32_t>(i));
        }
        char text[8] = {};
        EXPECT_EQ(window->GetDlgItemText(IDC_DOWN_DATA, text, sizeof text), 4);
        EXPECT_STREQ(text, "A1B2");
        EXPECT_EQ(window->GetWindowTextLength(IDC_DOWN_DATA), 4);
        EXPECT_TRUE(window->IsDlgButtonChecked(IDC_AUTO_UP));
        EXPECT_FALSE(window->IsDlgButtonChecked(IDC_AUTO_DOWN));
    });
    ASSERT_TRUE(finished);
    // The receive view holds every line already; the labels follow once the
    // window's thread runs.
    EXPECT_EQ(Control<ReceiveView>(IDC_UP_DATA)->textLength(), 1000 * (line.size() + DumpLineLength(sizeof packet)));
    EXPECT_TRUE(WaitUntil([this] { return Control<QLabel>(IDC_UP_TOTAL)->text() == "Up: 1000"; }));
    EXPECT_TRUE(WaitUntil([this] { return Control<QLabel>(IDC_DOWN_TOTAL)->text() == "Down: 2000"; }));
    EXPECT_TRUE(WaitUntil([this] { return Control<QLineEdit>(IDC_DOWN_LENGTH)->text() == "1000"; }));
}

// A posted value takes its place among the window's own accesses as if it
// had been written when posted.
TEST_F(FormAccessTest, PostedValuesKeepTheirOrderWithTheWindowsWrites)
{
    StartWindow();
    auto *length = Control<QLineEdit>(IDC_DOWN_LENGTH);
    auto *total = Control<QLabel>(IDC_UP_TOTAL);

    ASSERT_TRUE(RunUnserved([this] { window->PostDlgItemInt(IDC_DOWN_LENGTH, 7); }));
    window->UpdateData(true);  // a form read sees the length a pass returned
    EXPECT_EQ(window->m_nDownLength, 7);

    ASSERT_TRUE(RunUnserved([this] { window->PostDlgItemInt(IDC_DOWN_LENGTH, 9); }));
    window->m_nDownLength = 3;
    window->UpdateData(false);  // a later form write wins
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(length->text(), "3");

    // A worker adds after the clear has reset the total but before the clear
    // sets its label: the label still ends on the total.
    g_nUpTotal = 64;
    ASSERT_TRUE(RunUnserved([this] { window->PostTotal(IDC_UP_TOTAL); }));
    window->SetDlgItemText(IDC_UP_TOTAL, "Up: 0");
    EXPECT_TRUE(WaitUntil([total] { return total->text() == "Up: 64"; }));
    EXPECT_EQ(Text(IDC_UP_TOTAL), "Up: 64");
}

TEST_F(FormAccessTest, ALaterBlockingAccessSeesTheTotalText)
{
    StartWindow();
    RunServed([this] {
        for (int i = 0; i < 50; ++i) {
            const std::string total = "Down: " + std::to_string(i);
            window->SetDlgItemText(IDC_DOWN_TOTAL, total.c_str());
            char buffer[32] = {};
            window->GetDlgItemText(IDC_DOWN_TOTAL, buffer, sizeof buffer);
            EXPECT_EQ(total, buffer);
        }
    });
}

TEST_F(FormAccessTest, TotalLabelsShowTheLatestSumAndNoOlderOne)
{
    StartWindow();
    auto *label = Control<QLabel>(IDC_UP_TOTAL);
    ASSERT_TRUE(RunUnserved([this] {
        for (int i = 1; i <= 500; ++i)
            window->SetDlgItemText(IDC_UP_TOTAL, ("Up: " + std::to_string(i)).c_str());
    }));
    EXPECT_TRUE(WaitUntil([label] { return label->text() == "Up: 500"; }));

    // A clear on the window's thread while a worker's sum still waits to be
    // shown: the later text stays.
    ASSERT_TRUE(RunUnserved([this] { window->SetDlgItemText(IDC_UP_TOTAL, "Up: 501"); }));
    window->SetDlgItemText(IDC_UP_TOTAL, "Up: 0");
    // Marked by hand, so that the refresh the worker asked for shows when it has run.
    label->setText(QStringLiteral("refresh to come"));
    EXPECT_TRUE(WaitUntil([label] { return label->text() != "refresh to come"; }));
    EXPECT_EQ(label->text(), "Up: 0");
    EXPECT_EQ(Text(IDC_UP_TOTAL), "Up: 0");
}

TEST_F(FormAccessTest, CheckStateMirrorFollowsEveryChange)
{
    StartWindow();
    auto *box = Control<QCheckBox>(IDC_AUTO_DOWN);
    box->click();  // as the user does it
    EXPECT_TRUE(window->IsDlgButtonChecked(IDC_AUTO_DOWN));
    window->m_bRandom = 1;
    window->UpdateData(false);
    EXPECT_TRUE(window->IsDlgButtonChecked(IDC_RANDOM));
    box->setChecked(false);
    EXPECT_FALSE(window->IsDlgButtonChecked(IDC_AUTO_DOWN));
    EXPECT_FALSE(window->IsDlgButtonChecked(IDC_OPEN));  // not a check box
    EXPECT_FALSE(window->IsDlgButtonChecked(5));         // no such control
}

TEST_F(FormAccessTest, EveryCheckBoxOfTheFormHasItsOwnState)
{
    StartWindow();
    for (const ControlEntry &entry : FormControls()) {
        if (entry.kind != ControlKind::CheckBox)
            continue;
        SCOPED_TRACE(entry.id);
        auto *box = Control<QCheckBox>(entry.id);
        box->setChecked(true);
        EXPECT_TRUE(window->IsDlgButtonChecked(entry.id));
        // No other box follows it.
        for (const int other : kCheckBoxIds) {
            if (other != entry.id) {
                EXPECT_EQ(window->IsDlgButtonChecked(other), Control<QCheckBox>(other)->isChecked());
            }
        }
        box->setChecked(false);
        EXPECT_FALSE(window->IsDlgButtonChecked(entry.id));
    }
}
}  // namespace
