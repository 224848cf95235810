#include "CaptureWriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CaptureAppend.h"
#include "CaptureTail.h"
#include "CaptureWriterLoop.h"

namespace {

using capture_ring::kEntries;
using capture_ring::kRecordMark;
using capture_ring::kRingBytes;

constexpr size_t kPassed = 4;  // bell, replies, file, ring

void CloseEveryDescriptorBut(const int (&kept)[kPassed])
{
    // No allocation: this runs after a fork.
    int keep[kPassed];
    std::copy(std::begin(kept), std::end(kept), keep);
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
void BecomeWriter(const int (&kept)[kPassed])
{
    setsid();
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signal, &ignore, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseEveryDescriptorBut(kept);
    for (const int fd : kept)
        fcntl(fd, F_SETFD, 0);
}

bool Executable(const std::string &path)
{
    return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// The zq640-capture program: beside the running program as installed, or
// where the build put it; empty when neither is there.
std::string WriterProgram()
{
    char self[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = size > 0 ? std::string(self, static_cast<size_t>(size)) : std::string();
    folder.erase(folder.find_last_of('/') + 1);
    const std::string installed = folder.empty() ? std::string() : folder + ZQ_CAPTURE_WRITER_FROM_BIN;
    if (Executable(installed))
        return installed;
    return Executable(ZQ_CAPTURE_WRITER_BUILT) ? ZQ_CAPTURE_WRITER_BUILT : std::string();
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

int64_t FileSize(int fd)
{
    struct stat info{};
    return ::fstat(fd, &info) == 0 ? info.st_size : -1;
}

}  // namespace

bool CaptureWriter::Start(int fileFd)
{
    // A writer of ours holds its file shared; one that holds it alone knows
    // that no other is half-way through a write.
    if (::flock(fileFd, LOCK_EX | LOCK_NB) == 0)
        CutTornTail(fileFd);
    ::flock(fileFd, LOCK_SH);
    // Looked for each time: a program can be installed while the tool runs.
    // A test that replaces the write call needs the writer to inherit it.
    const std::string program = CaptureWriteCallReplaced() ? std::string() : WriterProgram();
    const int ringFd = capture_ring::CreateRingFile();
    capture_ring::Mapping ring = ringFd >= 0 ? capture_ring::Map(ringFd) : capture_ring::Mapping{};
    int bell[2] = {-1, -1};
    int replies[2] = {-1, -1};
    const auto undo = [&] {
        for (const int fd : {bell[0], bell[1], replies[0], replies[1], ringFd})
            if (fd >= 0)
                ::close(fd);
        capture_ring::Unmap(ring);
        return false;
    };
    if (!ring.shared)
        return undo();
    auto *shared = new (ring.shared) capture_ring::Shared;
    shared->blocks[0] = {0, 0, 0, 0, 0, FileSize(fileFd), 0};
    if (!InitAlive(&shared->alive) || pipe2(bell, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
        return undo();
    char arguments[kPassed][16];
    const int passed[kPassed] = {bell[0], replies[1], fileFd, ringFd};
    for (size_t i = 0; i < kPassed; ++i)
        std::snprintf(arguments[i], sizeof arguments[i], "%d", passed[i]);
    char *const argv[] = {const_cast<char *>("zq640-capture"), arguments[0], arguments[1], arguments[2],
                          arguments[3], nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        BecomeWriter(passed);
        if (!program.empty())
            execv(program.c_str(), argv);
        // Without its program the writer runs here, in a copy of the tool.
        prctl(PR_SET_NAME, "zq640-capture");
        _exit(RunCaptureWriter(bell[0], replies[1], fileFd, ring));
    }
    if (pid < 0)
        return undo();
    ::close(replies[1]);
    ::close(ringFd);
    fcntl(bell[1], F_SETFL, O_NONBLOCK);
    m_pid = pid;
    m_ring = ring;
    m_published = 0;
    m_head = 0;
    m_gone = false;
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
    capture_ring::Shared *const shared = m_ring.shared;
    // Until it holds the lock, its answers end when it goes: the lock taken
    // here meanwhile could keep it from starting.
    if (!shared->started.load(std::memory_order_acquire)) {
        pollfd answers{m_replies, POLLIN, 0};
        return ::poll(&answers, 1, 0) > 0 && (answers.revents & (POLLHUP | POLLERR)) != 0;
    }
    // The writer holds its lock from its start to its end, however it ends.
    const int held = pthread_mutex_trylock(&shared->alive);
    if (held == EBUSY)
        return false;
    if (held == EOWNERDEAD)
        pthread_mutex_consistent(&shared->alive);
    if (held == 0 || held == EOWNERDEAD)
        pthread_mutex_unlock(&shared->alive);
    return true;
}

void CaptureWriter::WriteWhatItLeft()
{
    if (m_gone)
        return;
    m_gone = true;
    const capture_ring::Shared *const shared = m_ring.shared;
    m_recordsWritten = shared->records.load(std::memory_order_relaxed);
    // A writer that failed stopped at a whole text; the file would fail here too.
    // Another writer of ours at the file: what is whole there is not known.
    if (shared->failed.load() || ::flock(m_file, LOCK_EX | LOCK_NB) != 0)
        return;
    CutTornTail(m_file);
    const capture_ring::Block block = shared->blocks[shared->block.load(std::memory_order_acquire)];
    // Whole texts from `entry` on that make up `bytes` of the file; false
    // when the bytes do not end where a text does.
    uint64_t entry = block.fromEntry;
    uint64_t at = block.fromByte;
    uint64_t records = block.recordsBefore;
    const auto take = [&](uint64_t bytes) {
        for (uint64_t taken = 0; taken < bytes; ++entry) {
            if (entry == m_published)
                return false;
            const uint32_t text = shared->sizes[entry % kEntries];
            taken += text & ~kRecordMark;
            records += (text & kRecordMark) != 0;
            at += text & ~kRecordMark;
            if (taken > bytes)
                return false;
        }
        return true;
    };
    const int64_t size = FileSize(m_file);
    const int64_t inFile = size - block.fileSizeBefore;
    bool known = block.fileSizeBefore >= 0 && inFile >= 0 && static_cast<uint64_t>(inFile) <= block.bytes;
    if (known && static_cast<uint64_t>(inFile) == block.bytes) {
        // Its texts may already be overwritten in the ring.
        entry = block.toEntry;
        at += block.bytes;
        records += block.records;
    } else if (known)
        known = take(static_cast<uint64_t>(inFile));
    if (known && entry < m_published) {
        std::vector<size_t> ends;
        ends.reserve(m_published - entry);
        size_t end = 0;
        for (uint64_t e = entry; e < m_published; ++e)
            ends.push_back(end += shared->sizes[e % kEntries] & ~kRecordMark);
        const uint64_t from = at;
        const int64_t before = FileSize(m_file);
        if (AppendTexts(m_file, m_ring.ring + from % kRingBytes, end, ends.data(), ends.size()))
            known = take(end);
        else
            known = before >= 0 && take(static_cast<uint64_t>(FileSize(m_file) - before));
    }
    if (known)
        m_recordsWritten = records;
    ::flock(m_file, LOCK_SH);
}

bool CaptureWriter::WaitForWriter(uint64_t entries, uint64_t bytes)
{
    capture_ring::Shared *const shared = m_ring.shared;
    const auto reached = [&] {
        return shared->written.load(std::memory_order_seq_cst) >= entries &&
               shared->writtenBytes.load(std::memory_order_acquire) >= bytes;
    };
    while (!reached()) {
        shared->toolWaits.store(1, std::memory_order_seq_cst);
        if (reached())
            break;
        if (shared->failed.load(std::memory_order_relaxed))
            return false;
        pollfd answers{m_replies, POLLIN, 0};
        if (!m_wait.Poll(&answers, 1))
            return false;
        if ((answers.revents & (POLLHUP | POLLERR)) != 0) {
            WriteWhatItLeft();
            return false;
        }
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
    if (m_pid <= 0 || m_gone || m_ring.shared->failed.load(std::memory_order_relaxed))
        return nullptr;
    if (Gone()) {
        WriteWhatItLeft();
        return nullptr;
    }
    const uint64_t entries = m_published + 1 > kEntries ? m_published + 1 - kEntries : 0;
    const uint64_t bytes = m_head + kLargestText + 1 > kRingBytes ? m_head + kLargestText + 1 - kRingBytes : 0;
    if (!WaitForWriter(entries, bytes))
        return nullptr;
    return m_ring.ring + m_head % kRingBytes;
}

void CaptureWriter::Publish(size_t size, bool record)
{
    capture_ring::Shared *const shared = m_ring.shared;
    shared->sizes[m_published % kEntries] = static_cast<uint32_t>(size) | (record ? kRecordMark : 0);
    m_head += size;
    shared->published.store(++m_published, std::memory_order_seq_cst);
    // Read first: only a writer asleep costs the tool a write to its line.
    if (shared->writerWaits.load(std::memory_order_seq_cst) != 0 &&
        shared->writerWaits.exchange(0, std::memory_order_seq_cst) != 0) {
        const char ring = 1;
        // A full bell has rung enough; a dead writer's brings no SIGPIPE.
        while (::write(m_bell, &ring, 1) < 0 && errno == EINTR) {
        }
    }
}

bool CaptureWriter::Flush()
{
    if (m_pid <= 0 || m_gone)
        return false;
    if (Gone()) {
        WriteWhatItLeft();
        return false;
    }
    return WaitForWriter(m_published, m_head) && !m_ring.shared->failed.load(std::memory_order_relaxed);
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
        if (answer != kCaptureRoomMade)
            return answer;
    }
}

uint64_t CaptureWriter::RecordsWritten() const
{
    return m_ring.shared && !m_gone ? m_ring.shared->records.load(std::memory_order_relaxed) : m_recordsWritten;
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
    // Killed part-way through a write: what it tore goes, and what it left
    // is written here, unless another writer of ours is at the file.
    if (ended && WIFSIGNALED(status))
        WriteWhatItLeft();
    ::close(m_file);
    if (!m_gone)
        m_recordsWritten = m_ring.shared->records.load(std::memory_order_relaxed);
    capture_ring::Unmap(m_ring);
    m_pid = -1;
    m_gone = false;
    m_file = m_bell = m_unrung = m_replies = -1;
    return ended && answer == kCaptureFinished;
}
