#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "CZQ640DebugToolDlg.h"
#include "ConnectionEnding.h"
#include "ControlIds.h"
#include "FormLimits.h"
#include "LinkTap.h"
#include "SendPath.h"
#include "PayloadText.h"
#include "ToolState.h"
#include "TransferTexts.h"
#include "TransferWorkers.h"

namespace {

// Number of bytes to send this pass. Held within what was actually read:
// the box may hold more than the buffer, and a form read during the run may
// have stored any length setting.
int PassCount(CZQ640DebugToolDlg *dlg, int charactersRead, int textLength)
{
    int count = dlg->m_nDownLength;
    if (textLength / 2 <= count) {
        count = textLength / 2;
        dlg->m_nDownLength = count;
    }
    return std::clamp(count, 0, charactersRead / 2);
}

// The bytes of the last pass and the characters they came from: a run
// mostly sends the same text again, and converting it costs more than the
// write itself.
struct SentBytes {
    char text[DOWN_TEXT_SIZE];
    char bytes[DOWN_TEXT_SIZE];
    int count = -1;  // bytes converts the first 2*count characters of text
};

void SendPass(CZQ640DebugToolDlg *dlg, int endpoint, SentBytes &sent)
{
    const bool random = dlg->m_bRandom;
    if (random) {
        char randomText[RANDOM_TEXT_SIZE];
        const int n = MakeRandomPacket(randomText);
        dlg->SetDlgItemText(IDC_DOWN_DATA, randomText);
        dlg->PostDlgItemInt(IDC_DOWN_LENGTH, static_cast<uint32_t>(n));
        dlg->m_nDownLength = n;
    }

    char text[DOWN_TEXT_SIZE];
    const int charactersRead = dlg->GetDlgItemText(IDC_DOWN_DATA, text, sizeof text);
    // A read that stopped short of the buffer's last character (a cut backs
    // off at most 3 bytes) holds the whole text, so only a full buffer needs
    // the length.
    const int textLength = charactersRead < DOWN_TEXT_SIZE - 4 ? charactersRead
                                                               : dlg->GetWindowTextLength(IDC_DOWN_DATA);
    const int count = PassCount(dlg, charactersRead, textLength);
    const size_t characters = 2 * static_cast<size_t>(count);
    if (count != sent.count || std::memcmp(text, sent.text, characters) != 0) {
        std::memcpy(sent.text, text, characters);
        std::memcpy(sent.bytes, text, characters);
        HexToBytes(sent.bytes, static_cast<int>(characters));
        sent.count = count;
    }

    uint32_t length = static_cast<uint32_t>(count);
    const ZQ645_HANDLE channel = dlg->m_hWriteChannel;
    if (SendPacket(g_link, channel, endpoint, sent.bytes, &length, random).ok) {
        dlg->PostDlgItemInt(IDC_DOWN_LENGTH, length);
        g_nDownTotal.fetch_add(length);
        dlg->PostTotal(IDC_DOWN_TOTAL);
    } else if (!ConnectionEnding(*dlg, channel, dlg->m_hWriteChannel)) {
        dlg->ShowMessage(kDownloadFailed, kTransferCaption, MessageIcon::Error, false);
    }
}

}  // namespace

unsigned DownloadThread(void *param)
{
    auto *dlg = static_cast<CZQ640DebugToolDlg *>(param);
    SeedRandom(static_cast<uint32_t>(std::time(nullptr)));
    dlg->m_btnDownload.EnableWindow(false);
    const int endpoint = dlg->m_cbEndpoint.GetCurSel() + 1;

    SentBytes sent;
    bool autoDownload;
    bool hadChannel;
    do {
        autoDownload = dlg->IsDlgButtonChecked(IDC_AUTO_DOWN);
        // No channel means the connection of this run was closed. Should a
        // new one be open by the loop test, the run must still end: nothing
        // reopens the channel while the button is disabled.
        hadChannel = dlg->m_hWriteChannel != INVALID_CHANNEL;
        if (hadChannel)
            SendPass(dlg, endpoint, sent);
        // A failed interval check on a form read still stores the value.
        const uint32_t pause = std::min<uint32_t>(dlg->m_nInterval, MAX_DOWN_INTERVAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    } while (hadChannel && dlg->m_bOpened && dlg->m_bWriting && autoDownload);

    dlg->m_bWriting = 0;
    dlg->m_btnDownload.EnableWindow(true);
    dlg->m_nLiveWorkers.fetch_sub(1);
    return 0;
}
