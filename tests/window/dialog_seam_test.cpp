// The real message boxes, shown offscreen and dismissed by a timer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "DialogSeam.h"
#include "WindowFixture.h"

namespace {

struct ShownBox {
    bool seen = false;  // up while messageBox had not returned
    Qt::WindowModality modality = Qt::NonModal;
    bool activeModal = false;  // the box is what the application waits for
    bool closedByFailSafe = false;
    QString buttonText;
};

QList<QMessageBox *> VisibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            boxes << box;
    return boxes;
}

// Shows a real box through the seam and notes how it was shown before
// pressing its Ok button; a fail-safe closes any box left up.
ShownBox ShowAndDismiss(QWidget *owner)
{
    setDialogSeam(nullptr);
    ShownBox shown;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<QMessageBox *> boxes = VisibleBoxes();
        if (boxes.isEmpty())
            return;
        poll.stop();
        QMessageBox *box = boxes.first();
        shown.seen = true;
        shown.modality = box->windowModality();
        shown.activeModal = QApplication::activeModalWidget() == box;
        shown.buttonText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [&] {
        for (QMessageBox *box : VisibleBoxes()) {
            shown.closedByFailSafe = true;
            box->done(QMessageBox::Ok);
        }
    });
    poll.start();
    failSafe.start(20000);
    dialogSeam().messageBox(owner, QStringLiteral("text"), QStringLiteral("caption"), MessageIcon::Error);
    return shown;
}

TEST(DialogSeamTest, ABoxWithoutOwnerLeavesTheWindowsUsableAndWaitsForItsDismissal)
{
    QWidget window;
    window.show();
    const ShownBox shown = ShowAndDismiss(nullptr);
    ASSERT_TRUE(shown.seen);
    EXPECT_EQ(shown.modality, Qt::NonModal);
    EXPECT_FALSE(shown.activeModal);
    EXPECT_FALSE(shown.closedByFailSafe);
    EXPECT_TRUE(VisibleBoxes().isEmpty());
}

TEST(DialogSeamTest, ABoxOwnedByTheWindowIsModal)
{
    QWidget window;
    window.show();
    const ShownBox shown = ShowAndDismiss(&window);
    ASSERT_TRUE(shown.seen);
    EXPECT_NE(shown.modality, Qt::NonModal);
    EXPECT_TRUE(shown.activeModal);
    EXPECT_EQ(shown.buttonText, QStringLiteral("确定")) << "Qt's own texts in Chinese, whatever the locale";
    EXPECT_FALSE(shown.closedByFailSafe);
    EXPECT_TRUE(VisibleBoxes().isEmpty());
}

TEST(DialogSeamTest, TheSaveFileDialogTakesAnExistingFileWithoutAskingAndSpeaksChinese)
{
    setDialogSeam(nullptr);
    bool seen = false;
    bool confirmsOverwrite = true;
    QString title;
    QStringList buttons;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            poll.stop();
            seen = true;
            confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            title = dialog->windowTitle();
            for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                buttons << button->text();
            dialog->reject();
            return;
        }
    });
    QTimer failSafe;  // a dialog never found still ends
    failSafe.setSingleShot(true);
    QObject::connect(&failSafe, &QTimer::timeout, [] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(widget))
                dialog->reject();
    });
    poll.start();
    failSafe.start(20000);
    QWidget window;
    window.show();
    EXPECT_TRUE(dialogSeam().saveFileName(&window, QStringLiteral("*.log"), QStringLiteral("log")).isEmpty());
    ASSERT_TRUE(seen);
    EXPECT_FALSE(confirmsOverwrite);
    EXPECT_EQ(title, QStringLiteral("另存为"));
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(u'|').toStdString();
}

}  // namespace
