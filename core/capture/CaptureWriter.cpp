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
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureAppend.h"
#include "CaptureTail.h"

namespace {

constexpr uint32_t kRecordMark = 1U << 31;  // in a text's size: the text is a record
constexpr char kRoomMade = 'R';
constexpr char kFinished = 'E';

// 4 MiB of texts: 18,000 records of 64 bytes, 1,300 of 1026.
constexpr size_t kRingBytes = size_t{4} << 20;
constexpr size_t kEntries = size_t{1} << 15;
// Once the ring is empty the writer lets texts gather for a moment: one
// write of many texts costs little more than one of a single text.
constexpr long kGatheringNanoseconds = 1'000'000;
constexpr size_t kGatheredEnough = 256 * 1024;
// Writes of the whole ring, the writer killed in them, left an empty file
// now and then; of a megabyte at most, none did.
constexpr size_t kLargestWrite = 1024 * 1024;

enum ExitCode { kAllWritten = 0, kWriteFailed = 1, kNoMemory = 3, kNotOurText = 4 };

}  // namespace

struct CaptureWriter::Shared {
    // Held by the writer as long as it lives: the tool learns of its end
    // from the lock, without a system call.
    pthread_mutex_t alive;
    std::atomic<bool> started{false};    // from when it holds that lock
    std::atomic<uint64_t> published{0};  // texts the tool has published
    std::atomic<uint64_t> written{0};    // texts the writer is through with
    std::atomic<uint64_t> writtenBytes{0};
    std::atomic<uint32_t> writerWaits{0};  // the writer sleeps until the bell rings
    std::atomic<uint32_t> toolWaits{0};    // the tool waits for room or for the file
    std::atomic<bool> failed{false};       // set when the writer stops on a failure
    std::atomic<uint64_t> records{0};      // records it has written
    uint32_t sizes[kEntries];              // each text's size and record mark
};

namespace {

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
// group may stop the tool; the writer stops when its bell's pipe ends, once
// it has written every text published.
void BecomeWriter(int bell, int replies, int fileFd)
{
    setsid();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signal, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseEveryDescriptorBut(bell, replies, fileFd);
    prctl(PR_SET_NAME, "zq640-capture");
}

void Answer(int replies, char answer)
{
    while (::write(replies, &answer, 1) < 0 && errno == EINTR) {
    }
}

// Until the bell rings (true) or its pipe ends: the tool is gone or done.
bool WaitForBell(int bell)
{
    pollfd rung{bell, POLLIN, 0};
    while (::poll(&rung, 1, -1) < 0 && errno == EINTR) {
    }
    char rings[64];
    ssize_t got;
    while ((got = ::read(bell, rings, sizeof rings)) < 0 && errno == EINTR) {
    }
    return got > 0;
}

// Writes the published texts from `from` on in one go; false when the
// file would not take them.
int WriteTexts(int fileFd, const char *ring, CaptureWriter::Shared *shared, uint64_t from, uint64_t &to,
               uint64_t &bytes, size_t *ends)
{
    const size_t start = bytes % kRingBytes;
    size_t size = 0;
    uint64_t records = 0;
    size_t count = 0;
    for (uint64_t entry = from; entry < to; ++entry) {
        uint32_t text = shared->sizes[entry % kEntries];
        records += (text & kRecordMark) != 0;
        text &= ~kRecordMark;
        if (text > CaptureWriter::kLargestText)
            return kNotOurText;
        size += text;
        ends[count++] = size;
        if (size >= kLargestWrite) {
            to = entry + 1;
            break;
        }
    }
    if (count > 0 && !AppendTexts(fileFd, ring + start, size, ends, count))
        return kWriteFailed;
    bytes += size;
    shared->records.fetch_add(records, std::memory_order_relaxed);
    return kAllWritten;
}

// The writer process's loop: published texts into `fileFd` until the bell's
// pipe ends. Returns its exit code.
int RunCaptureWriter(int bell, int replies, int fileFd, CaptureWriter::Shared *shared, const char *ring)
{
    // Fresh pages, not a heap the tool's other threads may have held locked
    // when the writer was forked.
    constexpr size_t kMemorySize = kEntries * sizeof(size_t);
    void *memory = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return kNoMemory;
    auto *ends = static_cast<size_t *>(memory);
    uint64_t written = 0;
    uint64_t bytes = 0;
    bool toolThere = true;
    int code = kAllWritten;
    for (;;) {
        uint64_t published = shared->published.load(std::memory_order_acquire);
        if (published == written) {
            if (!toolThere)
                break;
            // Asleep only once the tool has seen that it is: it rings then.
            shared->writerWaits.store(1, std::memory_order_seq_cst);
            if (shared->published.load(std::memory_order_seq_cst) == written)
                toolThere = WaitForBell(bell);
            shared->writerWaits.store(0, std::memory_order_relaxed);
            continue;
        }
        code = WriteTexts(fileFd, ring, shared, written, published, bytes, ends);
        if (code != kAllWritten)
            break;
        const uint64_t gathered = bytes - shared->writtenBytes.load(std::memory_order_relaxed);
        written = published;
        shared->writtenBytes.store(bytes, std::memory_order_release);
        shared->written.store(written, std::memory_order_seq_cst);
        if (shared->toolWaits.exchange(0, std::memory_order_seq_cst) != 0)
            Answer(replies, kRoomMade);
        if (toolThere && gathered < kGatheredEnough) {
            const timespec gathering{0, kGatheringNanoseconds};
            nanosleep(&gathering, nullptr);
        }
    }
    munmap(memory, kMemorySize);
    if (code == kAllWritten)
        Answer(replies, kFinished);
    return code;
}

// kRingBytes of shared memory mapped twice, one after the other, so that a
// text that runs past the end goes on at the start.
char *MapRing()
{
    const int fd = memfd_create("zq640-capture", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void *place = MAP_FAILED;
    if (ftruncate(fd, kRingBytes) == 0)
        place = mmap(nullptr, 2 * kRingBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char *ring = place == MAP_FAILED ? nullptr : static_cast<char *>(place);
    for (size_t half = 0; ring && half < 2; ++half) {
        if (mmap(ring + half * kRingBytes, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) ==
            MAP_FAILED) {
            munmap(ring, 2 * kRingBytes);
            ring = nullptr;
        }
    }
    ::close(fd);
    return ring;
}

bool InitAlive(pthread_mutex_t *alive)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const bool made = pthread_mutex_init(alive, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return made;
}

}  // namespace

bool CaptureWriter::Start(int fileFd)
{
    // A writer of ours holds its file shared; one that holds it alone knows
    // that no other is half-way through a write.
    if (::flock(fileFd, LOCK_EX | LOCK_NB) == 0)
        CutTornTail(fileFd);
    ::flock(fileFd, LOCK_SH);
    static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                      std::atomic<uint32_t>::is_always_lock_free,
                  "shared between two processes");
    void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    auto *shared = new (memory) Shared;
    char *ring = InitAlive(&shared->alive) ? MapRing() : nullptr;
    int bell[2] = {-1, -1};
    int replies[2] = {-1, -1};
    const auto undo = [&] {
        for (const int fd : {bell[0], bell[1], replies[0], replies[1]})
            if (fd >= 0)
                ::close(fd);
        if (ring)
            munmap(ring, 2 * kRingBytes);
        munmap(shared, sizeof *shared);
        return false;
    };
    if (!ring || pipe2(bell, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
        return undo();
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeWriter(bell[0], replies[1], fileFd);
        pthread_mutex_lock(&shared->alive);
        shared->started.store(true, std::memory_order_release);
        const int code = RunCaptureWriter(bell[0], replies[1], fileFd, shared, ring);
        if (code != 0)
            shared->failed.store(true);
        _exit(code);
    }
    if (pid < 0)
        return undo();
    ::close(replies[1]);
    fcntl(bell[1], F_SETFL, O_NONBLOCK);
    m_pid = pid;
    m_shared = shared;
    m_ring = ring;
    m_published = 0;
    m_head = 0;
    m_file = fileFd;
    m_bell = bell[1];
    m_unrung = bell[0];
    m_replies = replies[0];
    m_recordsWritten = 0;
    m_wait.Clear();
    return true;
}

bool CaptureWriter::Gone()
{
    // Until it holds the lock, its answers end when it goes: the lock taken
    // here meanwhile could keep it from starting.
    if (!m_shared->started.load(std::memory_order_acquire)) {
        pollfd answers{m_replies, POLLIN, 0};
        return ::poll(&answers, 1, 0) > 0 && (answers.revents & (POLLHUP | POLLERR)) != 0;
    }
    // The writer holds its lock from its start to its end, however it ends.
    const int held = pthread_mutex_trylock(&m_shared->alive);
    if (held == EBUSY)
        return false;
    if (held == EOWNERDEAD)
        pthread_mutex_consistent(&m_shared->alive);
    if (held == 0 || held == EOWNERDEAD)
        pthread_mutex_unlock(&m_shared->alive);
    return true;
}

bool CaptureWriter::WaitForWriter(uint64_t entries, uint64_t bytes)
{
    const auto reached = [&] {
        return m_shared->written.load(std::memory_order_seq_cst) >= entries &&
               m_shared->writtenBytes.load(std::memory_order_acquire) >= bytes;
    };
    while (!reached()) {
        m_shared->toolWaits.store(1, std::memory_order_seq_cst);
        if (reached())
            break;
        if (m_shared->failed.load(std::memory_order_relaxed))
            return false;
        pollfd answers{m_replies, POLLIN, 0};
        if (!m_wait.Poll(&answers, 1) || (answers.revents & (POLLHUP | POLLERR)) != 0)
            return false;
        char made[64];
        while (::read(m_replies, made, sizeof made) < 0 && errno == EINTR) {
        }
    }
    return true;
}

char *CaptureWriter::Room()
{
    // A writer that failed or was killed no longer writes: without this the
    // texts would fill the ring before anyone heard of it.
    if (m_pid <= 0 || m_shared->failed.load(std::memory_order_relaxed) || Gone())
        return nullptr;
    const uint64_t entries = m_published + 1 > kEntries ? m_published + 1 - kEntries : 0;
    const uint64_t bytes = m_head + kLargestText + 1 > kRingBytes ? m_head + kLargestText + 1 - kRingBytes : 0;
    if (!WaitForWriter(entries, bytes))
        return nullptr;
    return m_ring + m_head % kRingBytes;
}

void CaptureWriter::Publish(size_t size, bool record)
{
    m_shared->sizes[m_published % kEntries] = static_cast<uint32_t>(size) | (record ? kRecordMark : 0);
    m_head += size;
    m_shared->published.store(++m_published, std::memory_order_seq_cst);
    if (m_shared->writerWaits.exchange(0, std::memory_order_seq_cst) != 0) {
        const char ring = 1;
        // A full bell has rung enough; a dead writer's brings no SIGPIPE.
        while (::write(m_bell, &ring, 1) < 0 && errno == EINTR) {
        }
    }
}

bool CaptureWriter::Flush()
{
    if (m_pid <= 0 || Gone())
        return false;
    return WaitForWriter(m_published, m_head) && !m_shared->failed.load(std::memory_order_relaxed);
}

char CaptureWriter::ReadAnswer()
{
    for (;;) {
        pollfd answers{m_replies, POLLIN, 0};
        if (!m_wait.Poll(&answers, 1))
            return 0;
        char answer = 0;
        ssize_t got;
        while ((got = ::read(m_replies, &answer, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1)
            return 0;  // the writer has ended without one
        if (answer != kRoomMade)
            return answer;
    }
}

uint64_t CaptureWriter::RecordsWritten() const
{
    return m_shared ? m_shared->records.load(std::memory_order_relaxed) : m_recordsWritten;
}

bool CaptureWriter::Finish()
{
    if (m_pid <= 0)
        return true;
    ::close(m_bell);
    ::close(m_unrung);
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
    munmap(m_ring, 2 * kRingBytes);
    munmap(m_shared, sizeof *m_shared);
    m_shared = nullptr;
    m_ring = nullptr;
    m_pid = -1;
    m_file = m_bell = m_unrung = m_replies = -1;
    return ended && answer == kFinished;
}
