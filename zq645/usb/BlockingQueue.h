// A queue one thread waits on while others add to it.
#ifndef ZQ645_USB_BLOCKING_QUEUE_H
#define ZQ645_USB_BLOCKING_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zq645usb {

template <typename T> class BlockingQueue {
public:
    void Push(T item)
    {
        std::lock_guard<std::mutex> guard(lock_);
        items_.push_back(std::move(item));
        ready_.notify_one();
    }
    T Pop()
    {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&] { return !items_.empty(); });
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

}  // namespace zq645usb

#endif
