// A user sends two bytes, then receives them into the box and the capture file.
#include <QPushButton>
#include <QLineEdit>
#include <QTest>

#include "CaptureCheck.h"
#include "TransferFixture.h"

namespace {

using UserStoryTest = TransferFixture;

TEST_F(UserStoryTest, SendTwoBytesThenReceiveAndSaveThem)
{
    QWidget *data = Control(IDC_DOWN_DATA);
    data->setFocus();
    QTest::keyClicks(data, "0102");
    auto *length = Control<QLineEdit>(IDC_DOWN_LENGTH);
    length->selectAll();
    QTest::keyClicks(length, "2");
    QTest::mouseClick(Control(IDC_DOWNLOAD), Qt::LeftButton);
    ASSERT_TRUE(DownloadEnded());
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_DOWN_TOTAL) == "Down: 2"; }));

    QTest::mouseClick(Control(IDC_SAVE_TO_FILE), Qt::LeftButton);
    recorder.answerSaveFile(QString::fromStdString(Path("story.log")));
    QTest::mouseClick(Control(IDC_CHOOSE_FILE), Qt::LeftButton);
    QTest::mouseClick(Control(IDC_UPLOAD), Qt::LeftButton);
    ASSERT_TRUE(UploadEnded());

    EXPECT_EQ(Text(IDC_UP_DATA), "01 02 \r\n");
    EXPECT_TRUE(WaitUntil([this] { return Text(IDC_UP_TOTAL) == "Up: 2"; }));
    const std::string file = ReadFile(Path("story.log"));
    EXPECT_NE(file.find("(0002 B):01 02 \r\n**"), std::string::npos) << file;
    const CaptureCheckResult check = CheckCaptureText(file);
    EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    EXPECT_EQ(check.records, 1u);
    EXPECT_EQ(recorder.messageCount(), 0u);
}

}  // namespace
