#include "BenchMeasure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Session.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::vector<uint8_t> Pattern(uint32_t size)
{
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

class Cell {
public:
    Cell(Session &session, const BenchCell &cell, std::vector<double> *completions)
        : m_session(session), m_cell(cell), m_completions(completions)
    {
    }

    void Write()
    {
        std::vector<uint8_t> packet = Pattern(m_cell.size);
        // Loop keeps at most `depth` transfers on their way; 0: no bound.
        const uint64_t ahead = m_cell.mode == BenchMode::Loop ? uint64_t{m_cell.size} * m_cell.depth : 0;
        while (!m_session.control.Stopping()) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [&] { return m_stopWriting || ahead == 0 || m_written < m_received + ahead; });
                if (m_stopWriting)
                    break;
            }
            uint32_t length = m_cell.size;
            if (!m_session.Write(packet.data(), length))
                break;
            Add(m_written, length);
        }
        const std::lock_guard<std::mutex> guard(m_lock);
        --m_writers;
        m_changed.notify_all();
    }

    // Reads only while bytes are known to be on their way, so that none waits for an echo that never comes.
    void Read(Clock::time_point start)
    {
        std::vector<uint8_t> buffer(m_cell.size);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_changed.wait(lock, [&] {
                    return m_failed || m_written > m_received || (m_writers == 0 && m_received >= m_written);
                });
                if (m_failed || m_written <= m_received)
                    break;
            }
            uint32_t length = m_cell.size;
            if (!m_session.Read(buffer.data(), length)) {
                Fail();
                break;
            }
            if (m_completions)
                m_completions->push_back(MicrosecondsSince(start));
            Add(m_received, length);
        }
    }

    void StartWriters(int count) { m_writers = count; }
    void StopWriting()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_stopWriting = true;
        m_changed.notify_all();
    }
    // A read failed: the writers stop, and nothing waits for its bytes.
    void Fail()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_failed = m_stopWriting = true;
        m_changed.notify_all();
    }
    // Until a transfer of the measured kind has ended, or none can.
    void WaitForFirst()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] {
            return m_failed || m_writers == 0 || (m_cell.mode == BenchMode::Out ? m_written : m_received) > 0;
        });
    }
    uint64_t Moved()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_cell.mode == BenchMode::Out ? m_written : m_received;
    }
    bool Whole()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return !m_failed && m_received == m_written;
    }

private:
    void Add(uint64_t &total, uint32_t length)
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        total += length;
        m_changed.notify_all();
    }

    Session &m_session;
    const BenchCell &m_cell;
    std::vector<double> *m_completions;
    std::mutex m_lock;  // guards the rest
    std::condition_variable m_changed;
    bool m_stopWriting = false;
    bool m_failed = false;
    int m_writers = 0;
    uint64_t m_written = 0;
    uint64_t m_received = 0;
};

// Reads served from `depth` IN transfers kept in flight; one at a time for 1.
bool QueueReads(Session &session, int depth, bool on)
{
    if (depth <= 1)
        return true;
    if (on && !ZQ645SetInFlight(depth))
        return false;
    return ZQ645QueueReads(session.Channel(), session.in.endpoint, on ? 1 : 0) != 0;
}

}  // namespace

bool MeasureCell(Session &session, BenchCell &cell, double seconds, std::vector<double> *completionsUs)
{
    // The side not measured keeps the library's default depth busy, so that it is not the limit.
    const int readDepth = cell.mode == BenchMode::Out ? ZQ645_DEFAULT_IN_FLIGHT : cell.depth;
    const int writers = cell.mode == BenchMode::Out  ? cell.depth
                        : cell.mode == BenchMode::In ? ZQ645_DEFAULT_IN_FLIGHT
                                                     : 1;
    if (!QueueReads(session, readDepth, true)) {
        session.Fail("无法让上传端点保持传输在途");
        return false;
    }
    Cell run(session, cell, completionsUs);
    run.StartWriters(writers);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&run] { run.Write(); });
    threads.emplace_back([&run, start] { run.Read(start); });

    session.control.WaitForStop(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds)));
    // A cell shorter than one transfer would say nothing.
    run.WaitForFirst();
    cell.bytes = run.Moved();
    cell.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.StopWriting();
    for (std::thread &thread : threads)
        thread.join();
    QueueReads(session, readDepth, false);
    if (session.control.Stopping())
        return false;
    if (!run.Whole()) {
        session.Fail("回环设备没有送回写出的全部字节");
        return false;
    }
    return true;
}

bool MeasurePings(Session &session, uint32_t size, uint32_t count, double seconds, std::vector<double> &samplesUs)
{
    const std::vector<uint8_t> packet = Pattern(size);
    std::vector<uint8_t> buffer(size);
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    while (samplesUs.size() < count && Clock::now() < end && !session.control.Stopping()) {
        const Clock::time_point start = Clock::now();
        uint32_t length = size;
        if (!session.Write(packet.data(), length))
            return false;
        for (uint32_t back = 0; back < length;) {
            uint32_t got = size - back;
            if (!session.Read(buffer.data() + back, got))
                return false;
            back += got;
        }
        samplesUs.push_back(MicrosecondsSince(start));
    }
    return !session.control.Stopping();
}
