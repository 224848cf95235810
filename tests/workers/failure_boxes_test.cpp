// The workers' failure boxes as the tool shows them (no owner, not modal),
// shown offscreen and dismissed by the test: each holds only its own worker,
// and none holds the end of the window.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

#include "TransferFixture.h"
#include "TransferTexts.h"

namespace {

class FailureBoxes : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        setDialogSeam(nullptr);
        // Before the mend a box could hold the window's thread in a loop of
        // its own: this timer lets such a test fail instead of hang.
        m_failSafe.setSingleShot(true);
        QObject::connect(&m_failSafe, &QTimer::timeout, [this] {
            m_bFailSafeFired = !VisibleBoxes().isEmpty();
            DismissAll();
        });
        m_failSafe.start(3000);
    }

    void TearDown() override
    {
        m_failSafe.stop();
        WaitUntil([this] {
            DismissAll();
            return window->m_nLiveWorkers == 0;
        });
        TransferFixture::TearDown();
    }

    static QList<QMessageBox *> VisibleBoxes()
    {
        QList<QMessageBox *> boxes;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                boxes << box;
        return boxes;
    }

    static QMessageBox *Box(const char *text)
    {
        for (QMessageBox *box : VisibleBoxes())
            if (box->text() == QString::fromUtf8(text))
                return box;
        return nullptr;
    }

    static void DismissAll()
    {
        for (QMessageBox *box : VisibleBoxes())
            box->button(QMessageBox::Ok)->click();
    }

    void StartFailingUpload()
    {
        zq645_sim_fail_next_read(0);
        window->ClickDlgItem(IDC_UPLOAD);
    }

    void StartFailingDownload()
    {
        SetText(IDC_DOWN_DATA, "01");
        SetText(IDC_DOWN_LENGTH, "1");
        zq645_sim_fail_next_write(0);
        window->ClickDlgItem(IDC_DOWNLOAD);
    }

    bool Enabled(int id) { return Control(id)->isEnabled(); }

    QTimer m_failSafe;
    bool m_bFailSafeFired = false;
};

TEST_F(FailureBoxes, EachReleasesItsOwnWorkerInEitherOrder)
{
    const struct {
        const char *first;  // the box dismissed first
        int firstButton;
        const char *second;
        int secondButton;
    } orders[] = {{kUploadFailed, IDC_UPLOAD, kDownloadFailed, IDC_DOWNLOAD},
                  {kDownloadFailed, IDC_DOWNLOAD, kUploadFailed, IDC_UPLOAD}};
    for (const auto &order : orders) {
        SCOPED_TRACE(order.first);
        m_failSafe.start(3000);
        // The upload's box comes up first, the download's over it.
        StartFailingUpload();
        ASSERT_TRUE(WaitUntil([] { return Box(kUploadFailed) != nullptr; }, 2000));
        StartFailingDownload();
        ASSERT_TRUE(WaitUntil([] { return Box(kDownloadFailed) != nullptr; }, 2000));
        EXPECT_FALSE(Enabled(IDC_UPLOAD));
        EXPECT_FALSE(Enabled(IDC_DOWNLOAD));

        Box(order.first)->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(WaitUntil([&] { return Enabled(order.firstButton); }, 2000))
            << "the worker of the dismissed box still waits";
        EXPECT_NE(Box(order.second), nullptr);
        EXPECT_FALSE(Enabled(order.secondButton));

        Box(order.second)->button(QMessageBox::Ok)->click();
        EXPECT_TRUE(WaitUntil([&] { return Enabled(order.secondButton) && window->m_nLiveWorkers == 0; }, 2000));
        EXPECT_FALSE(m_bFailSafeFired);
    }
}

TEST_F(FailureBoxes, EndingTheWindowDoesNotWaitForABox)
{
    bool ended = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (Box(kDownloadFailed) && !ended) {
            ended = true;
            window->reject();  // what Escape and the close box do
        }
    });
    QTimer::singleShot(0, [this, &poll] {
        StartFailingDownload();
        poll.start();
    });
    window->exec();
    EXPECT_TRUE(ended);
    EXPECT_NE(Box(kDownloadFailed), nullptr) << "the window's end waited until the box was dismissed";
    EXPECT_FALSE(m_bFailSafeFired);
}

}  // namespace
