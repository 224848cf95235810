// Runs the transfer loops of a command, each on a thread of its own, while
// the calling thread waits for SIGINT and SIGTERM, ends the run at its time
// limit and draws the progress line. Once the run is to end, it aborts the
// device's transfers until every loop has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Holds SIGINT, SIGTERM and SIGUSR1 for every thread; call first in main,
// before any thread starts, so that only RunLoops takes them.
void HoldStopSignals();
// Lets SIGINT and SIGTERM end the process at once again, for commands that
// run no loops (list, info).
void ReleaseStopSignals();

// What ps -L shows for a thread that runs a transfer loop.
inline constexpr char kLoopThreadName[] = "zq640ctl-loop";

class RunControl {
public:
    explicit RunControl(int32_t index, double seconds) : m_index(index), m_seconds(seconds) {}
    // The index whose transfers a stop aborts: the device may come back at another.
    void SetIndex(int32_t index) { m_index.store(index); }

    // Whether the loops are to end now; they test it between transfers.
    bool Stopping() const { return m_stop.load(std::memory_order_relaxed); }
    // Ends the run (a limit reached, a failure): pending transfers are aborted.
    void Stop();
    // Runs `action` once, on the thread that first stops the run: what the
    // loops may wait on other than the device (a capture file) is to give
    // up waiting. Set before RunLoops.
    void OnStop(std::function<void()> action) { m_onStop = std::move(action); }
    // Waits until the run is to end or `time` has passed; true when it is to end.
    bool WaitForStop(std::chrono::milliseconds time);
    // A signal ended the run.
    bool Interrupted() const { return m_interrupted; }
    double ElapsedSeconds() const;

    // Runs the loops to their end. `tick` runs on this thread a few times a
    // second (progress line, drain checks), and once more with true at the end.
    void RunLoops(const std::vector<std::function<void()>> &loops, const std::function<void(bool last)> &tick);

private:
    std::atomic<int32_t> m_index;
    const double m_seconds;  // 0: no limit
    std::atomic<bool> m_stop{false};
    std::function<void()> m_onStop;
    std::mutex m_stopLock;  // with m_stopped: wakes WaitForStop
    std::condition_variable m_stopped;
    std::atomic<bool> m_interrupted{false};
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
