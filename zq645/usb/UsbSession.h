// One open USB device: its claimed interface and the transfers on it.
#ifndef ZQ645_USB_SESSION_H
#define ZQ645_USB_SESSION_H

#include <libusb-1.0/libusb.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zq645usb {

enum class Direction { Out, In };

class UsbSession {
public:
    // Opens the device and claims the interface. On failure returns null and
    // sets *reason to the ZQ645_OPEN_* reason.
    static std::shared_ptr<UsbSession> Open(libusb_device *device, int interfaceNumber, int32_t *reason);
    ~UsbSession();
    UsbSession(const UsbSession &) = delete;
    UsbSession &operator=(const UsbSession &) = delete;

    // Both block until the transfer ends, is aborted or the session ends.
    bool Write(int endpoint, void *buffer, uint32_t *length);
    bool Read(int endpoint, void *buffer, uint32_t *length);

    // Clears the halt of an endpoint address of the claimed interface.
    bool ClearHalt(int32_t address);
    libusb_device_handle *Handle() const { return handle_; }

    // Cancels the transfers of one direction now in flight.
    void Abort(Direction direction);
    // Makes every transfer fail from now on and cancels those in flight.
    void End();
    bool Ended();
    // Ends the session, waits for its transfers to return, releases and closes.
    void Close();

private:
    struct Endpoint {
        bool present = false;
        uint8_t type = 0;
        uint16_t maxPacket = 0;
    };
    // A read's transfer takes whole packets; what the caller did not ask for waits here.
    struct Surplus {
        std::mutex reading;  // one read at a time per endpoint keeps the byte order
        std::vector<uint8_t> bytes;
        size_t at = 0;
        size_t end = 0;
    };
    struct InFlight {
        libusb_transfer *transfer;
        Direction direction;
    };
    static constexpr int kEndpoints = 9;  // numbers 1..8 are used

    UsbSession(libusb_device_handle *handle, int interfaceNumber);
    void LearnEndpoints(libusb_device *device);
    bool Run(libusb_transfer *transfer, Direction direction);

    libusb_device_handle *const handle_;
    const int interfaceNumber_;
    Endpoint out_[kEndpoints];
    Endpoint in_[kEndpoints];
    Surplus surplus_[kEndpoints];

    std::mutex lock_;  // guards ended_ and inFlight_
    std::condition_variable drained_;
    bool ended_ = false;
    bool closed_ = false;
    std::vector<InFlight> inFlight_;
};

}  // namespace zq645usb

#endif
