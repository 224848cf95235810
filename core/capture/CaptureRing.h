// The memory a capture writer shares with the tool: the texts in a ring,
// their sizes, and where each side stands. One memfd holds it all, made by
// the tool before the writer starts and handed to it open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <limits.h>
#include <pthread.h>

namespace capture_ring {

// 4 MiB of texts: 18,000 records of 64 bytes, 1,300 of 1026.
constexpr size_t kRingBytes = size_t{4} << 20;
constexpr size_t kEntries = size_t{1} << 15;
constexpr uint32_t kRecordMark = 1U << 31;  // in a text's size: the text is a record
// A torn text found at a file's end is at most PIPE_BUF bytes.
constexpr size_t kLargestText = PIPE_BUF - sizeof(uint32_t);

// What the writer is writing, set before each write: after its death the
// file's size tells how much of the block reached the file.
struct Block {
    uint64_t fromEntry;
    uint64_t toEntry;
    uint64_t fromByte;  // in the ring's stream of bytes
    uint64_t bytes;
    uint64_t records;        // records among its texts
    int64_t fileSizeBefore;  // -1: not known
    uint64_t recordsBefore;  // records in the file before it
};

// What each side writes often sits on a cache line of its own: a line both
// write moves between the cores at every record.
struct Shared {
    // Held by the writer as long as it lives: the tool learns of its end
    // from the lock, without a system call.
    pthread_mutex_t alive;
    std::atomic<bool> started{false};  // from when it holds that lock
    std::atomic<bool> failed{false};   // set when the writer stops on a failure
    // Written by the tool.
    alignas(64) std::atomic<uint64_t> published{0};  // texts the tool has published
    std::atomic<uint32_t> toolWaits{0};              // the tool waits for room or for the file
    // Written by the writer.
    alignas(64) std::atomic<uint64_t> written{0};  // texts the writer is through with
    std::atomic<uint64_t> writtenBytes{0};
    std::atomic<uint64_t> records{0};      // records it has written
    std::atomic<uint32_t> writerWaits{0};  // the writer sleeps until the bell rings
    // Two, so that one is always whole while the other is filled in.
    alignas(64) Block blocks[2];
    std::atomic<uint32_t> block{0};  // which of them is current
    uint32_t sizes[kEntries];        // each text's size and record mark
};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "shared between two processes");

// The shared part and the ring, the ring mapped twice in a row so that a
// text never wraps; unmapped with Unmap.
struct Mapping {
    Shared *shared = nullptr;
    char *ring = nullptr;
};

// A new memfd of the right size (close-on-exec), or -1.
int CreateRingFile();
// Maps `fd` as the tool or the writer; shared == nullptr when it cannot.
Mapping Map(int fd);
void Unmap(Mapping &mapping);

}  // namespace capture_ring
