// Destroying the window while workers run: it stops them first, so none
// outlives it.
#include <QCheckBox>

#include "WindowFixture.h"

namespace {
using WindowEndTest = WindowFixture;

TEST_F(WindowEndTest, StopsRunningWorkersBeforeItGoes)
{
    PlugBeforeStart(0);
    StartWindow();
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    // Upload without end, download blocked in a write that never completes.
    zq645_sim_source(0, 1, 64);
    zq645_sim_hold_writes(0, 1);
    Control<QCheckBox>(IDC_AUTO_UP)->setChecked(true);
    Control<QCheckBox>(IDC_AUTO_DOWN)->setChecked(true);
    window->SetDlgItemText(IDC_DOWN_LENGTH, "2");
    window->SetDlgItemText(IDC_DOWN_DATA, "0102");
    window->ClickDlgItem(IDC_UPLOAD);
    window->ClickDlgItem(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitUntil([this] {
        return window->m_nLiveWorkers == 2 && zq645_sim_count(ZQ645_SIM_READ) > 10 &&
               zq645_sim_count(ZQ645_SIM_WRITE) >= 1;
    }));
    ASSERT_TRUE(recorder.messages().empty());

    window.reset();
    const uint64_t reads = zq645_sim_count(ZQ645_SIM_READ);
    const uint64_t writes = zq645_sim_count(ZQ645_SIM_WRITE);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_ABORT_READ), 1u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_ABORT_WRITE), 1u);
    // Nothing is left to transfer once the window is gone.
    QThread::msleep(100);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), reads);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), writes);
}
}  // namespace
