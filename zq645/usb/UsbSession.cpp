#include "UsbSession.h"

#include "backend.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zq645usb {
namespace {

struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

void LIBUSB_CALL TransferFinished(libusb_transfer *transfer)
{
    auto *completion = static_cast<Completion *>(transfer->user_data);
    std::lock_guard<std::mutex> guard(completion->lock);
    completion->finished = true;
    // Notified under the lock: the waiter may free the completion once it sees the flag.
    completion->done.notify_one();
}

// What a finished transfer moved, never more than its buffer: a completion
// claiming more (a faulty kernel or driver) must not make us read past it.
uint32_t ReportedLength(const libusb_transfer *transfer)
{
    return uint32_t(std::clamp(transfer->actual_length, 0, transfer->length));
}

// The errno value closest to a libusb error code.
int32_t SystemError(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_INVALID_PARAM:
        return EINVAL;
    case LIBUSB_ERROR_ACCESS:
        return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
        return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND:
        return ENOENT;
    case LIBUSB_ERROR_BUSY:
        return EBUSY;
    case LIBUSB_ERROR_TIMEOUT:
        return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW:
        return EOVERFLOW;
    case LIBUSB_ERROR_PIPE:
        return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED:
        return EINTR;
    case LIBUSB_ERROR_NO_MEM:
        return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

void RecordSubmitFailure(int libusbError)
{
    if (libusbError == LIBUSB_ERROR_NO_DEVICE)
        zq645_set_transfer_result(ZQ645_RESULT_NO_DEVICE, ENODEV);
    else if (libusbError == LIBUSB_ERROR_PIPE)
        zq645_set_transfer_result(ZQ645_RESULT_STALL, EPIPE);
    else
        zq645_set_transfer_result(ZQ645_RESULT_FAILED, SystemError(libusbError));
}

// A finished transfer that did not complete; `ended` tells a cancel by close
// or removal from one by an abort.
void RecordFailure(libusb_transfer_status status, bool ended)
{
    switch (status) {
    case LIBUSB_TRANSFER_STALL:
        return zq645_set_transfer_result(ZQ645_RESULT_STALL, EPIPE);
    case LIBUSB_TRANSFER_OVERFLOW:
        return zq645_set_transfer_result(ZQ645_RESULT_OVERFLOW, EOVERFLOW);
    case LIBUSB_TRANSFER_NO_DEVICE:
        return zq645_set_transfer_result(ZQ645_RESULT_NO_DEVICE, ENODEV);
    case LIBUSB_TRANSFER_CANCELLED:
        return zq645_set_transfer_result(ended ? ZQ645_RESULT_NO_DEVICE : ZQ645_RESULT_ABORTED, 0);
    case LIBUSB_TRANSFER_TIMED_OUT:
        return zq645_set_transfer_result(ZQ645_RESULT_FAILED, ETIMEDOUT);
    default:
        return zq645_set_transfer_result(ZQ645_RESULT_FAILED, EIO);
    }
}

// Records why a transfer could not start and fails it.
bool Refuse(int32_t result, int32_t systemError = 0)
{
    zq645_set_transfer_result(result, systemError);
    return false;
}

int32_t OpenReason(int libusbError)
{
    switch (libusbError) {
    case LIBUSB_ERROR_ACCESS:
        return ZQ645_OPEN_NO_PERMISSION;
    case LIBUSB_ERROR_BUSY:
        return ZQ645_OPEN_BUSY;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return ZQ645_OPEN_NO_DEVICE;
    default:
        return ZQ645_OPEN_FAILED;
    }
}

}  // namespace

std::shared_ptr<UsbSession> UsbSession::Open(libusb_device *device, int interfaceNumber, int32_t *reason)
{
    *reason = ZQ645_OPEN_FAILED;
    if (interfaceNumber < 0)
        return nullptr;
    libusb_device_handle *handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened != 0) {
        *reason = OpenReason(opened);
        return nullptr;
    }
    // A kernel driver is never detached behind the user's back.
    if (libusb_kernel_driver_active(handle, interfaceNumber) == 1) {
        *reason = ZQ645_OPEN_BUSY;
        libusb_close(handle);
        return nullptr;
    }
    const int claimed = libusb_claim_interface(handle, interfaceNumber);
    if (claimed != 0) {
        *reason = OpenReason(claimed);
        libusb_close(handle);
        return nullptr;
    }
    *reason = ZQ645_OPEN_OK;
    std::shared_ptr<UsbSession> session(new UsbSession(handle, interfaceNumber));
    session->LearnEndpoints(device);
    return session;
}

UsbSession::UsbSession(libusb_device_handle *handle, int interfaceNumber)
    : handle_(handle), interfaceNumber_(interfaceNumber)
{
}

UsbSession::~UsbSession()
{
    Close();
}

void UsbSession::LearnEndpoints(libusb_device *device)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting < 1)
            continue;
        const libusb_interface_descriptor &setting = config->interface[i].altsetting[0];
        if (setting.bInterfaceNumber != interfaceNumber_)
            continue;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &ep = setting.endpoint[e];
            const int number = ep.bEndpointAddress & LIBUSB_ENDPOINT_ADDRESS_MASK;
            const uint8_t type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            const uint16_t maxPacket = ep.wMaxPacketSize & 0x7FF;
            if (number < 1 || number >= kEndpoints || maxPacket == 0
                || (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT))
                continue;
            Endpoint &slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? in_[number] : out_[number];
            slot = {true, type, maxPacket};
        }
    }
    libusb_free_config_descriptor(config);
}

bool UsbSession::Run(libusb_transfer *transfer, Direction direction)
{
    Completion completion;
    transfer->user_data = &completion;
    transfer->callback = TransferFinished;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ended_)
            return Refuse(ZQ645_RESULT_NO_DEVICE);
        const int submitted = libusb_submit_transfer(transfer);
        if (submitted != 0) {
            RecordSubmitFailure(submitted);
            return false;
        }
        inFlight_.push_back({transfer, direction});
    }
    {
        std::unique_lock<std::mutex> wait(completion.lock);
        completion.done.wait(wait, [&] { return completion.finished; });
    }
    {
        // Only now may the transfer be freed: aborts look it up under this lock.
        std::lock_guard<std::mutex> guard(lock_);
        inFlight_.erase(std::find_if(inFlight_.begin(), inFlight_.end(),
                                     [&](const InFlight &f) { return f.transfer == transfer; }));
        if (inFlight_.empty())
            drained_.notify_all();
        // The kernel fails transfers of an unplugged device before the hotplug
        // notice arrives; end the session now so callers can tell it went.
        if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
            ended_ = true;
        if (transfer->status != LIBUSB_TRANSFER_COMPLETED)
            RecordFailure(transfer->status, ended_);
    }
    return transfer->status == LIBUSB_TRANSFER_COMPLETED;
}

bool UsbSession::Write(int endpoint, void *buffer, uint32_t *length)
{
    const uint32_t wanted = *length;
    *length = 0;
    if (endpoint < 1 || endpoint >= kEndpoints || !out_[endpoint].present)
        return Refuse(ZQ645_RESULT_NO_ENDPOINT);
    if (wanted > INT_MAX)
        return Refuse(ZQ645_RESULT_FAILED, EINVAL);
    const Endpoint &ep = out_[endpoint];
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return Refuse(ZQ645_RESULT_FAILED, ENOMEM);
    const auto address = static_cast<unsigned char>(endpoint | LIBUSB_ENDPOINT_OUT);
    auto *bytes = static_cast<unsigned char *>(buffer);
    if (ep.type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
        libusb_fill_interrupt_transfer(transfer, handle_, address, bytes, int(wanted), nullptr, nullptr, 0);
    else
        libusb_fill_bulk_transfer(transfer, handle_, address, bytes, int(wanted), nullptr, nullptr, 0);
    const bool ok = Run(transfer, Direction::Out);
    *length = ReportedLength(transfer);
    libusb_free_transfer(transfer);
    if (ok)
        zq645_set_transfer_done(wanted, *length);
    return ok;
}

bool UsbSession::Read(int endpoint, void *buffer, uint32_t *length)
{
    const uint32_t wanted = std::min<uint32_t>(*length, ZQ645_MAX_READ);
    *length = 0;
    if (endpoint < 1 || endpoint >= kEndpoints || !in_[endpoint].present)
        return Refuse(ZQ645_RESULT_NO_ENDPOINT);
    if (wanted == 0)
        return Refuse(ZQ645_RESULT_FAILED, EINVAL);
    const Endpoint &ep = in_[endpoint];
    Surplus &surplus = surplus_[endpoint];
    std::lock_guard<std::mutex> reading(surplus.reading);
    if (Ended())
        return Refuse(ZQ645_RESULT_NO_DEVICE);
    if (surplus.at == surplus.end) {
        // Whole packets, so a device sending a full packet never overflows the request.
        const size_t request = (wanted + ep.maxPacket - 1) / ep.maxPacket * ep.maxPacket;
        surplus.bytes.resize(request);
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return Refuse(ZQ645_RESULT_FAILED, ENOMEM);
        const auto address = static_cast<unsigned char>(endpoint | LIBUSB_ENDPOINT_IN);
        if (ep.type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
            libusb_fill_interrupt_transfer(transfer, handle_, address, surplus.bytes.data(), int(request),
                                           nullptr, nullptr, 0);
        else
            libusb_fill_bulk_transfer(transfer, handle_, address, surplus.bytes.data(), int(request),
                                      nullptr, nullptr, 0);
        const bool ok = Run(transfer, Direction::In);
        const uint32_t received = ReportedLength(transfer);
        libusb_free_transfer(transfer);
        if (!ok)
            return false;
        surplus.at = 0;
        surplus.end = received;
    }
    const size_t taken = std::min<size_t>(wanted, surplus.end - surplus.at);
    std::memcpy(buffer, surplus.bytes.data() + surplus.at, taken);
    surplus.at += taken;
    *length = uint32_t(taken);
    zq645_set_transfer_done(wanted, *length);
    return true;
}

bool UsbSession::ClearHalt(int32_t address)
{
    return !Ended() && libusb_clear_halt(handle_, static_cast<unsigned char>(address)) == 0;
}

void UsbSession::Abort(Direction direction)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const InFlight &f : inFlight_)
        if (f.direction == direction)
            libusb_cancel_transfer(f.transfer);
}

void UsbSession::End()
{
    std::lock_guard<std::mutex> guard(lock_);
    ended_ = true;
    for (const InFlight &f : inFlight_)
        libusb_cancel_transfer(f.transfer);
}

bool UsbSession::Ended()
{
    std::lock_guard<std::mutex> guard(lock_);
    return ended_;
}

void UsbSession::Close()
{
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (closed_)
            return;
        closed_ = true;
        ended_ = true;
        for (const InFlight &f : inFlight_)
            libusb_cancel_transfer(f.transfer);
        drained_.wait(guard, [&] { return inFlight_.empty(); });
    }
    libusb_release_interface(handle_, interfaceNumber_);
    libusb_close(handle_);
}

}  // namespace zq645usb
