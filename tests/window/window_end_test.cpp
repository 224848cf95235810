// Destroying the window while workers run, or while a plug notice is inside
// its routine: it waits for each, so none outlives it.
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "DeviceConnection.h"
#include "WindowFixture.h"

namespace {
using WindowEndTest = WindowFixture;

// This process's threads that run code of ours: Qt's pool threads, which
// come and go on their own, left out.
std::set<QString> OwnThreads()
{
    std::set<QString> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(thread + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && !name.readAll().startsWith("Thread (pooled)"))
            threads.insert(thread);
    }
    return threads;
}

bool AnyLeft(const std::set<QString> &threads)
{
    const std::set<QString> now = OwnThreads();
    return std::any_of(threads.begin(), threads.end(), [&](const QString &t) { return now.count(t) != 0; });
}

// True while the thread sleeps in a futex wait, as a blocking call to the
// window's thread does.
bool WaitsInFutex(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return file >> number && number == SYS_futex;
}

TEST_F(WindowEndTest, StopsRunningWorkersBeforeItGoes)
{
    PlugBeforeStart(0);
    StartWindow();
    ClickOpen(0);
    ASSERT_EQ(window->m_bOpened, 1);
    const std::set<QString> threadsBefore = OwnThreads();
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
    std::set<QString> workers;
    std::ranges::set_difference(OwnThreads(), threadsBefore, std::inserter(workers, workers.end()));
    ASSERT_EQ(workers.size(), 2u);

    window.reset();
    const uint64_t reads = zq645_sim_count(ZQ645_SIM_READ);
    const uint64_t writes = zq645_sim_count(ZQ645_SIM_WRITE);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_ABORT_READ), 1u);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_ABORT_WRITE), 1u);
    // Nothing is left to transfer once the window is gone: once the worker
    // threads have ended, no later transfer can come.
    EXPECT_TRUE(WaitUntil([&] { return !AnyLeft(workers); })) << "a worker outlived the window";
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_READ), reads);
    EXPECT_EQ(zq645_sim_count(ZQ645_SIM_WRITE), writes);
}

// The race of a notice with the window's end, made certain: the notice has
// found the window and waits for its thread, which then ends the window.
TEST_F(WindowEndTest, WaitsForANoticeInsideItsRoutine)
{
    StartWindow();
    QString shownAtEnd;
    QObject::connect(Control<QLineEdit>(IDC_DEVICE_STATUS), &QLineEdit::textChanged,
                     [&shownAtEnd](const QString &text) { shownAtEnd = text; });
    std::atomic<pid_t> noticeThread{0};
    std::atomic<bool> go{false};
    std::atomic<bool> returned{false};
    std::thread library([&] {
        (void)QThread::currentThread();  // Qt's adoption of the thread, done beforehand
        noticeThread = static_cast<pid_t>(syscall(SYS_gettid));
        // No futex on the way in: a wait seen after the start is inside the routine.
        while (!go)
            std::this_thread::yield();
        DeviceNotify(ZQ645_EVENT_ARRIVED);
        returned = true;
    });
    while (noticeThread == 0)
        std::this_thread::yield();
    go = true;
    QDeadlineTimer bound(10000);
    while (!WaitsInFutex(noticeThread) && !bound.hasExpired())
        std::this_thread::yield();
    EXPECT_FALSE(bound.hasExpired()) << "the notice never waited for the window's thread";

    window.reset();
    EXPECT_EQ(shownAtEnd, QString::fromUtf8(" 检测到有ZQ640/ZQ645设备已插入."))
        << "the window went while the notice still waited for it";
    library.join();
    EXPECT_TRUE(returned);
}
}  // namespace
