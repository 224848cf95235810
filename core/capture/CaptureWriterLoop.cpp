#include "CaptureWriterLoop.h"

#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CaptureAppend.h"

namespace {

using capture_ring::kEntries;
using capture_ring::kRingBytes;

// Once the ring is empty the writer lets texts gather for a moment: one
// write of many texts costs little more than one of a single text.
constexpr long kGatheringNanoseconds = 1'000'000;
constexpr size_t kGatheredEnough = 256 * 1024;
// A writer killed in a write leaves part of it; smaller writes leave less
// for the tool to finish.
constexpr size_t kLargestWrite = 1024 * 1024;

enum ExitCode { kAllWritten = 0, kWriteFailed = 1, kNoMemory = 3, kNotOurText = 4 };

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

// Tells the tool what is about to be written, so that it can finish the
// block should the writer be killed in it.
void AnnounceBlock(int fileFd, capture_ring::Shared *shared, const capture_ring::Block &block)
{
    const uint32_t next = 1 - shared->block.load(std::memory_order_relaxed);
    shared->blocks[next] = block;
    struct stat info{};
    shared->blocks[next].fileSizeBefore = ::fstat(fileFd, &info) == 0 ? info.st_size : -1;
    shared->block.store(next, std::memory_order_release);
}

// Writes the published texts from `from` on in one go; false when the
// file would not take them.
int WriteTexts(int fileFd, const char *ring, capture_ring::Shared *shared, uint64_t from, uint64_t &to,
               uint64_t &bytes, uint64_t &records, size_t *ends)
{
    const size_t start = bytes % kRingBytes;
    size_t size = 0;
    uint64_t blockRecords = 0;
    size_t count = 0;
    for (uint64_t entry = from; entry < to; ++entry) {
        uint32_t text = shared->sizes[entry % kEntries];
        blockRecords += (text & capture_ring::kRecordMark) != 0;
        text &= ~capture_ring::kRecordMark;
        if (text > capture_ring::kLargestText)
            return kNotOurText;
        size += text;
        ends[count++] = size;
        if (size >= kLargestWrite) {
            to = entry + 1;
            break;
        }
    }
    AnnounceBlock(fileFd, shared, {from, to, bytes, size, blockRecords, -1, records});
    if (count > 0 && !AppendTexts(fileFd, ring + start, size, ends, count))
        return kWriteFailed;
    bytes += size;
    records += blockRecords;
    shared->records.store(records, std::memory_order_relaxed);
    return kAllWritten;
}

int WriteUntilTheToolIsDone(int bell, int replies, int fileFd, capture_ring::Shared *shared, const char *ring)
{
    // Fresh pages, not a heap the tool's other threads may have held locked
    // when a forked writer began.
    constexpr size_t kMemorySize = kEntries * sizeof(size_t);
    void *memory = mmap(nullptr, kMemorySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return kNoMemory;
    auto *ends = static_cast<size_t *>(memory);
    uint64_t written = 0;
    uint64_t bytes = 0;
    uint64_t records = 0;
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
        code = WriteTexts(fileFd, ring, shared, written, published, bytes, records, ends);
        if (code != kAllWritten)
            break;
        const uint64_t gathered = bytes - shared->writtenBytes.load(std::memory_order_relaxed);
        written = published;
        shared->writtenBytes.store(bytes, std::memory_order_release);
        shared->written.store(written, std::memory_order_seq_cst);
        if (shared->toolWaits.exchange(0, std::memory_order_seq_cst) != 0)
            Answer(replies, kCaptureRoomMade);
        if (toolThere && gathered < kGatheredEnough) {
            const timespec gathering{0, kGatheringNanoseconds};
            nanosleep(&gathering, nullptr);
        }
    }
    munmap(memory, kMemorySize);
    if (code == kAllWritten)
        Answer(replies, kCaptureFinished);
    return code;
}

}  // namespace

int RunCaptureWriter(int bell, int replies, int fileFd, capture_ring::Mapping ring)
{
    pthread_mutex_lock(&ring.shared->alive);
    ring.shared->started.store(true, std::memory_order_release);
    const int code = WriteUntilTheToolIsDone(bell, replies, fileFd, ring.shared, ring.ring);
    if (code != kAllWritten)
        ring.shared->failed.store(true);
    return code;
}
