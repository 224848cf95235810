// Form exchange: reading the form into the state, with its validation, and
// writing the state back.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include "WindowFixture.h"

namespace {
// Previous member values; a read that stops early leaves later ones so.
constexpr int32_t kOldDown = -7;
constexpr uint32_t kOldInterval = 7777;
constexpr int32_t kOldUp = -9;

struct ExchangeCase {
    const char *name;
    int box;           // the box whose text the case sets
    const char *text;
    const char *message;  // nullptr: the read succeeds
    // Member values after the read.
    int32_t down;
    uint32_t interval;
    int32_t up;
};

void PrintTo(const ExchangeCase &c, std::ostream *out)
{
    *out << c.name;
}

const char kInteger[] = "请输入一个整数。";
const char kPositive[] = "请输入一个正整数。";
const char kRange[] = "请输入一个在 0 和 5000 之间的整数。";

// The other boxes hold 3, 200 and 64.
const ExchangeCase kCases[] = {
    {"TrailingLetters", IDC_DOWN_LENGTH, "12abc", nullptr, 12, 200, 64},
    {"Blank", IDC_DOWN_LENGTH, "   ", kInteger, kOldDown, kOldInterval, kOldUp},
    {"Empty", IDC_DOWN_LENGTH, "", kInteger, kOldDown, kOldInterval, kOldUp},
    {"Plus", IDC_DOWN_LENGTH, "+5", nullptr, 5, 200, 64},
    {"MinusOne", IDC_DOWN_LENGTH, "-1", nullptr, -1, 200, 64},
    {"Over2To32", IDC_DOWN_LENGTH, "4294967301", nullptr, 5, 200, 64},
    {"IntervalAtBound", IDC_INTERVAL, "5000", nullptr, 3, 5000, 64},
    {"IntervalOverBound", IDC_INTERVAL, "5001", kRange, 3, 5001, kOldUp},
    {"IntervalMinusOne", IDC_INTERVAL, "-1", kRange, 3, 4294967295u, kOldUp},
    {"IntervalNoNumber", IDC_INTERVAL, "ms", kPositive, 3, kOldInterval, kOldUp},
    {"UpLengthBlank", IDC_UP_LENGTH, "", kInteger, 3, 200, kOldUp},
    {"UpLengthTrailing", IDC_UP_LENGTH, " 8k", nullptr, 3, 200, 8},
};

class DataExchangeTest : public WindowFixture, public ::testing::WithParamInterface<ExchangeCase> {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        StartWindow();
        window->SetDlgItemText(IDC_DOWN_LENGTH, "3");
        window->SetDlgItemText(IDC_DOWN_DATA, "AB");
        window->SetDlgItemText(IDC_INTERVAL, "200");
        window->SetDlgItemText(IDC_UP_LENGTH, "64");
        window->SetDlgItemText(IDC_SAVE_FILE, "capture.txt");
        Control<QCheckBox>(IDC_RANDOM)->setChecked(true);
        window->m_nDownLength = kOldDown;
        window->m_strDownData = "old";
        window->m_nInterval = kOldInterval;
        window->m_nUpLength = kOldUp;
        window->m_strSaveFile = "old";
        window->m_bRandom = 0;
    }
};

TEST_P(DataExchangeTest, ReadsInOrderAndStopsAtTheFailingBox)
{
    const ExchangeCase &c = GetParam();
    window->SetDlgItemText(c.box, c.text);
    const bool ok = window->UpdateData(true);

    EXPECT_EQ(ok, c.message == nullptr);
    EXPECT_EQ(window->m_nDownLength, c.down);
    EXPECT_EQ(window->m_nInterval, c.interval);
    EXPECT_EQ(window->m_nUpLength, c.up);
    // Text and check members come after the number they follow.
    const bool readAll = c.message == nullptr;
    const bool readData = readAll || c.box != IDC_DOWN_LENGTH;
    EXPECT_EQ(window->m_strDownData, readData ? "AB" : "old");
    EXPECT_EQ(window->m_strSaveFile, readAll ? "capture.txt" : "old");
    EXPECT_EQ(window->m_bRandom, readAll ? 1 : 0);

    const std::vector<RecordedMessage> messages = recorder.messages();
    if (c.message == nullptr) {
        EXPECT_TRUE(messages.empty());
        return;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(messages[0].caption, "ZQ640DebugTool");
    EXPECT_EQ(messages[0].icon, MessageIcon::Warning);
    EXPECT_EQ(messages[0].owner, window.get());
    auto *box = Control<QLineEdit>(c.box);
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->selectedText(), box->text());
    EXPECT_EQ(box->cursorPosition(), box->text().size());
}

INSTANTIATE_TEST_SUITE_P(Cases, DataExchangeTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

using DataWriteTest = WindowFixture;

TEST_F(DataWriteTest, WritesTheStateIntoTheForm)
{
    StartWindow();
    window->m_nDownLength = -12;
    window->m_strDownData = "0102";
    window->m_nInterval = 4294967295u;
    window->m_nUpLength = 1026;
    window->m_strSaveFile = "/tmp/c.txt";
    window->m_bRandom = 1;
    window->m_bSaveToFile = 9;  // not a check state: written as unchecked
    EXPECT_TRUE(window->UpdateData(false));
    EXPECT_EQ(Text(IDC_DOWN_LENGTH), "-12");
    EXPECT_EQ(Text(IDC_DOWN_DATA), "0102");
    EXPECT_EQ(Text(IDC_INTERVAL), "4294967295");
    EXPECT_EQ(Text(IDC_UP_LENGTH), "1026");
    EXPECT_EQ(Text(IDC_SAVE_FILE), "/tmp/c.txt");
    EXPECT_TRUE(window->IsDlgButtonChecked(IDC_RANDOM));
    EXPECT_FALSE(window->IsDlgButtonChecked(IDC_SAVE_TO_FILE));
    EXPECT_EQ(window->m_bSaveToFile, 0);
    EXPECT_TRUE(recorder.messages().empty());
}
}  // namespace
