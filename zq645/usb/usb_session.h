// One open USB device: its claimed interface and the transfers on it.
#ifndef ZQ645_USB_SESSION_H
#define ZQ645_USB_SESSION_H

#include <libusb-1.0/libusb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "direction.h"

namespace zq645usb {

using zq645::Direction;
struct Completion;  // a transfer's end, for the thread waiting on it

class UsbSession {
public:
    // Opens the device and claims the interface. On failure returns null and
    // sets *reason to the ZQ645_OPEN_* reason.
    static std::shared_ptr<UsbSession> open(libusb_device *device, int interfaceNumber, int32_t *reason);
    ~UsbSession();
    UsbSession(const UsbSession &) = delete;
    UsbSession &operator=(const UsbSession &) = delete;

    // Both block until the transfer ends, is aborted, the session ends or
    // timeoutMs passes (0: no bound; libusb's own transfer timeout).
    bool write(int endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs);
    bool read(int endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs);

    // One control transfer on endpoint 0; blocks like write and read.
    bool control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void *data,
                 uint32_t *length, uint32_t timeoutMs);

    // Clears the halt of an endpoint address of the claimed interface.
    bool clearHalt(int32_t address);
    libusb_device_handle *handle() const { return m_handle; }

    // Keeps `transfers` IN transfers in flight on an endpoint for its reads;
    // 0 cancels them and keeps what they received for the next reads.
    bool queueReads(int endpoint, int transfers);
    // Bytes received that no read took before their session closed, process-wide.
    static uint64_t unreadAtClose();

    // Cancels the transfers of one direction now in flight.
    void abort(Direction direction);
    // Makes every transfer fail from now on and cancels those in flight.
    void end();
    bool ended();
    // Ends the session, waits for its transfers to return, releases and closes.
    void close();

private:
    struct Endpoint {
        bool present = false;
        uint8_t type = 0;
        uint16_t maxPacket = 0;
    };
    // What one IN transfer received. A read takes at most what it asks for
    // of one chunk; the rest waits for the next read, as the device's packets
    // within a transfer are whole ones only a transfer's end tells apart.
    struct Chunk {
        std::vector<uint8_t> bytes;
        size_t at = 0;
    };
    struct Queued;  // an IN transfer submitted ahead of the reads
    // The reads of one IN endpoint; `reading` guards the other members.
    struct InReads {
        std::mutex reading;  // one read at a time per endpoint keeps the byte order
        std::deque<Chunk> kept;  // in the order the device sent them
        std::deque<std::unique_ptr<Queued>> queued;  // in submit order
        int depth = 0;  // transfers kept in flight; 0: one transfer per read
        std::vector<uint8_t> spare;  // a drained chunk's buffer, for the next transfer
    };
    struct InFlight {
        libusb_transfer *transfer;
        Direction direction;
    };
    static constexpr int kEndpoints = 9;  // numbers 1..8 are used

    UsbSession(libusb_device_handle *handle, int interfaceNumber);
    void learnEndpoints(libusb_device *device);
    libusb_transfer *newTransfer(int endpoint, Direction direction, uint8_t *bytes, size_t length,
                                 uint32_t timeoutMs);
    size_t transferSize(int endpoint, uint32_t wanted) const;
    bool submit(libusb_transfer *transfer, Direction direction, Completion &completion);
    void finished(libusb_transfer *transfer);
    bool run(libusb_transfer *transfer, Direction direction);
    bool readOnce(int endpoint, uint32_t wanted, uint32_t timeoutMs);
    bool takeQueued(int endpoint, uint32_t wanted, uint32_t timeoutMs);
    void topUp(int endpoint, uint32_t wanted, uint32_t timeoutMs);
    void drain(InReads &reads);
    static void keep(std::deque<Chunk> &kept, const libusb_transfer *transfer, std::vector<uint8_t> &bytes);
    uint64_t inAborts();

    libusb_device_handle *const m_handle;
    const int m_interfaceNumber;
    Endpoint m_out[kEndpoints];
    Endpoint m_in[kEndpoints];
    InReads m_reads[kEndpoints];

    std::mutex m_lock;  // guards m_ended, m_inFlight and m_inAborts
    std::condition_variable m_drained;
    bool m_ended = false;
    bool m_closed = false;
    std::vector<InFlight> m_inFlight;
    uint64_t m_inAborts = 0;  // aborts of reads so far
};

}  // namespace zq645usb

#endif
