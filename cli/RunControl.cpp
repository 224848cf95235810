#include "RunControl.h"

#include <csignal>
#include <thread>

#include <pthread.h>

#include "zq645.h"

namespace {

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);  // a loop ended
    return set;
}

constexpr auto kTick = std::chrono::milliseconds(50);
// A signal reaches one waiting thread; with --all every run is to end.
std::atomic<bool> g_signalled{false};
constexpr int kTicksPerRefresh = 5;

}  // namespace

void HoldStopSignals()
{
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ReleaseStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

double RunControl::ElapsedSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void RunControl::Stop()
{
    bool first;
    {
        const std::lock_guard<std::mutex> guard(m_stopLock);
        first = !m_stop.exchange(true);
    }
    m_stopped.notify_all();
    if (first && m_onStop)
        m_onStop();
}

bool RunControl::WaitForStop(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(m_stopLock);
    return m_stopped.wait_for(lock, time, [this] { return m_stop.load(); });
}

void RunControl::RunLoops(const std::vector<std::function<void()>> &loops,
                          const std::function<void(bool last)> &tick)
{
    const sigset_t set = StopSignals();
    const pthread_t waiter = pthread_self();
    std::atomic<size_t> running{loops.size()};
    std::vector<std::thread> threads;
    m_start = std::chrono::steady_clock::now();
    g_signalled = false;
    for (const auto &loop : loops)
        threads.emplace_back([&loop, &running, waiter] {
            // Named for ps -L, top -H and a debugger (and for tests that wait for a loop to block).
            pthread_setname_np(pthread_self(), kLoopThreadName);
            loop();
            running.fetch_sub(1);
            pthread_kill(waiter, SIGUSR1);
        });

    const timespec wait{0, std::chrono::nanoseconds(kTick).count()};
    for (int ticks = 1; running.load() > 0; ++ticks) {
        const int signal = sigtimedwait(&set, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM)
            g_signalled = true;
        if (g_signalled && !m_interrupted) {
            m_interrupted = true;
            Stop();
        }
        if (m_seconds > 0 && ElapsedSeconds() >= m_seconds)
            Stop();
        // Repeated until the loops are out: a loop may have tested the flag
        // just before its next transfer began.
        if (m_stop) {
            ZQ645AbortWrite(m_index.load());
            ZQ645AbortRead(m_index.load());
        }
        if (ticks % kTicksPerRefresh == 0 && tick)
            tick(false);
    }
    for (std::thread &thread : threads)
        thread.join();
    if (tick)
        tick(true);
}
