// Device connection: start-up scan, the Open/Close button, the close
// sequence and the plug/unplug notices.
#include "DeviceConnection.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "CZQ640DebugToolDlg.h"
#include "OpenFailureText.h"
#include "ServeEvents.h"
#include "ToolState.h"
#include "zq645.h"

namespace {
const char kFoundAtStart[] = "检测到有ZQ640/ZQ645设备已插入.";
const char kArrived[] = " 检测到有ZQ640/ZQ645设备已插入.";
const char kRemoved[] = " 检测到有ZQ640/ZQ645设备已拔出.";
const char kDeviceIds[] = " 厂商ID:%04X,设备ID:%04X";
const char kCloseCaption[] = "关闭%d#设备";
const char kOpenCaption[] = "打开设备";
const char kOpenFailed[] = "打开%d#设备失败!";
const char kOpenFailedCaption[] = "VOZIROZO";

// Notify calls under way; the window waits for them to leave before it goes.
std::atomic<int> g_nNotifyCalls{0};

void ShowDeviceIds(CZQ640DebugToolDlg &dialog, unsigned vendor, unsigned product)
{
    char text[50] = {};
    std::snprintf(text, sizeof text, kDeviceIds, vendor, product);
    dialog.SetDlgItemText(IDC_DEVICE_INFO, text);
}
}  // namespace

void CZQ640DebugToolDlg::ScanDevices()
{
    for (int32_t index = 0; index < ZQ645_MAX_DEVICES; ++index) {
        char number[3] = {};
        std::snprintf(number, sizeof number, "%d", index);
        ComboAddString(IDC_DEVICE_INDEX, number);
        if (DeviceSession::Probe(index) == ZQ645_OPEN_OK)
            SetDlgItemText(IDC_DEVICE_STATUS, kFoundAtStart);
    }
    ComboSetCurSel(IDC_DEVICE_INDEX, 0);
    DeviceSession::Watch(DeviceNotify);
    g_hDevice = INVALID_CHANNEL;
    g_nDownTotal = 0;
    g_nUpTotal = 0;
}

void CZQ640DebugToolDlg::OnOpenDevice()
{
    if (m_bOpened) {
        CloseConnection();
        ShowDeviceIds(*this, 0, 0);
        m_bOpened = 0;
        return;
    }
    const int32_t index = ComboGetCurSel(IDC_DEVICE_INDEX);
    if (!g_deviceSession.Open(index)) {
        const int32_t why = g_deviceSession.OpenError();
        const char *reason = OpenFailureText(why);
        m_bOpened = 0;
        char text[50] = {};
        std::snprintf(text, sizeof text, kOpenFailed, index);
        ShowMessage(text, kOpenFailedCaption, MessageIcon::Error, true);
        if (reason)
            SetDlgItemText(IDC_DEVICE_STATUS, reason);
        if (why == ZQ645_OPEN_NO_PERMISSION)
            OfferDeviceAccess(index);
        return;
    }
    // A new connection reports its own transfer failures, whatever the
    // close before it silenced.
    m_bClosing = 0;
    m_bOpened = 1;
    const uint32_t ids = ZQ645GetUsbID(index);
    ShowDeviceIds(*this, ids & 0xFFFFu, ids >> 16);
    char caption[50] = {};
    std::snprintf(caption, sizeof caption, kCloseCaption, index);
    SetDlgItemText(IDC_OPEN, caption);
    FollowOpenedDevice();
}

void CZQ640DebugToolDlg::CloseConnection()
{
    using namespace std::chrono_literals;
    m_bClosing = 1;
    if (!m_bOpened)
        return;
    const int32_t index = g_nDevIndex;
    if (m_bWriting)
        ZQ645AbortWrite(index);
    if (m_bReading)
        ZQ645AbortRead(index);
    std::this_thread::sleep_for(50ms);
    // The library keeps a channel's device until its last transfer returns
    // and never lets a stale handle reach another device, so closing here
    // cannot pull a channel from under a worker.
    for (std::atomic<ZQ645_HANDLE> *channel : {&m_hWriteChannel, &m_hReadChannel}) {
        const ZQ645_HANDLE handle = channel->exchange(INVALID_CHANNEL);
        if (handle != INVALID_CHANNEL)
            ZQ645CloseChannel(handle);
    }
    g_deviceSession.Close();
    m_bOpened = 0;
    std::this_thread::sleep_for(20ms);
    SetDlgItemText(IDC_OPEN, kOpenCaption);
}

void DeviceNotify(int32_t event)
{
    ++g_nNotifyCalls;
    CZQ640DebugToolDlg *dialog = g_hMainDlg.load();
    if (dialog && event == ZQ645_EVENT_ARRIVED) {
        dialog->SetDlgItemText(IDC_DEVICE_STATUS, kArrived);
        if (dialog->IsFollowingDevices())
            dialog->RunOnWindowThread([dialog] { dialog->FollowArrival(); });
    } else if (dialog && event == ZQ645_EVENT_REMOVED) {
        dialog->SetDlgItemText(IDC_DEVICE_STATUS, kRemoved);
        // Tested where the click runs: a close by the user in between would
        // turn the removal's click into an open.
        dialog->RunOnWindowThread([dialog] {
            if (g_hDevice != INVALID_CHANNEL) {
                dialog->FollowRemoval();
                dialog->ClickDlgItem(IDC_OPEN);
            }
        });
    }
    --g_nNotifyCalls;
}

void DetachMainDialog(CZQ640DebugToolDlg *dialog)
{
    CZQ640DebugToolDlg *expected = dialog;
    g_hMainDlg.compare_exchange_strong(expected, nullptr);
    // A call that found the window may be waiting for its thread: serve it.
    ServeEventsUntil([] { return g_nNotifyCalls <= 0; });
}
