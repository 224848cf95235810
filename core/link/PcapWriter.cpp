#include "PcapWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pcap/dlt.h>

#include "UsbmonHeader.h"

namespace {

// A record's header in the file, and the file's own (pcap's format, version 2.4).
struct RecordHeader {
    uint32_t seconds;
    uint32_t microseconds;
    uint32_t captured;
    uint32_t length;
};
struct FileHeader {
    uint32_t magic = 0xA1B2C3D4;  // microsecond stamps, in the writer's order
    uint16_t major = 2;
    uint16_t minor = 4;
    int32_t zone = 0;
    uint32_t sigfigs = 0;
    uint32_t snapLength;
    uint32_t linkType = DLT_USB_LINUX_MMAPPED;
};
static_assert(sizeof(RecordHeader) == 16 && sizeof(FileHeader) == 24, "pcap's layout");

// usbmon keeps the data it copies to this much; larger transfers are cut.
constexpr uint32_t kMaxCaptured = 262144 - sizeof(UsbmonHeader);
constexpr int32_t kInProgress = -115;  // -EINPROGRESS, every submit's status
constexpr uint32_t kDirectionIn = 0x200;  // URB_DIR_IN among the transfer flags

// Four of the largest records; a block is what one write takes.
constexpr size_t kRingBytes = size_t(2) << 20;
constexpr size_t kBlockBytes = size_t(64) << 10;
static_assert(kRingBytes >= 4 * (sizeof(RecordHeader) + sizeof(UsbmonHeader) + kMaxCaptured));

// The file opened without blocking (a FIFO nobody reads would hold the open
// for ever) and taken only when it is a file or a device: a pipe's reader may
// stop reading, and every transfer would then wait on the trace.
int OpenOutput(const char *path, std::string &error)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        error = "不是普通文件或设备";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

PcapWriter::~PcapWriter()
{
    Close();
}

// libpcap's own dumper goes through stdio, a lock a call; the format is small
// enough to write here.
bool PcapWriter::Open(const char *path)
{
    Close();
    m_openError.clear();
    m_writeError.clear();
    m_failed = false;
    m_fd = OpenOutput(path, m_openError);
    if (m_fd < 0)
        return false;
    if (!m_ring)
        m_ring = std::make_unique_for_overwrite<uint8_t[]>(kRingBytes);
    FileHeader header;
    header.snapLength = sizeof(UsbmonHeader) + kMaxCaptured;
    std::memcpy(m_ring.get(), &header, sizeof header);
    m_written = 0;
    m_published = sizeof header;
    m_flushing = false;
    m_reserved = sizeof header;
    m_open = true;
    return true;
}

bool PcapWriter::IsOpen() const
{
    return m_open.load();
}

bool PcapWriter::Close()
{
    if (!m_open.exchange(false))
        return m_openError.empty() && !m_failed;
    // No room is handed out after this; the events that have room are copied
    // in, a flush under way ends, and none starts after it: a transfer still
    // holding the writer writes nothing more.
    const uint64_t end = m_reserved.fetch_or(kClosed, std::memory_order_acq_rel);
    while (m_published.load(std::memory_order_acquire) != end)
        std::this_thread::yield();
    while (m_flushing.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    WriteOut(m_written.load(std::memory_order_relaxed), end);
    m_written.store(end, std::memory_order_release);
    if (::close(m_fd) != 0)
        NoteFailure(errno);
    m_fd = -1;
    return !m_failed;
}

bool PcapWriter::Failed() const
{
    return m_failed.load(std::memory_order_acquire);
}

std::string PcapWriter::Error() const
{
    return Failed() ? m_writeError : m_openError;
}

void PcapWriter::NoteFailure(int error)
{
    if (m_failed.load(std::memory_order_relaxed))
        return;
    m_writeError = std::strerror(error);
    m_failed.store(true, std::memory_order_release);
}

PcapSubmitted PcapWriter::Submit(const PcapEndpoint &endpoint, const uint8_t *data, uint32_t length)
{
    PcapSubmitted transfer;
    transfer.endpoint = endpoint;
    transfer.id = m_nextId.fetch_add(1, std::memory_order_relaxed);
    WriteEvent(transfer, 'S', kInProgress, length, endpoint.in ? nullptr : data, endpoint.in ? 0 : length);
    return transfer;
}

PcapSubmitted PcapWriter::SubmitControl(const PcapEndpoint &endpoint, const uint8_t (&setup)[8],
                                        const uint8_t *data, uint32_t length)
{
    PcapSubmitted transfer;
    transfer.endpoint = endpoint;
    transfer.id = m_nextId.fetch_add(1, std::memory_order_relaxed);
    WriteEvent(transfer, 'S', kInProgress, length, endpoint.in ? nullptr : data, endpoint.in ? 0 : length, setup);
    return transfer;
}

void PcapWriter::Complete(const PcapSubmitted &transfer, int32_t status, const uint8_t *data, uint32_t actual)
{
    const bool in = transfer.endpoint.in;
    WriteEvent(transfer, 'C', status, actual, in ? data : nullptr, in ? actual : 0);
}

void PcapWriter::WriteEvent(const PcapSubmitted &transfer, char kind, int32_t status, uint32_t length,
                            const uint8_t *data, uint32_t captured, const uint8_t *setup)
{
    const PcapEndpoint &endpoint = transfer.endpoint;
    if (!data)
        captured = 0;
    captured = std::min(captured, kMaxCaptured);
    const size_t size = sizeof(RecordHeader) + sizeof(UsbmonHeader) + captured;
    uint64_t at = 0;
    timespec now{};
    if (!Reserve(size, at, now))
        return;

    UsbmonHeader header{};
    header.id = transfer.id;
    header.type = static_cast<uint8_t>(kind);
    header.transferType = static_cast<uint8_t>(endpoint.type);
    header.endpoint = static_cast<uint8_t>((endpoint.number & 0x0F) | (endpoint.in ? 0x80 : 0));
    header.device = endpoint.address;
    header.bus = endpoint.bus;
    header.setupFlag = setup ? 0 : '-';
    if (setup)
        std::memcpy(header.setup, setup, sizeof header.setup);
    // Which side carries no data: an IN submit, an OUT completion.
    const bool dataSide = endpoint.in == (kind == 'C');
    header.dataFlag = dataSide ? 0 : (endpoint.in ? '<' : '>');
    header.seconds = now.tv_sec;
    header.microseconds = static_cast<int32_t>(now.tv_nsec / 1000);
    header.status = status;
    header.length = length;
    header.captured = captured;
    header.interval = endpoint.type == UsbTransferType::Interrupt ? endpoint.interval : 0;
    header.transferFlags = endpoint.in ? kDirectionIn : 0;

    RecordHeader record{};
    record.seconds = static_cast<uint32_t>(now.tv_sec);
    record.microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
    record.captured = static_cast<uint32_t>(sizeof header + captured);
    record.length = static_cast<uint32_t>(sizeof header + (dataSide ? length : 0));

    CopyIn(at, &record, sizeof record);
    CopyIn(at + sizeof record, &header, sizeof header);
    if (captured)
        CopyIn(at + sizeof record + sizeof header, data, captured);
    Publish(at, size);
    if (at + size - m_written.load(std::memory_order_acquire) >= kBlockBytes)
        Flush();
}

bool PcapWriter::Reserve(size_t size, uint64_t &at, timespec &now)
{
    uint64_t head = m_reserved.load(std::memory_order_acquire);
    for (;;) {
        if (head & kClosed)
            return false;
        if (head + size - m_written.load(std::memory_order_acquire) > kRingBytes) {
            // Full: write out what is there, or let the thread at it finish.
            Flush();
            std::this_thread::yield();
            head = m_reserved.load(std::memory_order_acquire);
            continue;
        }
        // Read after the last room handed out was seen: no earlier stamp in
        // the file can be later than this one.
        clock_gettime(CLOCK_REALTIME, &now);
        if (m_reserved.compare_exchange_weak(head, head + size, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            at = head;
            return true;
        }
    }
}

void PcapWriter::CopyIn(uint64_t at, const void *bytes, size_t size)
{
    const size_t offset = at % kRingBytes;
    const size_t first = std::min(size, kRingBytes - offset);
    std::memcpy(m_ring.get() + offset, bytes, first);
    std::memcpy(m_ring.get(), static_cast<const uint8_t *>(bytes) + first, size - first);
}

void PcapWriter::Publish(uint64_t at, size_t size)
{
    // An earlier record is still being copied in; it is moments from done.
    while (m_published.load(std::memory_order_acquire) != at)
        std::this_thread::yield();
    m_published.store(at + size, std::memory_order_release);
}

void PcapWriter::Flush()
{
    if (m_flushing.exchange(true, std::memory_order_acquire))
        return;
    const uint64_t from = m_written.load(std::memory_order_relaxed);
    const uint64_t to = m_published.load(std::memory_order_acquire);
    if (to > from) {
        WriteOut(from, to);
        m_written.store(to, std::memory_order_release);
    }
    m_flushing.store(false, std::memory_order_release);
}

void PcapWriter::WriteOut(uint64_t from, uint64_t to)
{
    // After a failed write the rest is let go: the file cannot be whole, and
    // the transfers go on.
    while (from < to && !m_failed.load(std::memory_order_relaxed)) {
        const size_t offset = from % kRingBytes;
        const size_t first = std::min<uint64_t>(to - from, kRingBytes - offset);
        iovec pieces[2] = {{m_ring.get() + offset, first}, {m_ring.get(), size_t(to - from - first)}};
        const ssize_t written = ::writev(m_fd, pieces, pieces[1].iov_len ? 2 : 1);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            NoteFailure(written < 0 ? errno : EIO);
            return;
        }
        from += static_cast<uint64_t>(written);
    }
}
