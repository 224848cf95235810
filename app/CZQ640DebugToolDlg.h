// The tool's one window: its state, its controls and its commands.
// Member functions live with their subsystem: app/ (form, form access,
// start-up), app/device/ (connection), app/transfer/ (transfer commands).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "ControlIds.h"
#include "ControlWrappers.h"
#include "DeviceFollow.h"
#include "DialogSeam.h"
#include "zq645.h"

class QMenu;
class QWidget;
class ReceiveView;

class CZQ640DebugToolDlg : public QDialog {
    Q_OBJECT

public:
    explicit CZQ640DebugToolDlg(QWidget *parent = nullptr);
    // Stops running workers first (aborts their transfers, waits while
    // serving their form accesses), so none reaches a destroyed window.
    ~CZQ640DebugToolDlg() override;

    // --- Tool state. Shared with the workers, hence atomic. ---
    QIcon m_hIcon;
    std::atomic<int32_t> m_nDownLength{0};
    QString m_strDownData;  // window's thread only
    std::atomic<uint32_t> m_nInterval{0};
    std::atomic<int32_t> m_nUpLength{0};
    QString m_strSaveFile;  // window's thread only
    std::atomic<int32_t> m_bOpened{0};
    std::atomic<int32_t> m_bClosing{0};
    std::atomic<int32_t> m_bReading{0};
    std::atomic<int32_t> m_bWriting{0};
    std::atomic<ZQ645_HANDLE> m_hWriteChannel{INVALID_CHANNEL};
    std::atomic<ZQ645_HANDLE> m_hReadChannel{INVALID_CHANNEL};
    CButton m_btnDownload;
    CButton m_btnUpload;
    std::atomic<int32_t> m_bRandom{0};
    std::atomic<int32_t> m_bSaveToFile{0};
    CComboBox m_cbEndpoint;
    // Worker threads that may still touch the window; the last thing a
    // worker does is lower this.
    std::atomic<int32_t> m_nLiveWorkers{0};

    // --- Form access: the only way anything reaches the controls. Each
    // operation runs on the window's thread; a caller on another thread
    // waits until it is done. Texts are UTF-8. ---
    void SetDlgItemText(int id, const char *text);
    // Copies at most size-1 bytes and a terminating zero; returns the bytes copied.
    int GetDlgItemText(int id, char *buffer, int size);
    int GetWindowTextLength(int id);
    bool IsDlgButtonChecked(int id);
    void SetDlgItemInt(int id, uint32_t value);
    void EnableDlgItem(int id, bool enable);
    int ComboAddString(int id, const char *text);
    void ComboSetCurSel(int id, int index);
    int ComboGetCurSel(int id);
    // Appends at the end of the receive box, caret moved to the end.
    void AppendReceiveText(const char *text, size_t length);
    // The same with the packet's hex dump line, from the packet's bytes.
    void AppendReceivePacket(const uint8_t *bytes, size_t length);
    // Writes that never wait: the control shows the value within a frame,
    // and reads meanwhile get it. The total label (1021 or 1022) shows
    // "Down: %lld" or "Up: %lld" with its total as it is then.
    void PostTotal(int id);
    // Box 1005 shows the number, unless the window writes the box later.
    void PostDlgItemInt(int id, uint32_t value);
    // Clicks a button; returns after its command has run.
    void ClickDlgItem(int id);
    // Runs fn on the window's thread, waiting for it when called elsewhere:
    // for a test of the state and the action on it as one step.
    void RunOnWindowThread(const std::function<void()> &fn);
    // Message box owned by the window, or with no owner when owned is false.
    void ShowMessage(const char *text, const char *caption, MessageIcon icon, bool owned);
    // true: form -> state with validation; false: state -> form. Returns
    // false when a read stopped at a box.
    bool UpdateData(bool saveAndValidate = true);

    // --- Start-up and framework events. ---
    bool OnInitDialog();
    void OnSysCommand(unsigned id);

    // --- Commands. ---
    void OnOpenDevice();
    void CloseConnection();
    void ScanDevices();  // start-up scan
    // After an open the system refused: asks whether to let the user open
    // the device at index from now on, and does it.
    void OfferDeviceAccess(int32_t index);
    void OnDownload();
    void OnUpload();
    void OnClearDown();
    void OnClearUp();
    void OnChooseFile();

    // --- Reopening a device that comes back (app/device/DeviceFollowing.cpp). ---
    // The checkable context-menu entry, kept across restarts.
    void AddFollowEntry(QMenu &menu);
    bool IsFollowingDevices() const { return m_bFollowDevice; }
    // After a successful open (window's thread).
    void FollowOpenedDevice();
    // Before a removal's close, on the window's thread.
    void FollowRemoval();
    // On an arrival, on the window's thread.
    void FollowArrival();

protected:
    void DoDataExchange(bool saveAndValidate, bool &ok);
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void accept() override;

private:
    void BuildForm();
    void ConnectCommands();
    QWidget *Control(int id) const;

    std::map<int, QWidget *> m_controls;
    ReceiveView *m_pReceiveView = nullptr;

    void showEvent(QShowEvent *event) override;
    void SetControlText(int id, const QString &text);
    QString ControlText(int id) const;
    // Controls the workers write without waiting (the total labels and the
    // download length box): the latest value waits here, and at most one
    // refresh is posted.
    enum class PendingKind { Text, Total, Number };
    struct PendingText {
        std::mutex lock;
        QString text;  // PendingKind::Text; under the lock
        std::atomic<PendingKind> kind{PendingKind::Text};
        std::atomic<uint32_t> number{0};
        std::atomic<bool> posted{false};
    };
    PendingText *PendingTotal(int id);
    void PostTotalText(int id, const QString &text);
    void PostRefresh(int id, PendingText &pending);
    // Queued by name from the workers: Qt then makes and frees the call on
    // its own, where no functor of ours crosses threads.
    Q_INVOKABLE void ScheduleApplyPosted(int id);
    // Shows what waits for the control now (window's thread).
    void ApplyPosted(int id);
    // A write by the window replaces a number still to be shown.
    void DropPostedNumber(int id);
    // What a read of the control gets: for those above, the value set
    // last, shown or not yet.
    QString LatestControlText(int id);
    // The download data box's text as UTF-8, kept current on the window's
    // thread, so a worker reads it without waiting.
    void KeepDownDataText(const QString &text);
    int CopyDownDataText(char *buffer, int size);

    bool m_bInitDone = false;
    QMenu *m_pSysMenu = nullptr;
    // Read by the plug/unplug routine's thread; m_follow is the window's thread's.
    std::atomic<bool> m_bFollowDevice{false};
    DeviceFollow m_follow;
    void ReopenFollowedDevice(int triesLeft);
    PendingText m_downTotalText;
    PendingText m_upTotalText;
    PendingText m_downLengthText;
    std::mutex m_downDataLock;
    std::string m_downDataText;  // under m_downDataLock
    // Check states by CheckBoxSlot, readable from any thread; written on
    // the window's thread whenever a box changes.
    std::array<std::atomic<int32_t>, kCheckBoxCount> m_checkStates{};
};
