// The window reopens the device it lost to a removal once that same device
// is back, wherever it is listed then, and starts again the automatic runs
// the removal ended. Everything here runs on the window's thread.
#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTimer>

#include "CZQ640DebugToolDlg.h"
#include "DeviceFollow.h"
#include "DeviceSession.h"
#include "OpenFailureText.h"
#include "ToolState.h"

namespace {
const char kEntryText[] = "设备重新插入后自动打开(&R)";
const char kSettingKey[] = "window/reopenReturningDevice";
// A device that has just come back may still be refused for a moment (udev
// has not given access yet), and the workers the removal ended may still be
// on their way out: try again, for up to five seconds.
constexpr int kRetryMs = 50;
constexpr int kTries = 100;

QSettings Settings()
{
    return QSettings(QStringLiteral("ZQ640DebugTool"), QStringLiteral("ZQ640DebugTool"));
}
}  // namespace

void CZQ640DebugToolDlg::AddFollowEntry(QMenu &menu)
{
    QAction *entry = menu.addAction(QString::fromUtf8(kEntryText));
    entry->setObjectName(QStringLiteral("followDeviceEntry"));
    entry->setCheckable(true);
    m_bFollowDevice = Settings().value(QString::fromLatin1(kSettingKey), false).toBool();
    entry->setChecked(m_bFollowDevice);
    connect(entry, &QAction::toggled, this, [this](bool on) {
        Settings().setValue(QString::fromLatin1(kSettingKey), on);
        m_bFollowDevice = on;
        m_follow.Forget();
        if (on && m_bOpened)
            m_follow.OpenedAt(g_nDevIndex);
    });
}

void CZQ640DebugToolDlg::FollowOpenedDevice()
{
    if (m_bFollowDevice)
        m_follow.OpenedAt(g_nDevIndex);
}

void CZQ640DebugToolDlg::FollowRemoval()
{
    if (!m_bFollowDevice)
        return;
    m_follow.Lost({m_bWriting && IsDlgButtonChecked(IDC_AUTO_DOWN), m_bReading && IsDlgButtonChecked(IDC_AUTO_UP)});
}

void CZQ640DebugToolDlg::FollowArrival()
{
    ReopenFollowedDevice(kTries);
}

void CZQ640DebugToolDlg::ReopenFollowedDevice(int triesLeft)
{
    // The user has opened a device meanwhile, or turned following off.
    if (!m_bFollowDevice || m_bOpened || !m_follow.Waiting())
        return;
    const int32_t index = m_follow.ReturnedIndex();
    if (index < 0)
        return;  // not back: the next arrival looks again
    // The removal's runs must have ended before the reopen starts them again.
    const bool workersEnding = m_nLiveWorkers > 0;
    const int32_t openable = workersEnding ? ZQ645_OPEN_OK : DeviceSession::Probe(index);
    if (workersEnding || openable != ZQ645_OPEN_OK) {
        if (triesLeft > 1)
            QTimer::singleShot(kRetryMs, this, [this, triesLeft] { ReopenFollowedDevice(triesLeft - 1); });
        else
            SetDlgItemText(IDC_DEVICE_STATUS, NotReopenedText(index, OpenFailureText(openable)).c_str());
        return;
    }
    const FollowedRuns runs = m_follow.Runs();
    ComboSetCurSel(IDC_DEVICE_INDEX, index);
    ClickDlgItem(IDC_OPEN);
    if (!m_bOpened)
        return;  // its own message has said why
    FollowedRuns restarted;
    if (runs.autoDownload && IsDlgButtonChecked(IDC_AUTO_DOWN)) {
        ClickDlgItem(IDC_DOWNLOAD);
        restarted.autoDownload = m_bWriting;
    }
    if (runs.autoReceive && IsDlgButtonChecked(IDC_AUTO_UP)) {
        ClickDlgItem(IDC_UPLOAD);
        restarted.autoReceive = m_bReading;
    }
    SetDlgItemText(IDC_DEVICE_STATUS, ReopenedText(index, restarted).c_str());
}
