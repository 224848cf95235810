#include "CaptureFile.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The column words 序号 时间 长度 数据 in GBK, whatever the locale.
constexpr char kHeaderFormat[] =
    "\r\n**%04d-%02d-%02d:"
    "\xD0\xF2\xBA\xC5.(\xCA\xB1\xBC\xE4)(\xB3\xA4\xB6\xC8):\xCA\xFD\xBE\xDD\r\n";

constexpr std::chrono::seconds kLongestEndingWait{1};
// A reader started together with the tool may not have opened its FIFO yet.
constexpr std::chrono::milliseconds kLongestReaderWait{1000};
constexpr std::chrono::milliseconds kReaderPoll{20};
constexpr int kOpenFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;

// Write-only, so that a reader gone fails the write; without blocking, so
// that a reader that never comes does not hold the open.
int OpenFifo(const char *path)
{
    const auto giveUp = std::chrono::steady_clock::now() + kLongestReaderWait;
    for (;;) {
        const int fd = ::open(path, O_WRONLY | kOpenFlags, 0666);
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= giveUp)
            return fd;
        std::this_thread::sleep_for(kReaderPoll);
    }
}

// write(2) to a pipe with SIGPIPE held back on this thread, so that a reader
// gone fails the write instead of ending the process.
ssize_t WriteHoldingSigpipe(int fd, const void *data, size_t size)
{
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE && !alreadyPending) {
        const timespec now{0, 0};
        while (sigtimedwait(&sigpipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written;
}

// Held through each write; never released once the process is ending.
std::timed_mutex &CaptureWrites()
{
    static std::timed_mutex lock;
    return lock;
}

// Writes value in decimal, zero-filled to at least `digits`; returns the end.
char *PutDecimal(char *out, uint64_t value, int digits)
{
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (; digits > count; --digits)
        *out++ = '0';
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

}  // namespace

void StopCaptureWrites()
{
    // Not taken: the write stays blocked, and so does every later one.
    [[maybe_unused]] const bool taken = CaptureWrites().try_lock_for(kLongestEndingWait);
}

CaptureTime LocalCaptureTime()
{
    thread_local time_t calendarSecond = -1;
    thread_local CaptureTime calendar{};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != calendarSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        calendar = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec, 0};
        calendarSecond = now.tv_sec;
    }
    CaptureTime time = calendar;
    time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return time;
}

size_t FormatCaptureRecord(char *text, uint64_t recordNo, const CaptureTime &time, const uint8_t *bytes,
                           size_t byteCount)
{
    // "%08llu.(%02d:%02d:%02d:%03d)(%04d B):" and the dump line, made by hand:
    // a format costs more than the rest of the record.
    char *out = PutDecimal(text, recordNo, 8);
    *out++ = '.';
    *out++ = '(';
    out = PutDecimal(out, static_cast<unsigned>(time.hour), 2);
    *out++ = ':';
    out = PutDecimal(out, static_cast<unsigned>(time.minute), 2);
    *out++ = ':';
    out = PutDecimal(out, static_cast<unsigned>(time.second), 2);
    *out++ = ':';
    out = PutDecimal(out, static_cast<unsigned>(time.millisecond), 3);
    *out++ = ')';
    *out++ = '(';
    out = PutDecimal(out, byteCount, 4);
    std::memcpy(out, " B):", 4);
    out += 4;
    out += FormatDumpLine(bytes, byteCount, out);
    return static_cast<size_t>(out - text);
}

CaptureFile::~CaptureFile()
{
    Close();
}

bool CaptureFile::Open(const char *path)
{
    Close();
    m_recordsWritten = 0;
    m_wait.Clear();
    // Read-write: a torn last text is found by reading the file's end.
    m_fd = ::open(path, O_RDWR | kOpenFlags, 0666);
    if (m_fd < 0 && errno == EACCES)
        m_fd = ::open(path, O_WRONLY | kOpenFlags, 0666);
    if (m_fd < 0)
        return false;
    struct stat info{};
    if (::fstat(m_fd, &info) != 0) {
        Close();
        return false;
    }
    if (S_ISFIFO(info.st_mode)) {
        ::close(m_fd);
        m_fd = OpenFifo(path);
        m_pipe = m_fd >= 0;
        return m_pipe;
    }
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // Without a writer process (none could start) the texts go out from here.
    if (S_ISREG(info.st_mode) && m_writer.Start(m_fd))
        m_fd = -1;
    return true;
}

void CaptureFile::LimitWaits(std::chrono::milliseconds wait)
{
    const auto deadline = CaptureWait::Clock::now() + wait;
    m_wait.SetDeadline(deadline);
    m_writer.LimitWaits(deadline);
}

bool CaptureFile::Flush()
{
    if (m_writer.Running() && !m_writer.Flush())
        m_allWritten = false;
    return m_allWritten;
}

bool CaptureFile::Close()
{
    if (m_writer.Running() && !m_writer.Finish())
        m_allWritten = false;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_pipe = false;
    const bool allWritten = m_allWritten;
    m_allWritten = true;
    return allWritten;
}

bool CaptureFile::WriteHeader(const CaptureTime &time)
{
    char *const text = BeginText();
    if (!text)
        return false;
    const int size = std::snprintf(text, kPrefixSize, kHeaderFormat, time.year, time.month, time.day);
    return EndText(text, static_cast<size_t>(size));
}

bool CaptureFile::WriteRecord(uint64_t recordNo, const CaptureTime &time, const uint8_t *bytes, size_t byteCount)
{
    if (byteCount > ZQ645_MAX_READ)
        return false;
    char *const text = BeginText();
    if (!text)
        return false;
    return EndText(text, FormatCaptureRecord(text, recordNo, time, bytes, byteCount), true);
}

bool CaptureFile::WriteTrailer()
{
    char *const text = BeginText();
    if (!text)
        return false;
    std::memcpy(text, "**", 2);
    return EndText(text, 2);
}

char *CaptureFile::BeginText()
{
    if (!IsOpen())
        return nullptr;
    CaptureWrites().lock();
    char *const text = m_writer.Running() ? m_writer.Room() : m_text;
    if (!text) {
        m_allWritten = false;
        CaptureWrites().unlock();
    }
    return text;
}

bool CaptureFile::EndText(char *text, size_t size, bool record)
{
    bool written = true;
    if (m_writer.Running()) {
        m_writer.Publish(size, record);
    } else {
        written = m_pipe ? WriteToPipe(text, size) : AppendTexts(m_fd, text, size, &size, 1);
        m_recordsWritten += written && record;
    }
    if (!written)
        m_allWritten = false;
    CaptureWrites().unlock();
    return written;
}

bool CaptureFile::WriteToPipe(const char *text, size_t size)
{
    // A text of at most PIPE_BUF bytes goes into a pipe whole or not at all.
    for (;;) {
        const ssize_t written = WriteHoldingSigpipe(m_fd, text, size);
        if (written == static_cast<ssize_t>(size))
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        pollfd room{m_fd, POLLOUT, 0};
        if (written < 0 && errno == EAGAIN && m_wait.Poll(&room, 1))
            continue;
        return false;
    }
}
