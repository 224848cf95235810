// The real message boxes, shown offscreen and dismissed by a timer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>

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

// Shows the real save-file dialog through the seam as the choose-file button
// does, and hands it to `inspect` once `ready` holds for it; then cancels it.
// False when no such dialog came up.
bool InspectSaveFileDialog(const std::function<bool(QFileDialog *)> &ready,
                           const std::function<void(QFileDialog *)> &inspect)
{
    setDialogSeam(nullptr);
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible() || !ready(dialog))
                continue;
            poll.stop();
            seen = true;
            inspect(dialog);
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
    return seen;
}

TEST(DialogSeamTest, TheSaveFileDialogTakesAnExistingFileWithoutAskingAndSpeaksChinese)
{
    bool confirmsOverwrite = true;
    QString title;
    QStringList buttons;
    ASSERT_TRUE(InspectSaveFileDialog([](QFileDialog *) { return true; },
                                      [&](QFileDialog *dialog) {
                                          confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
                                          title = dialog->windowTitle();
                                          for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                                              buttons << button->text();
                                      }));
    EXPECT_FALSE(confirmsOverwrite);
    EXPECT_EQ(title, QStringLiteral("另存为"));
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(u'|').toStdString();
}

// The enabled names the dialog lists in its folder, once it has read them.
QStringList ListedNames(QFileDialog *dialog)
{
    QStringList names;
    auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
    if (!list || !list->model())
        return names;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row) {
        const QModelIndex item = list->model()->index(row, 0, root);
        if (item.flags() & Qt::ItemIsEnabled)
            names << item.data().toString();
    }
    names.sort();
    return names;
}

// The one filter entry reads "*.log" but lists every file.
TEST(DialogSeamTest, TheSaveFileDialogListsEveryFileAndKeepsTheDefaultExtension)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char *name : {"capture.log", "notes.txt", "plain"})
        ASSERT_TRUE(QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly));
    QStringList listed;
    QString filterShown;
    QString suffix;
    const bool seen = InspectSaveFileDialog(
        [&](QFileDialog *dialog) {
            // A dialog opens where the last one was left, and reading the
            // folder takes a moment; the .log file is listed in any case.
            if (QDir(dialog->directory()) != QDir(folder.path()))
                dialog->setDirectory(folder.path());
            return ListedNames(dialog).contains(QStringLiteral("capture.log"));
        },
        [&](QFileDialog *dialog) {
            QTest::qWait(100);  // the rest of the folder, if it is listed at all
            listed = ListedNames(dialog);
            if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
                filterShown = types->currentText();
            suffix = dialog->defaultSuffix();
        });
    ASSERT_TRUE(seen);
    EXPECT_EQ(listed, QStringList({"capture.log", "notes.txt", "plain"}));
    EXPECT_EQ(filterShown, "*.log");
    EXPECT_EQ(suffix, "log");
}

}  // namespace
