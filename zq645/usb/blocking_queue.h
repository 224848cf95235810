// A queue one thread waits on while others add to it.
#ifndef ZQ645_USB_BLOCKING_QUEUE_H
#define ZQ645_USB_BLOCKING_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zq645usb {

template <typename T> class BlockingQueue {
public:
    void push(T item)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.push_back(std::move(item));
        m_ready.notify_one();
    }
    T pop()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_ready.wait(guard, [&] { return !m_items.empty(); });
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<T> m_items;
};

}  // namespace zq645usb

#endif
