#include "sim_notifier.h"

#include <pthread.h>

namespace zq645sim {

void Notifier::setRoutine(ZQ645_NOTIFY_ROUTINE routine)
{
    std::lock_guard lock(m_mutex);
    m_routine = routine;
}

void Notifier::post(int32_t event)
{
    std::lock_guard lock(m_mutex);
    if (!m_routine)
        return;
    if (!m_threadStarted) {
        // Detached and never stopped: the notifier lives until the process ends.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        m_threadStarted = pthread_create(&thread, &attr, &Notifier::threadMain, this) == 0;
        pthread_attr_destroy(&attr);
        if (!m_threadStarted)
            return;
    }
    m_pending.push_back(event);
    m_posted.notify_one();
}

void Notifier::dropPending()
{
    std::lock_guard lock(m_mutex);
    m_pending.clear();
}

void *Notifier::threadMain(void *self)
{
    static_cast<Notifier *>(self)->run();
    return nullptr;
}

void Notifier::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_posted.wait(lock, [this] { return !m_pending.empty(); });
        const int32_t event = m_pending.front();
        m_pending.pop_front();
        const ZQ645_NOTIFY_ROUTINE routine = m_routine;
        if (!routine)
            continue;
        lock.unlock();
        routine(event);
        lock.lock();
    }
}

}  // namespace zq645sim
