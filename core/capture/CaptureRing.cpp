/*
 * Lays out one memory file in a process's address space so that running past the ring's end comes
 * out at its start.
 */
#include "CaptureRing.h"

#include <sys/mman.h>
#include <unistd.h>

namespace capture_ring {
namespace {

constexpr size_t kPage = 4096;
// Rounded up to whole pages: mmap takes the ring's file offset only at a page boundary.
constexpr size_t kSharedBytes = (sizeof(Shared) + kPage - 1) / kPage * kPage;
constexpr size_t kFileBytes = kSharedBytes + kRingBytes;
constexpr size_t kMappedBytes = kSharedBytes + 2 * kRingBytes;

}  // namespace

int CreateRingFile()
{
    const int fd = memfd_create("zq640-capture", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, kFileBytes) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Mapping Map(int fd)
{
    // Reserves the whole range first, since MAP_FIXED replaces whatever already lies at its
    // address.
    void *place = mmap(nullptr, kMappedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (place == MAP_FAILED)
        return {};
    char *base = static_cast<char *>(place);
    // With both views, 10 bytes written from ring offset 4194300 put their last 6 at offsets 0 to
    // 5.
    const bool mapped =
        mmap(base, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
        mmap(base + kFileBytes, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, kSharedBytes) !=
            MAP_FAILED;
    if (!mapped) {
        munmap(base, kMappedBytes);
        return {};
    }
    return {reinterpret_cast<Shared *>(base), base + kSharedBytes};
}

void Unmap(Mapping &mapping)
{
    if (mapping.shared)
        munmap(mapping.shared, kMappedBytes);
    // Cleared, so that a second call does nothing.
    mapping = {};
}

}  // namespace capture_ring
