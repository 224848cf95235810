// Faults the fault storm found in how workers start and end, pinned down
// one by one. The window's thread serves a worker's form accesses only when
// a test lets it, which makes the orders below repeatable.
#include <QCheckBox>

#include <chrono>
#include <thread>

#include "ReliabilitySupport.h"
#include "WindowFixture.h"

namespace {

// Waits without serving the window's thread.
bool WaitUnserved(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class WorkerFaults : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        PlugBeforeStart(0);
        StartWindow();
        ClickOpen(0);
        ASSERT_EQ(window->m_bOpened, 1);
        window->SetDlgItemText(IDC_DOWN_DATA, "0102");
        window->SetDlgItemText(IDC_DOWN_LENGTH, "2");
        zq645_sim_sink(0, 1, 1);
    }
    void TearDown() override
    {
        SetChecked(IDC_AUTO_DOWN, false);
        SetChecked(IDC_AUTO_UP, false);
        if (window && window->m_bOpened)
            window->ClickDlgItem(IDC_OPEN);
        WaitUntil([this] { return window->m_nLiveWorkers == 0; });
        WindowFixture::TearDown();
    }
    void SetChecked(int id, bool on) { Control<QCheckBox>(id)->setChecked(on); }
};

// A worker disables its start button only once the window's thread serves
// it; a second click before that must not start a second worker.
TEST_F(WorkerFaults, StartClickedTwiceStartsOneWorker)
{
    SetChecked(IDC_AUTO_DOWN, true);
    SetChecked(IDC_AUTO_UP, true);
    for (int button : {IDC_DOWNLOAD, IDC_UPLOAD}) {
        SCOPED_TRACE(button);
        const int before = window->m_nLiveWorkers;
        window->ClickDlgItem(button);
        window->ClickDlgItem(button);
        EXPECT_EQ(window->m_nLiveWorkers, before + 1);
    }
}

// Close and reopen while a worker of the old connection waits for the
// window: the worker finds no channel at its next pass, and must end rather
// than go round without one for as long as auto stays ticked (the upload
// worker without any pause).
TEST_F(WorkerFaults, RunOfAClosedConnectionEndsAfterAQuickReopen)
{
    // The upload worker waits for the window when it reports that the
    // packet could not be saved.
    SetChecked(IDC_AUTO_UP, true);
    SetChecked(IDC_SAVE_TO_FILE, true);
    window->SetDlgItemText(IDC_SAVE_FILE, "/dev/full");
    window->ClickDlgItem(IDC_UPLOAD);
    ASSERT_TRUE(WaitUntil([] { return zq645_sim_blocked_reads(0) == 1; }));
    const uint8_t packet[] = {1, 2, 3};
    zq645_sim_inject(0, 1, packet, sizeof packet);
    ASSERT_TRUE(WaitUnserved([] { return zq645_sim_bytes_read() == sizeof packet; }));
    window->ClickDlgItem(IDC_OPEN);
    window->ClickDlgItem(IDC_OPEN);
    ASSERT_EQ(window->m_bOpened, 1);
    EXPECT_TRUE(WaitUntil([this] { return window->m_bReading == 0 && window->m_nLiveWorkers == 0; }))
        << "upload worker went on without a channel";

    // The download worker: closed and reopened while it waits for the
    // window after a write, or pauses after it.
    SetChecked(IDC_AUTO_DOWN, true);
    window->SetDlgItemText(IDC_INTERVAL, "2000");
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([] { return zq645_sim_bytes_written() > 0; }));
    window->ClickDlgItem(IDC_OPEN);
    window->ClickDlgItem(IDC_OPEN);
    ASSERT_EQ(window->m_bOpened, 1);
    EXPECT_TRUE(WaitUntil([this] { return window->m_bWriting == 0 && window->m_nLiveWorkers == 0; }))
        << "download worker went on without a channel";
}

}  // namespace
