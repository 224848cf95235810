// Helpers of the reliability tests: open descriptors, settings from the
// environment, and a watchdog on the window's thread.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

// Descriptors open in this process now.
inline int CountOpenFds()
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(dir);
    return count - 1;  // the directory's own
}

// What the open descriptors refer to, for a message.
inline std::string DescribeOpenFds()
{
    std::string text;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return text;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0)
            continue;
        text += std::string(entry->d_name) + " -> " + target + "\n";
    }
    closedir(dir);
    return text;
}

inline unsigned long long EnvNumber(const char *name, unsigned long long fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Asks the thread that created it to answer a ping every few milliseconds and
// keeps the longest wait for an answer. A thread that stays silent for
// abortAfter is taken as hung: the process aborts with a message, so a hang
// fails quickly instead of waiting for the test's timeout.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds abortAfter = std::chrono::seconds(60))
        : m_abortAfter(abortAfter), m_receiver(std::make_unique<PingReceiver>())
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~Watchdog() { Stop(); }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Longest time a ping waited for the watched thread so far.
    std::chrono::milliseconds LongestSilence() const { return std::chrono::milliseconds(m_longestMs.load()); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr QEvent::Type kPing = static_cast<QEvent::Type>(QEvent::User + 77);

    // A posted event rather than a queued functor, and never looked into:
    // nothing of ours crosses the threads but one atomic count.
    class PingReceiver : public QObject {
    public:
        std::atomic<uint64_t> answered{0};
        void customEvent(QEvent *) override { answered.fetch_add(1); }
    };

    void Run()
    {
        while (true) {
            const uint64_t before = m_receiver->answered.load();
            const Clock::time_point sent = Clock::now();
            QCoreApplication::postEvent(m_receiver.get(), new QEvent(kPing));
            std::unique_lock<std::mutex> hold(m_lock);
            while (m_receiver->answered.load() == before && !m_stop) {
                m_wake.wait_for(hold, std::chrono::milliseconds(2));
                const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
                Note(silent);
                if (silent > m_abortAfter) {
                    std::fprintf(stderr, "watchdog: the window's thread has not answered for %lld ms\n",
                                 static_cast<long long>(silent.count()));
                    std::abort();
                }
            }
            if (m_stop)
                return;
            Note(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent));
            m_wake.wait_for(hold, std::chrono::milliseconds(10), [this] { return m_stop; });
            if (m_stop)
                return;
        }
    }

    void Note(std::chrono::milliseconds silent)
    {
        long long seen = m_longestMs.load();
        while (silent.count() > seen && !m_longestMs.compare_exchange_weak(seen, silent.count())) {
        }
    }

    const std::chrono::milliseconds m_abortAfter;
    std::unique_ptr<PingReceiver> m_receiver;  // lives on the watched thread
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<long long> m_longestMs{0};
    std::thread m_thread;
};
