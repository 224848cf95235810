// The tool's one window: its state, its controls and its commands.
// Member functions live with their subsystem: app/ (form, form access,
// start-up), device/ (connection), transfer/ (transfer commands).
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

#include "ControlIds.h"
#include "ControlWrappers.h"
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
    // Total labels: a worker leaves its latest text here and posts at most
    // one update, so it never waits for the window to show a sum.
    struct PendingText {
        std::mutex lock;
        QString text;
        std::atomic<bool> posted{false};
    };
    PendingText *PendingTotal(int id);
    void PostTotalText(int id, const QString &text);
    // What a read of the control gets: for a total label, the text set
    // last, shown or not yet.
    QString LatestControlText(int id);

    bool m_bInitDone = false;
    QMenu *m_pSysMenu = nullptr;
    PendingText m_downTotalText;
    PendingText m_upTotalText;
    // Check states by control number, readable from any thread; written
    // on the window's thread whenever a box changes.
    std::array<std::atomic<int32_t>, IDC_UP_TOTAL - IDC_DEVICE_INDEX + 1> m_checkStates{};
};
