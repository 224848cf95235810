// The control-transfer window: one request on endpoint 0 of the open device,
// its setup fields with their meaning, data out or a length in, sent once or
// repeated at an interval; the reply as hex lines with its outcome and time,
// and the last requests (kept across runs) to send again with a double-click.
// Non-modal, one per main window; closing hides it. The request runs on a
// thread of its own, so the window never waits for the device.
#pragma once

#include <QWidget>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "TracedTransfer.h"

class CZQ640DebugToolDlg;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;

class ControlWindow : public QWidget {
    Q_OBJECT

public:
    explicit ControlWindow(CZQ640DebugToolDlg &dialog);
    ~ControlWindow() override;

    // Sends the request the fields describe; false (with the reason in the
    // status line) when they describe none or a request is under way.
    bool send();
    // Whether a request is under way.
    bool busy() const { return m_busy.load(); }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    struct Request {
        ControlSetup setup;
        std::vector<uint8_t> out;  // OUT data
        uint32_t inLength = 0;
    };
    bool readRequest(Request &request, QString &error) const;
    void showMeaning();
    // Shows what the request's thread left in m_done.
    void finished();
    void remember(const QString &entry);
    void fillFrom(QListWidgetItem *item);
    void setRepeating(bool on);

    CZQ640DebugToolDlg &m_dialog;
    QComboBox *m_direction = nullptr;
    QComboBox *m_type = nullptr;
    QComboBox *m_recipient = nullptr;
    QLineEdit *m_request = nullptr;
    QLineEdit *m_value = nullptr;
    QLineEdit *m_index = nullptr;
    QLineEdit *m_data = nullptr;
    QSpinBox *m_length = nullptr;
    QLabel *m_meaning = nullptr;
    QCheckBox *m_repeat = nullptr;
    QSpinBox *m_interval = nullptr;
    QPushButton *m_send = nullptr;
    QPlainTextEdit *m_reply = nullptr;
    QLabel *m_outcome = nullptr;
    QListWidget *m_history = nullptr;
    QTimer *m_repeatTimer = nullptr;
    std::atomic<bool> m_busy{false};
    // What the request's thread hands to the window; a lock of our own, so
    // the hand-over does not rest on the event queue alone.
    struct Done {
        TracedResult result;
        std::vector<uint8_t> reply;
        double milliseconds = 0;
    };
    std::mutex m_doneLock;
    Done m_done;
    std::thread m_worker;
};

// Adds the window's entry (with its shortcut, Ctrl+T) to the context menu
// and the shortcut to the window itself.
void AddControlWindowEntry(CZQ640DebugToolDlg &dialog, QMenu &menu);
// Shows the window of `dialog`, made on first use, and brings it to the front.
ControlWindow &OpenControlWindow(CZQ640DebugToolDlg &dialog);
