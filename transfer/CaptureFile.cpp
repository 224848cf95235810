#include "CaptureFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The column words 序号 时间 长度 数据 in GBK, whatever the locale.
constexpr char kHeaderFormat[] =
    "\r\n**%04d-%02d-%02d:"
    "\xD0\xF2\xBA\xC5.(\xCA\xB1\xBC\xE4)(\xB3\xA4\xB6\xC8):\xCA\xFD\xBE\xDD\r\n";

constexpr std::chrono::seconds kLongestEndingWait{1};

// Held through each write; never released once the process is ending.
std::timed_mutex &CaptureWrites()
{
    static std::timed_mutex lock;
    return lock;
}

std::atomic<CaptureWriteCall> g_writeCall{nullptr};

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

ssize_t SystemWrite(int fd, const void *data, size_t size)
{
    return ::write(fd, data, size);
}

}  // namespace

void SetCaptureWriteCall(CaptureWriteCall call)
{
    g_writeCall = call;
}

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

CaptureFile::~CaptureFile()
{
    Close();
}

bool CaptureFile::Open(const char *path)
{
    Close();
    m_fd = ::open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    return m_fd >= 0;
}

void CaptureFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CaptureFile::WriteHeader(const CaptureTime &time)
{
    char header[kPrefixSize];
    const int size = std::snprintf(header, sizeof header, kHeaderFormat, time.year, time.month, time.day);
    return WriteAll(header, static_cast<size_t>(size));
}

bool CaptureFile::WriteRecord(uint64_t recordNo, const CaptureTime &time, const uint8_t *bytes, size_t byteCount)
{
    if (byteCount > ZQ645_MAX_READ)
        return false;
    // "%08llu.(%02d:%02d:%02d:%03d)(%04d B):" and the dump line, made by hand:
    // a format costs more than the rest of the record.
    char *out = PutDecimal(m_record, recordNo, 8);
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
    return WriteAll(m_record, static_cast<size_t>(out - m_record));
}

bool CaptureFile::WriteTrailer()
{
    return WriteAll("**", 2);
}

bool CaptureFile::WriteAll(const char *data, size_t size)
{
    if (m_fd < 0)
        return false;
    const std::lock_guard<std::timed_mutex> whole(CaptureWrites());
    const CaptureWriteCall replaced = g_writeCall;
    const CaptureWriteCall call = replaced ? replaced : SystemWrite;
    off_t start = -1;  // where the text began, known once part of it is in the file
    size_t done = 0;
    while (done < size) {
        const ssize_t written = call(m_fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            CutBack(start, done);
            return false;
        }
        // Appending leaves the position at the end of what was just written;
        // asked only when the text did not go out in one call.
        if (done == 0 && static_cast<size_t>(written) < size)
            start = ::lseek(m_fd, 0, SEEK_CUR) - written;
        done += static_cast<size_t>(written);
    }
    return true;
}

// Half a record would glue the next run's header onto it and spoil the file
// from there on. Another writer's text after ours is never cut away.
void CaptureFile::CutBack(off_t start, size_t written)
{
    struct stat info{};
    if (written == 0 || start < 0 || ::fstat(m_fd, &info) != 0)
        return;
    if (info.st_size != start + static_cast<off_t>(written))
        return;
    // A cut that fails leaves nothing better to do; the write's failure is reported.
    [[maybe_unused]] const int cut = ::ftruncate(m_fd, start);
}
