#include "PcapWriter.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pcap/pcap.h>

#include "UsbmonHeader.h"

namespace {

// usbmon keeps the data it copies to this much; larger transfers are cut.
constexpr uint32_t kMaxCaptured = 262144 - sizeof(UsbmonHeader);
constexpr int32_t kInProgress = -115;  // -EINPROGRESS, every submit's status
constexpr uint32_t kDirectionIn = 0x200;  // URB_DIR_IN among the transfer flags

// The file opened without blocking (a FIFO nobody reads would hold the open
// for ever) and taken only when it is a file or a device: a pipe's reader may
// stop reading, and every transfer would then wait on the trace.
FILE *OpenOutput(const char *path, std::string &error)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        error = "不是普通文件或设备";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = ::fdopen(fd, "wb");
    if (!file) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace

PcapWriter::~PcapWriter()
{
    Close();
}

bool PcapWriter::Open(const char *path)
{
    Close();
    const std::lock_guard<std::mutex> guard(m_lock);
    m_pcap = pcap_open_dead(DLT_USB_LINUX_MMAPPED, sizeof(UsbmonHeader) + kMaxCaptured);
    if (!m_pcap) {
        m_error = "pcap_open_dead";
        return false;
    }
    FILE *file = OpenOutput(path, m_error);
    m_dumper = file ? pcap_dump_fopen(m_pcap, file) : nullptr;
    if (!m_dumper) {
        if (file) {
            m_error = pcap_geterr(m_pcap);
            std::fclose(file);
        }
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    m_error.clear();
    m_failed = false;
    return true;
}

bool PcapWriter::IsOpen() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_dumper != nullptr;
}

bool PcapWriter::Close()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_dumper)
        return m_error.empty();
    if (!m_failed && (pcap_dump_flush(m_dumper) != 0 || std::ferror(pcap_dump_file(m_dumper))))
        NoteFailure();
    pcap_dump_close(m_dumper);
    pcap_close(m_pcap);
    m_dumper = nullptr;
    m_pcap = nullptr;
    return !m_failed;
}

bool PcapWriter::Failed() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_failed;
}

std::string PcapWriter::Error() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

void PcapWriter::NoteFailure()
{
    // errno is the failed call's: nothing has run on this thread since.
    m_failed = true;
    m_error = std::strerror(errno);
}

PcapSubmitted PcapWriter::Submit(const PcapEndpoint &endpoint, const uint8_t *data, uint32_t length)
{
    PcapSubmitted transfer;
    transfer.endpoint = endpoint;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        transfer.id = m_nextId++;
    }
    WriteEvent(transfer, 'S', kInProgress, length, endpoint.in ? nullptr : data, endpoint.in ? 0 : length);
    return transfer;
}

PcapSubmitted PcapWriter::SubmitControl(const PcapEndpoint &endpoint, const uint8_t (&setup)[8],
                                        const uint8_t *data, uint32_t length)
{
    PcapSubmitted transfer;
    transfer.endpoint = endpoint;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        transfer.id = m_nextId++;
    }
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
    // Stamped under the lock, so that the file is in time order whatever
    // thread writes.
    const std::lock_guard<std::mutex> guard(m_lock);
    if (!m_dumper)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const PcapEndpoint &endpoint = transfer.endpoint;
    if (!data)
        captured = 0;
    captured = std::min(captured, kMaxCaptured);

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

    pcap_pkthdr record{};
    record.ts.tv_sec = now.tv_sec;
    record.ts.tv_usec = now.tv_nsec / 1000;
    record.caplen = sizeof header + captured;
    record.len = sizeof header + (dataSide ? length : 0);

    // One buffer, one record: pcap_dump takes a record in one piece.
    thread_local std::vector<uint8_t> buffer;
    buffer.resize(record.caplen);
    std::memcpy(buffer.data(), &header, sizeof header);
    if (captured)
        std::memcpy(buffer.data() + sizeof header, data, captured);
    pcap_dump(reinterpret_cast<u_char *>(m_dumper), &record, buffer.data());
    if (!m_failed && std::ferror(pcap_dump_file(m_dumper)))
        NoteFailure();
}
