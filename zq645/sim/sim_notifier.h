// Delivers plug/unplug notices, in order, on a thread of its own, with no
// lock held while the routine runs: the routine may call back into the
// library and may block for as long as it likes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "zq645.h"

namespace zq645sim {

class Notifier {
public:
    // Returns at once; a routine already running finishes its notice.
    void setRoutine(ZQ645_NOTIFY_ROUTINE routine);
    // Queues a notice for the routine registered now (none: nothing is sent).
    void post(int32_t event);
    void dropPending();

private:
    static void *threadMain(void *self);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<int32_t> m_pending;
    ZQ645_NOTIFY_ROUTINE m_routine = nullptr;
    bool m_threadStarted = false;
};

}  // namespace zq645sim
