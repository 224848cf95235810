// The device check window, opened from the link window: runs the check of
// the core (descriptors and standard requests) on the open device on a
// thread of its own and lists each finding with its rule, clause and place;
// a double-click shows the bytes it is about; the results copy as text.
// Non-modal, one per main window; closing hides it.
#pragma once

#include <QWidget>

#include <atomic>
#include <mutex>
#include <thread>

#include "DeviceCheck.h"

class CZQ640DebugToolDlg;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CheckWindow : public QWidget {
    Q_OBJECT

public:
    explicit CheckWindow(CZQ640DebugToolDlg &dialog);
    ~CheckWindow() override;

    // Starts the check; false (with the reason in the status line) when no
    // device is open, transfers are running or a check is under way.
    bool run();
    bool busy() const { return m_busy.load(); }
    // The findings and the summary of the last check, as plain text.
    QString resultText() const;

private:
    // Shows what the check's thread left in m_done.
    void finished();
    void showBytes(QTreeWidgetItem *item);
    void copyResults();

    CZQ640DebugToolDlg &m_dialog;
    QPushButton *m_run = nullptr;
    QLabel *m_status = nullptr;
    QTreeWidget *m_findings = nullptr;
    QPlainTextEdit *m_bytes = nullptr;
    CheckReport m_report;
    std::atomic<bool> m_busy{false};
    std::mutex m_doneLock;  // guards m_done
    CheckReport m_done;
    double m_seconds = 0;
    std::thread m_worker;
};

// Shows the window of `dialog`, made on first use, brings it to the front
// and runs the check when none has run yet.
CheckWindow &OpenCheckWindow(CZQ640DebugToolDlg &dialog);
