#include "CaptureAppend.h"

#include <atomic>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<CaptureWriteCall> g_writeCall{nullptr};

ssize_t SystemWrite(int fd, const void *data, size_t size)
{
    return ::write(fd, data, size);
}

// Half a record would glue the next run's header onto it and spoil the file
// from there on. Another writer's text after ours is never cut away.
void CutBack(int fd, off_t start, size_t written, size_t whole)
{
    struct stat info{};
    if (written == whole || start < 0 || ::fstat(fd, &info) != 0)
        return;
    if (info.st_size != start + static_cast<off_t>(written))
        return;
    // A cut that fails leaves nothing better to do; the write's failure is reported.
    [[maybe_unused]] const int cut = ::ftruncate(fd, start + static_cast<off_t>(whole));
}

}  // namespace

void SetCaptureWriteCall(CaptureWriteCall call)
{
    g_writeCall = call;
}

bool CaptureWriteCallReplaced()
{
    return g_writeCall.load() != nullptr;
}

bool AppendTexts(int fd, const char *data, size_t size, const size_t *ends, size_t count)
{
    const CaptureWriteCall replaced = g_writeCall;
    const CaptureWriteCall call = replaced ? replaced : SystemWrite;
    off_t start = -1;  // where the texts began, known once part of them is in the file
    size_t done = 0;
    while (done < size) {
        const ssize_t written = call(fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            size_t whole = 0;
            for (size_t i = 0; i < count && ends[i] <= done; ++i)
                whole = ends[i];
            CutBack(fd, start, done, whole);
            return false;
        }
        // Appending leaves the position at the end of what was just written;
        // asked only when the texts did not go out in one call.
        if (done == 0 && static_cast<size_t>(written) < size)
            start = ::lseek(fd, 0, SEEK_CUR) - written;
        done += static_cast<size_t>(written);
    }
    return true;
}
