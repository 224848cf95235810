#include <algorithm>
#include <chrono>
#include <thread>

#include "CZQ640DebugToolDlg.h"
#include "CaptureFile.h"
#include "CaptureSink.h"
#include "ConnectionEnding.h"
#include "ControlIds.h"
#include "LinkTap.h"
#include "ReceivePath.h"
#include "ToolState.h"
#include "TransferTexts.h"
#include "TransferWorkers.h"

namespace {

constexpr int kFileNameSize = 260;

void ReportFileProblem(CZQ640DebugToolDlg *dlg, const char *text)
{
    dlg->ShowMessage(text, kToolCaption, MessageIcon::Error, true);
    dlg->m_bSaveToFile = 0;
    dlg->UpdateData(false);
}

// Reads the capture file name from its box. False when the name does not
// fit the buffer: a cut name would capture into some other file.
bool ReadFileName(CZQ640DebugToolDlg *dlg, char (&name)[kFileNameSize])
{
    const int copied = dlg->GetDlgItemText(IDC_SAVE_FILE, name, kFileNameSize);
    return dlg->GetWindowTextLength(IDC_SAVE_FILE) <= copied;
}

// Opens the capture file and writes the run header when saving is on.
// False when the run must end before reading.
bool StartCapture(CZQ640DebugToolDlg *dlg, CaptureFile &file)
{
    if (!dlg->m_bSaveToFile)
        return true;
    char name[kFileNameSize] = {};
    const bool complete = ReadFileName(dlg, name);
    if (name[0] == 0) {
        dlg->ShowMessage(kNoFileName, kToolCaption, MessageIcon::Error, true);
        return false;
    }
    if (!complete || !file.Open(name)) {
        ReportFileProblem(dlg, kFileOpenFailed);
        return true;
    }
    file.WriteHeader(LocalCaptureTime());
    return true;
}

// The window's own end of the receive path: the packet shown, and counted
// in the total, once the capture file has it.
class ViewSink : public PacketSink {
public:
    explicit ViewSink(CZQ640DebugToolDlg *dlg) : m_dlg(dlg) {}
    bool Take(const uint8_t *bytes, uint32_t length) override
    {
        m_dlg->AppendReceivePacket(bytes, length);
        g_nUpTotal.fetch_add(length);
        m_dlg->PostTotal(IDC_UP_TOTAL);
        return true;
    }

private:
    CZQ640DebugToolDlg *m_dlg;
};

// `fileProblemShown` tells whether a failed record write was reported.
void ReceivePackets(CZQ640DebugToolDlg *dlg, int endpoint, CaptureFile &file, bool &fileProblemShown)
{
    uint8_t received[1032];
    CaptureSink capture(file, [dlg] { return dlg->m_bSaveToFile != 0; });
    ViewSink view(dlg);
    ReceivePath path(g_link, kWindowReceivePolicy);
    path.AddSink(capture);
    path.AddSink(view);
    bool autoReceive;
    do {
        autoReceive = dlg->IsDlgButtonChecked(IDC_AUTO_UP);
        // The connection of this run was closed; going round again would
        // spin without pause should a new connection be open by then.
        const ZQ645_HANDLE channel = dlg->m_hReadChannel;
        if (channel == INVALID_CHANNEL)
            return;
        const uint32_t request = std::min<uint32_t>(static_cast<uint32_t>(dlg->m_nUpLength.load()), ZQ645_MAX_READ);
        const Received packet = path.Receive(channel, endpoint, received, request);
        if (packet.step == Received::ReadFailed) {
            if (ConnectionEnding(*dlg, channel, dlg->m_hReadChannel)) {
                // The close on its way ends the run at the loop test.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            dlg->ShowMessage(kUploadFailed, kTransferCaption, MessageIcon::Error, false);
            return;
        }
        if (packet.step == Received::SinkFailed) {
            ReportFileProblem(dlg, kFileWriteFailed);
            fileProblemShown = true;
        }
    } while (dlg->m_bOpened && dlg->m_bReading && autoReceive);
}

}  // namespace

unsigned UploadThread(void *param)
{
    auto *dlg = static_cast<CZQ640DebugToolDlg *>(param);
    const int endpoint = dlg->m_cbEndpoint.GetCurSel() + 1;
    dlg->m_btnUpload.EnableWindow(false);

    {
        CaptureFile file;
        bool fileProblemShown = false;
        if (dlg->m_bOpened && dlg->m_bReading && StartCapture(dlg, file)) {
            // A run receiving automatically keeps transfers in flight, so a real
            // device never waits for the host between reads; what they hold at
            // the run's end goes to the next reads.
            const ZQ645_HANDLE channel = dlg->m_hReadChannel;
            const bool queued = dlg->IsDlgButtonChecked(IDC_AUTO_UP) && ZQ645QueueReads(channel, endpoint, 1);
            ReceivePackets(dlg, endpoint, file, fileProblemShown);
            if (queued)
                ZQ645QueueReads(channel, endpoint, 0);
        }
        if (file.IsOpen()) {
            file.WriteTrailer();
            // A file on disk learns of a failed write from its writer, which
            // may have met it after the last record.
            if (!file.Close() && !fileProblemShown)
                ReportFileProblem(dlg, kFileWriteFailed);
        }
    }

    dlg->m_bReading = 0;
    dlg->m_btnUpload.EnableWindow(true);
    dlg->m_nLiveWorkers.fetch_sub(1);
    return 0;
}
