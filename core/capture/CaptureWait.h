// How long the capture waits for a pipe or its writer: as long as it takes
// until a deadline is set (a run that is to end), then until that deadline.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>

class CaptureWait {
public:
    using Clock = std::chrono::steady_clock;

    // From any thread; a wait under way sees it within a tenth of a second.
    void SetDeadline(Clock::time_point deadline) { m_deadline = deadline.time_since_epoch().count(); }
    void Clear() { m_deadline = kNone; }

    // poll(2) until one of `fds` is ready (true) or the deadline has passed
    // or poll fails (false).
    bool Poll(pollfd *fds, nfds_t count) const
    {
        for (;;) {
            int timeout = kSliceMs;
            const int64_t deadline = m_deadline.load(std::memory_order_relaxed);
            if (deadline != kNone) {
                const auto left = Clock::time_point(Clock::duration(deadline)) - Clock::now();
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                if (ms <= 0)
                    return false;
                timeout = ms < kSliceMs ? static_cast<int>(ms) : kSliceMs;
            }
            const int ready = ::poll(fds, count, timeout);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
    }

private:
    static constexpr int64_t kNone = INT64_MAX;
    // Without a deadline the wait wakes this often to see whether one is set.
    static constexpr int kSliceMs = 100;
    std::atomic<int64_t> m_deadline{kNone};
};
