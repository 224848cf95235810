#include "CaptureWriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureAppend.h"
#include "CaptureTail.h"

namespace {

constexpr uint32_t kFlushMark = UINT32_MAX;
constexpr uint32_t kRecordMark = 1U << 31;  // in a text's header: the text is a record
constexpr char kFlushed = 'F';
constexpr char kFinished = 'E';

constexpr int kPipeSize = 1 << 20;
// A read holds the pipe's lock while it copies, and the tool's writes wait
// for it: reads of 16 KiB took the upload at 1026 bytes from about 200 MB/s
// (256 KiB reads) to 240-310 MB/s; 4 KiB made the file's writes too small.
constexpr size_t kReadSize = 16 * 1024;
constexpr size_t kBufferSize = kReadSize + PIPE_BUF;  // and the start of a text read before
constexpr size_t kMostTexts = kBufferSize / (CaptureWriter::kHeaderSize + 1);
// Once the pipe is empty the writer lets texts gather for a moment: one
// write of many texts costs little more than one of a single text.
constexpr long kGatheringNanoseconds = 1'000'000;

enum ExitCode { kAllWritten = 0, kWriteFailed = 1, kReadFailed = 2, kNoMemory = 3, kNotOurText = 4 };

void CloseEveryDescriptorBut(int a, int b, int c)
{
    int keep[] = {a, b, c};
    std::sort(std::begin(keep), std::end(keep));
    unsigned from = 0;
    for (const int fd : keep) {
        if (static_cast<unsigned>(fd) > from)
            close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
}

// Runs in the child of a fork from a process with threads: system calls only.
// Ctrl+C, a hang-up, the end of the session or a kill of the tool's process
// group may stop the tool; the writer stops when its pipe ends, once it has
// written what it holds.
void BecomeWriter(int texts, int replies, int fileFd)
{
    setsid();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signal, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseEveryDescriptorBut(texts, replies, fileFd);
    prctl(PR_SET_NAME, "zq640-capture");
}

void Answer(int replies, char answer)
{
    while (::write(replies, &answer, 1) < 0 && errno == EINTR) {
    }
}

int WriteTexts(int texts, int replies, int fileFd, char *buffer, size_t *ends, CaptureWriter::Shared *shared)
{
    constexpr size_t kHeaderSize = CaptureWriter::kHeaderSize;
    size_t held = 0;
    for (;;) {
        const ssize_t got = ::read(texts, buffer + held, kReadSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return kReadFailed;
        if (got == 0) {
            // What is held now is part of a text the tool was handing over
            // when it died: never written.
            Answer(replies, kFinished);
            return kAllWritten;
        }
        held += static_cast<size_t>(got);

        // The texts are moved together over their headers and written at once.
        size_t taken = 0;
        for (bool flush = true; flush;) {
            size_t gathered = 0;
            size_t count = 0;
            uint64_t records = 0;
            flush = false;
            while (held - taken >= kHeaderSize) {
                uint32_t size;
                std::memcpy(&size, buffer + taken, kHeaderSize);
                if (size == kFlushMark) {
                    taken += kHeaderSize;
                    flush = true;
                    break;
                }
                const bool record = (size & kRecordMark) != 0;
                size &= ~kRecordMark;
                if (size > CaptureWriter::kLargestText)
                    return kNotOurText;
                if (held - taken - kHeaderSize < size)
                    break;
                std::memmove(buffer + gathered, buffer + taken + kHeaderSize, size);
                gathered += size;
                ends[count++] = gathered;
                records += record;
                taken += kHeaderSize + size;
            }
            if (count > 0 && !AppendTexts(fileFd, buffer, gathered, ends, count))
                return kWriteFailed;
            shared->records.fetch_add(records, std::memory_order_relaxed);
            if (flush)
                Answer(replies, kFlushed);
        }
        std::memmove(buffer, buffer + taken, held - taken);
        held -= taken;
        if (static_cast<size_t>(got) < kReadSize) {
            const timespec gathering{0, kGatheringNanoseconds};
            nanosleep(&gathering, nullptr);
        }
    }
}

// The writer process's loop: texts from `texts` into `fileFd` until the
// pipe ends, answering each flush on `replies`. Returns its exit code.
int RunCaptureWriter(int texts, int replies, int fileFd, CaptureWriter::Shared *shared)
{
    // Fresh pages, not a heap the tool's other threads may have held locked
    // when the writer was forked.
    constexpr size_t kMemorySize = kBufferSize + kMostTexts * sizeof(size_t);
    void *memory = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return kNoMemory;
    char *buffer = static_cast<char *>(memory);
    const int code =
        WriteTexts(texts, replies, fileFd, buffer, reinterpret_cast<size_t *>(buffer + kBufferSize), shared);
    munmap(memory, kMemorySize);
    return code;
}

// A write to the pipe of a writer that has gone must fail, not end the
// process: SIGPIPE stays held on each thread that hands texts over (the
// signal then waits unseen, and nothing on these threads wants it).
void HoldSigpipeOnThisThread()
{
    thread_local bool held = false;
    if (held)
        return;
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
    held = true;
}

}  // namespace

bool CaptureWriter::Start(int fileFd)
{
    // A writer of ours holds its file shared; one that holds it alone knows
    // that no other is half-way through a write.
    if (::flock(fileFd, LOCK_EX | LOCK_NB) == 0)
        CutTornTail(fileFd);
    ::flock(fileFd, LOCK_SH);
    void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
                  "shared between two processes");
    auto *shared = new (memory) Shared;
    int texts[2];
    int replies[2];
    if (pipe2(texts, O_CLOEXEC) != 0) {
        munmap(shared, sizeof *shared);
        return false;
    }
    if (pipe2(replies, O_CLOEXEC) != 0) {
        ::close(texts[0]);
        ::close(texts[1]);
        munmap(shared, sizeof *shared);
        return false;
    }
    // A pipe of the usual 64 KiB works too, with shorter writes.
    fcntl(texts[1], F_SETPIPE_SZ, kPipeSize);
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeWriter(texts[0], replies[1], fileFd);
        const int code = RunCaptureWriter(texts[0], replies[1], fileFd, shared);
        if (code != 0)
            shared->failed.store(true);
        _exit(code);
    }
    ::close(replies[1]);
    if (pid < 0) {
        ::close(texts[0]);
        ::close(texts[1]);
        ::close(replies[0]);
        munmap(shared, sizeof *shared);
        return false;
    }
    // The writer holds the only reading end: once it has gone, however it
    // went, the next write fails (EPIPE) at no cost to the writes before.
    ::close(texts[0]);
    fcntl(texts[1], F_SETFL, O_NONBLOCK);
    m_pid = pid;
    m_shared = shared;
    m_file = fileFd;
    m_texts = texts[1];
    m_replies = replies[0];
    m_recordsWritten = 0;
    m_wait.Clear();
    return true;
}

bool CaptureWriter::Hand(char *frame, size_t size, bool record)
{
    // A writer that failed no longer reads: without this the texts would
    // fill the pipe before anyone heard of it. One that has gone fails the write.
    if (m_pid <= 0 || size > kLargestText || m_shared->failed.load(std::memory_order_relaxed))
        return false;
    const uint32_t header = static_cast<uint32_t>(size) | (record ? kRecordMark : 0);
    std::memcpy(frame, &header, kHeaderSize);
    return HandFrame(frame, kHeaderSize + size);
}

bool CaptureWriter::HandFrame(const char *frame, size_t size)
{
    HoldSigpipeOnThisThread();
    for (;;) {
        const ssize_t written = ::write(m_texts, frame, size);
        if (written == static_cast<ssize_t>(size))
            return true;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN && WaitForRoom())
            continue;
        return false;
    }
}

bool CaptureWriter::WaitForRoom()
{
    pollfd watched[] = {{m_texts, POLLOUT, 0}, {m_replies, POLLIN, 0}};
    // Outside a flush the writer answers only by ending.
    return m_wait.Poll(watched, 2) && watched[1].revents == 0;
}

bool CaptureWriter::Flush()
{
    if (m_pid <= 0)
        return false;
    char mark[kHeaderSize];
    std::memcpy(mark, &kFlushMark, kHeaderSize);
    return HandFrame(mark, kHeaderSize) && ReadAnswer() == kFlushed;
}

char CaptureWriter::ReadAnswer()
{
    pollfd answers{m_replies, POLLIN, 0};
    if (!m_wait.Poll(&answers, 1))
        return 0;
    char answer = 0;
    ssize_t got;
    while ((got = ::read(m_replies, &answer, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? answer : 0;  // 0: the writer has ended without one
}

uint64_t CaptureWriter::RecordsWritten() const
{
    return m_shared ? m_shared->records.load(std::memory_order_relaxed) : m_recordsWritten;
}

bool CaptureWriter::Finish()
{
    if (m_pid <= 0)
        return true;
    ::close(m_texts);
    const char answer = ReadAnswer();
    // Its answers end when it exits; a writer stopped or slow past the
    // deadline is left to end by itself.
    pollfd end{m_replies, POLLIN, 0};
    int status = 0;
    const bool ended = m_wait.Poll(&end, 1) && (end.revents & POLLHUP) != 0;
    if (ended) {
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(m_replies);
    // Killed part-way through a write: what it tore goes, unless another
    // writer of ours is at the file.
    if (ended && WIFSIGNALED(status) && ::flock(m_file, LOCK_EX | LOCK_NB) == 0)
        CutTornTail(m_file);
    ::close(m_file);
    m_recordsWritten = m_shared->records.load(std::memory_order_relaxed);
    munmap(m_shared, sizeof *m_shared);
    m_shared = nullptr;
    m_pid = -1;
    m_file = m_texts = m_replies = -1;
    return ended && answer == kFinished;
}
