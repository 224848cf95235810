// A pcap file of USB transfers in the Linux usbmon link type, which Wireshark
// and tshark open: each transfer is a submit event and a completion event,
// with the data where usbmon puts it (OUT with the submit, IN with the
// completion). Safe to use from several threads at once, without a lock: an
// event is stamped and copied whole into a ring, and the thread whose event
// fills a block writes out what is there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

enum class UsbTransferType : uint8_t { Interrupt = 1, Control = 2, Bulk = 3 };

// Where a transfer goes, as a capture names it.
struct PcapEndpoint {
    uint16_t bus = 1;
    uint8_t address = 1;
    uint8_t number = 1;  // 1..15
    bool in = false;
    UsbTransferType type = UsbTransferType::Bulk;
    int32_t interval = 0;  // interrupt endpoints: the descriptor's bInterval
};

// A transfer whose submit is in the file.
struct PcapSubmitted {
    uint64_t id = 0;
    PcapEndpoint endpoint;
};

class PcapWriter {
public:
    PcapWriter() = default;
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;
    ~PcapWriter();

    // Creates (or empties) the file and writes the file header.
    bool Open(const char *path);
    bool IsOpen() const;
    // Writes out what is buffered and closes; false when any write failed.
    bool Close();
    // A write has failed: the file cannot be whole. Known at the write that
    // failed (the file is written a buffer at a time).
    bool Failed() const;
    // Why Open or the first failed write failed.
    std::string Error() const;

    // The submit event, stamped now. `data` is the OUT payload (`length`
    // bytes); for IN, `length` is what the read asks for and data is unused.
    PcapSubmitted Submit(const PcapEndpoint &endpoint, const uint8_t *data, uint32_t length);
    // The submit of a control transfer on endpoint 0 (`endpoint` with number
    // 0 and the direction of the data stage): the 8-byte setup packet in the
    // header, then the OUT data stage like Submit.
    PcapSubmitted SubmitControl(const PcapEndpoint &endpoint, const uint8_t (&setup)[8], const uint8_t *data,
                                uint32_t length);
    // The completion event, stamped now: `actual` bytes moved, the IN data in
    // `data`; `status` is usbmon's: 0 or a negative errno.
    void Complete(const PcapSubmitted &transfer, int32_t status, const uint8_t *data, uint32_t actual);

private:
    void WriteEvent(const PcapSubmitted &transfer, char kind, int32_t status, uint32_t length,
                    const uint8_t *data, uint32_t captured, const uint8_t *setup = nullptr);
    // Room for `size` bytes at stream position `at`, stamped `now`: the stamp
    // is taken with the room, so that the file is in time order. False once
    // closed.
    bool Reserve(size_t size, uint64_t &at, timespec &now);
    void CopyIn(uint64_t at, const void *bytes, size_t size);
    // Visible to the writing once every record before it is.
    void Publish(uint64_t at, size_t size);
    // Writes out what is published, unless another thread is at it.
    void Flush();
    void WriteOut(uint64_t from, uint64_t to);
    // Keeps the first failure and its reason.
    void NoteFailure(int error);

    std::unique_ptr<uint8_t[]> m_ring;
    int m_fd = -1;
    std::atomic<bool> m_open{false};
    std::atomic<uint64_t> m_nextId{1};
    // Positions in the stream of the file's bytes: handed out (its top bit:
    // closed), whole, in the file.
    static constexpr uint64_t kClosed = uint64_t(1) << 63;
    std::atomic<uint64_t> m_reserved{kClosed};
    std::atomic<uint64_t> m_published{0};
    std::atomic<uint64_t> m_written{0};
    std::atomic<bool> m_flushing{false};
    std::atomic<bool> m_failed{false};
    std::string m_openError;
    std::string m_writeError;  // set once, before m_failed
};
