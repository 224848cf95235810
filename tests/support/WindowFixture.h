// A window of the tool on the simulated bus, with every modal dialog
// recorded instead of shown. For any test that needs the window: link the
// target window_fixture and derive from WindowFixture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CZQ640DebugToolDlg.h"
#include "DialogSeam.h"
#include "QtChineseTexts.h"
#include "ServeUntil.h"
#include "ToolState.h"
#include "zq645.h"
#include "zq645_sim.h"

struct RecordedMessage {
    QWidget *owner = nullptr;
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
    bool question = false;  // a question box, answered from answerQuestion
};

struct RecordedDialog {
    QString title;
    QStringList texts;  // labels and buttons, in creation order
};

// Records message boxes and modal dialogs; answers save-file dialogs from a
// queue (empty answer: cancelled). Any thread may show a message.
class DialogRecorder : public DialogSeam {
public:
    void messageBox(QWidget *owner, const QString &text, const QString &caption,
                    MessageIcon icon) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back({owner, text, caption, icon});
    }

    bool question(QWidget *owner, const QString &text, const QString &caption) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.push_back({owner, text, caption, MessageIcon::None, true});
        return m_bQuestionAnswer;
    }

    QString saveFileName(QWidget *, const QString &filterText, const QString &defaultSuffix) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_fileFilters.push_back(filterText + QStringLiteral(" | ") + defaultSuffix);
        if (m_fileAnswers.empty())
            return QString();
        QString answer = m_fileAnswers.front();
        m_fileAnswers.pop_front();
        return answer;
    }

    int execModal(QDialog &dialog) override
    {
        RecordedDialog seen{dialog.windowTitle(), {}};
        for (QWidget *child : dialog.findChildren<QWidget *>()) {
            if (auto *label = qobject_cast<QLabel *>(child); label && !label->text().isEmpty())
                seen.texts << label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(child))
                seen.texts << button->text();
        }
        std::lock_guard<std::mutex> hold(m_lock);
        m_dialogs.push_back(seen);
        return m_nExecResult;
    }

    std::vector<RecordedMessage> messages() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_messages;
    }
    size_t messageCount() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_messages.size();
    }
    std::vector<RecordedDialog> dialogs() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_dialogs;
    }
    QStringList fileFilters() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_fileFilters;
    }
    void answerSaveFile(const QString &name)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_fileAnswers.push_back(name);
    }
    // The answer to every question from now on (No until set).
    void answerQuestion(bool yes)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bQuestionAnswer = yes;
    }
    void setExecResult(int result)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_nExecResult = result;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_messages.clear();
        m_dialogs.clear();
        m_fileFilters.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<RecordedMessage> m_messages;
    std::vector<RecordedDialog> m_dialogs;
    QStringList m_fileFilters;
    std::deque<QString> m_fileAnswers;
    int m_nExecResult = QDialog::Accepted;
    bool m_bQuestionAnswer = false;
};

// Serves the window's thread until done() holds; false after timeoutMs.
inline bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    return ServeUntil(done, std::chrono::milliseconds(timeoutMs));
}

// One application object for the whole test program, made before the first
// test and destroyed after the last, so that Qt and the font library tidy up.
class WindowTestApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QApplication::instance())
            return;
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        // As the tool does: Qt's own buttons and dialogs in Chinese.
        InstallQtChineseTexts(*m_application);
    }
    void TearDown() override { m_application.reset(); }

private:
    int m_argc = 1;
    char m_name[12] = "window_test";
    char *m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_application;
};

inline ::testing::Environment *const g_pWindowTestApplication =
    ::testing::AddGlobalTestEnvironment(new WindowTestApplication);

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq645_sim_reset();
        setDialogSeam(&recorder);
    }

    void TearDown() override
    {
        window.reset();
        setDialogSeam(nullptr);
        zq645_sim_reset();
    }

    // Plugs a device in before the window starts, and waits until its
    // arrival notice has gone by, so the window never sees it.
    static void PlugBeforeStart(int32_t index, uint16_t vendor = 0x1209, uint16_t product = 0x0001)
    {
        s_nNotices = 0;
        ZQ645SetDeviceNotify(0, nullptr, [](int32_t) { ++s_nNotices; });
        ASSERT_TRUE(zq645_sim_plug(index, vendor, product));
        ASSERT_TRUE(WaitUntil([] { return s_nNotices.load() >= 1; }));
    }

    // Creates the window and runs its start-up by showing it.
    CZQ640DebugToolDlg &StartWindow()
    {
        window = std::make_unique<CZQ640DebugToolDlg>();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return *window;
    }

    // Selects the index and clicks the Open/Close button.
    void ClickOpen(int index)
    {
        window->ComboSetCurSel(IDC_DEVICE_INDEX, index);
        window->ClickDlgItem(IDC_OPEN);
    }

    // A control's text through the form access.
    QString Text(int id)
    {
        char buffer[4096] = {};
        window->GetDlgItemText(id, buffer, sizeof buffer);
        return QString::fromUtf8(buffer);
    }

    template <class Widget = QWidget>
    Widget *Control(int id)
    {
        for (QWidget *child : window->findChildren<QWidget *>())
            if (child->property("controlId").toInt() == id)
                return qobject_cast<Widget *>(child);
        return nullptr;
    }

    DialogRecorder recorder;
    std::unique_ptr<CZQ640DebugToolDlg> window;
    static inline std::atomic<int> s_nNotices{0};
};
