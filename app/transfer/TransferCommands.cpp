#include <chrono>
#include <thread>

#include "CZQ640DebugToolDlg.h"
#include "ControlIds.h"
#include "LinkTap.h"
#include "ToolState.h"
#include "TransferTexts.h"
#include "TransferWorkers.h"
#include "WorkerThread.h"

namespace {

constexpr int32_t kMaxStartLength = 4098;

// Opens a channel on the open device's path name unless one is open already.
bool EnsureChannel(std::atomic<ZQ645_HANDLE> &channel)
{
    if (channel != INVALID_CHANNEL)
        return true;
    channel = g_deviceSession.OpenChannel();
    return channel != INVALID_CHANNEL;
}

// What both start commands begin with: the form read, an open connection
// and the direction's channel. false when a message has said why not.
bool ReadyToStart(CZQ640DebugToolDlg &dlg, std::atomic<ZQ645_HANDLE> &channel)
{
    dlg.UpdateData(true);
    if (!dlg.m_bOpened) {
        dlg.ShowMessage(kNotOpened, kTransferCaption, MessageIcon::Error, true);
        return false;
    }
    if (!EnsureChannel(channel)) {
        dlg.ShowMessage(kChannelFailed, kTransferCaption, MessageIcon::Error, true);
        return false;
    }
    return true;
}

// Starts a worker whose running flag is already raised; the worker lowers
// m_nLiveWorkers when it ends, so it is raised here, before it can run.
bool StartWorker(CZQ640DebugToolDlg *dlg, WorkerProc proc)
{
    dlg->m_nLiveWorkers.fetch_add(1);
    if (BeginWorkerThread(proc, dlg))
        return true;
    dlg->m_nLiveWorkers.fetch_sub(1);
    return false;
}

}  // namespace

void CZQ640DebugToolDlg::OnDownload()
{
    // A worker of this direction runs: its button is disabled, or will be as
    // soon as the worker gets to it, and a second worker must not start.
    if (m_bWriting)
        return;
    if (!ReadyToStart(*this, m_hWriteChannel))
        return;
    if (!m_bRandom && (m_nDownLength < 1 || m_nDownLength > kMaxStartLength)) {
        ShowMessage(kBadDownLength, kTransferCaption, MessageIcon::None, true);
        return;
    }
    m_bWriting = 1;
    if (!StartWorker(this, DownloadThread)) {
        ShowMessage(kDownloadStartFailed, kTransferCaption, MessageIcon::Error, true);
        m_bWriting = 0;
    }
}

void CZQ640DebugToolDlg::OnUpload()
{
    if (m_bReading)  // as in OnDownload
        return;
    if (!ReadyToStart(*this, m_hReadChannel))
        return;
    if (m_nUpLength == 0 || m_nUpLength > kMaxStartLength) {
        ShowMessage(kBadUpLength, kTransferCaption, MessageIcon::None, true);
        return;
    }
    m_bReading = 1;
    if (!StartWorker(this, UploadThread)) {
        ShowMessage(kUploadStartFailed, kTransferCaption, MessageIcon::Error, true);
        m_bReading = 0;
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    UpdateData(false);
}

void CZQ640DebugToolDlg::OnClearDown()
{
    g_nDownTotal = 0;
    g_link.down.Clear();
    SetDlgItemText(IDC_DOWN_TOTAL, "Down: 0");
    m_strDownData.clear();
    UpdateData(false);
}

void CZQ640DebugToolDlg::OnClearUp()
{
    g_nUpTotal = 0;
    g_link.ClearUp();
    SetDlgItemText(IDC_UP_TOTAL, "Up: 0");
    SetDlgItemText(IDC_UP_DATA, "");
}

void CZQ640DebugToolDlg::OnChooseFile()
{
    const QString name = dialogSeam().saveFileName(this, QStringLiteral("*.log"), QStringLiteral("log"));
    SetDlgItemText(IDC_SAVE_FILE, name.toUtf8().constData());
}
