#include "usb_session.h"

#include "backend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zq645usb {

struct Completion {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

struct UsbSession::Queued {
    libusb_transfer *transfer = nullptr;
    std::vector<uint8_t> bytes;
    Completion completion;
    ~Queued() { libusb_free_transfer(transfer); }
};

namespace {

std::atomic<uint64_t> g_unreadAtClose{0};

void LIBUSB_CALL TransferFinished(libusb_transfer *transfer)
{
    auto *completion = static_cast<Completion *>(transfer->user_data);
    std::lock_guard<std::mutex> guard(completion->lock);
    completion->finished = true;
    // Notified under the lock: the waiter may free the completion once it sees the flag.
    completion->done.notify_one();
}

void Await(Completion &completion)
{
    std::unique_lock<std::mutex> wait(completion.lock);
    completion.done.wait(wait, [&] { return completion.finished; });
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
        return zq645_set_transfer_result(ZQ645_RESULT_TIMEOUT, ETIMEDOUT);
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

std::shared_ptr<UsbSession> UsbSession::open(libusb_device *device, int interfaceNumber, int32_t *reason)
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
    session->learnEndpoints(device);
    return session;
}

UsbSession::UsbSession(libusb_device_handle *handle, int interfaceNumber)
    : m_handle(handle), m_interfaceNumber(interfaceNumber)
{
}

UsbSession::~UsbSession()
{
    close();
}

void UsbSession::learnEndpoints(libusb_device *device)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting < 1)
            continue;
        const libusb_interface_descriptor &setting = config->interface[i].altsetting[0];
        if (setting.bInterfaceNumber != m_interfaceNumber)
            continue;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &ep = setting.endpoint[e];
            const int number = ep.bEndpointAddress & LIBUSB_ENDPOINT_ADDRESS_MASK;
            const uint8_t type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            const uint16_t maxPacket = ep.wMaxPacketSize & 0x7FF;
            if (number < 1 || number >= kEndpoints || maxPacket == 0
                || (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_INTERRUPT))
                continue;
            Endpoint &slot = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? m_in[number] : m_out[number];
            slot = {true, type, maxPacket};
        }
    }
    libusb_free_config_descriptor(config);
}

libusb_transfer *UsbSession::newTransfer(int endpoint, Direction direction, uint8_t *bytes, size_t length,
                                         uint32_t timeoutMs)
{
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return nullptr;
    const bool in = direction == Direction::In;
    const auto address = static_cast<unsigned char>(endpoint | (in ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT));
    if ((in ? m_in : m_out)[endpoint].type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
        libusb_fill_interrupt_transfer(transfer, m_handle, address, bytes, int(length), nullptr, nullptr, timeoutMs);
    else
        libusb_fill_bulk_transfer(transfer, m_handle, address, bytes, int(length), nullptr, nullptr, timeoutMs);
    return transfer;
}

// Whole packets, so a device sending a full packet never overflows the request.
size_t UsbSession::transferSize(int endpoint, uint32_t wanted) const
{
    const size_t maxPacket = m_in[endpoint].maxPacket;
    return (wanted + maxPacket - 1) / maxPacket * maxPacket;
}

bool UsbSession::submit(libusb_transfer *transfer, Direction direction, Completion &completion)
{
    transfer->user_data = &completion;
    transfer->callback = TransferFinished;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ended)
        return Refuse(ZQ645_RESULT_NO_DEVICE);
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != 0) {
        RecordSubmitFailure(submitted);
        return false;
    }
    m_inFlight.push_back({transfer, direction});
    return true;
}

// After the transfer's completion: only now may it be freed, since aborts
// look it up under the lock.
void UsbSession::finished(libusb_transfer *transfer)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_inFlight.erase(std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                 [&](const InFlight &f) { return f.transfer == transfer; }));
    if (m_inFlight.empty())
        m_drained.notify_all();
    // The kernel fails transfers of an unplugged device before the hotplug
    // notice arrives; end the session now so callers can tell it went.
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        m_ended = true;
}

bool UsbSession::run(libusb_transfer *transfer, Direction direction)
{
    Completion completion;
    if (!submit(transfer, direction, completion))
        return false;
    Await(completion);
    finished(transfer);
    if (transfer->status != LIBUSB_TRANSFER_COMPLETED)
        RecordFailure(transfer->status, ended());
    return transfer->status == LIBUSB_TRANSFER_COMPLETED;
}

bool UsbSession::write(int endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    const uint32_t wanted = *length;
    *length = 0;
    if (endpoint < 1 || endpoint >= kEndpoints || !m_out[endpoint].present)
        return Refuse(ZQ645_RESULT_NO_ENDPOINT);
    if (wanted > INT_MAX)
        return Refuse(ZQ645_RESULT_FAILED, EINVAL);
    libusb_transfer *transfer =
        newTransfer(endpoint, Direction::Out, static_cast<uint8_t *>(buffer), wanted, timeoutMs);
    if (!transfer)
        return Refuse(ZQ645_RESULT_FAILED, ENOMEM);
    const bool ok = run(transfer, Direction::Out);
    *length = ReportedLength(transfer);
    libusb_free_transfer(transfer);
    if (ok)
        zq645_set_transfer_done(wanted, *length);
    return ok;
}

bool UsbSession::read(int endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    const uint32_t wanted = std::min<uint32_t>(*length, ZQ645_MAX_TRANSFER);
    *length = 0;
    if (endpoint < 1 || endpoint >= kEndpoints || !m_in[endpoint].present)
        return Refuse(ZQ645_RESULT_NO_ENDPOINT);
    if (wanted == 0)
        return Refuse(ZQ645_RESULT_FAILED, EINVAL);
    InReads &reads = m_reads[endpoint];
    std::lock_guard<std::mutex> reading(reads.reading);
    if (ended())
        return Refuse(ZQ645_RESULT_NO_DEVICE);
    if (reads.kept.empty() &&
        !(reads.depth > 0 ? takeQueued(endpoint, wanted, timeoutMs) : readOnce(endpoint, wanted, timeoutMs)))
        return false;
    Chunk &chunk = reads.kept.front();
    const size_t taken = std::min<size_t>(wanted, chunk.bytes.size() - chunk.at);
    if (taken > 0)
        std::memcpy(buffer, chunk.bytes.data() + chunk.at, taken);
    chunk.at += taken;
    if (chunk.at == chunk.bytes.size()) {
        reads.spare = std::move(chunk.bytes);
        reads.kept.pop_front();
    }
    *length = uint32_t(taken);
    zq645_set_transfer_done(wanted, *length);
    return true;
}

bool UsbSession::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void *data,
                         uint32_t *length, uint32_t timeoutMs)
{
    const uint32_t wanted = *length;
    *length = 0;
    const bool in = requestType & LIBUSB_ENDPOINT_IN;
    // The setup packet goes first in the transfer's buffer, the data stage after it.
    std::vector<uint8_t> bytes(LIBUSB_CONTROL_SETUP_SIZE + wanted);
    libusb_fill_control_setup(bytes.data(), requestType, request, value, index, uint16_t(wanted));
    if (!in && wanted > 0)
        std::memcpy(bytes.data() + LIBUSB_CONTROL_SETUP_SIZE, data, wanted);
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return Refuse(ZQ645_RESULT_FAILED, ENOMEM);
    libusb_fill_control_transfer(transfer, m_handle, bytes.data(), nullptr, nullptr, timeoutMs);
    const bool ok = run(transfer, in ? Direction::In : Direction::Out);
    *length = std::min(ReportedLength(transfer), wanted);
    libusb_free_transfer(transfer);
    if (in && *length > 0)
        std::memcpy(data, bytes.data() + LIBUSB_CONTROL_SETUP_SIZE, *length);
    if (ok)
        zq645_set_transfer_done(wanted, *length);
    else
        *length = 0;
    return ok;
}

bool UsbSession::clearHalt(int32_t address)
{
    return !ended() && libusb_clear_halt(m_handle, static_cast<unsigned char>(address)) == 0;
}

// What a finished IN transfer received becomes the next chunk. A completed
// transfer counts even when empty: a zero-length packet is a read's result.
void UsbSession::keep(std::deque<Chunk> &kept, const libusb_transfer *transfer, std::vector<uint8_t> &bytes)
{
    const uint32_t received = ReportedLength(transfer);
    if (received == 0 && transfer->status != LIBUSB_TRANSFER_COMPLETED)
        return;
    bytes.resize(received);
    kept.push_back({std::move(bytes), 0});
}

// One transfer for this read alone, as without a queue.
bool UsbSession::readOnce(int endpoint, uint32_t wanted, uint32_t timeoutMs)
{
    InReads &reads = m_reads[endpoint];
    const size_t size = transferSize(endpoint, wanted);
    reads.spare.resize(size);
    libusb_transfer *transfer = newTransfer(endpoint, Direction::In, reads.spare.data(), size, timeoutMs);
    if (!transfer)
        return Refuse(ZQ645_RESULT_FAILED, ENOMEM);
    const bool ok = run(transfer, Direction::In);
    // What came before the bound passed is the next read's, as on a queue.
    if (ok || transfer->status == LIBUSB_TRANSFER_TIMED_OUT)
        keep(reads.kept, transfer, reads.spare);
    libusb_free_transfer(transfer);
    return ok;
}

// Takes the transfer submitted first, once it ends, and puts a new one
// behind the others. False when it failed or an abort came while waiting;
// what it had received is kept all the same.
bool UsbSession::takeQueued(int endpoint, uint32_t wanted, uint32_t timeoutMs)
{
    InReads &reads = m_reads[endpoint];
    // An abort from here on releases this read.
    const uint64_t aborts = inAborts();
    for (;;) {
        topUp(endpoint, wanted, timeoutMs);
        if (reads.queued.empty())
            return false;
        const std::unique_ptr<Queued> first = std::move(reads.queued.front());
        reads.queued.pop_front();
        Await(first->completion);
        finished(first->transfer);
        const int status = first->transfer->status;
        if (status == LIBUSB_TRANSFER_COMPLETED)
            topUp(endpoint, wanted, timeoutMs);
        keep(reads.kept, first->transfer, first->bytes);
        if (status == LIBUSB_TRANSFER_COMPLETED)
            return true;
        if (status != LIBUSB_TRANSFER_CANCELLED) {
            // Those behind it were submitted with it and would time out on later
            // reads: the next read starts a queue of its own.
            if (status == LIBUSB_TRANSFER_TIMED_OUT)
                drain(reads);
            RecordFailure(libusb_transfer_status(status), ended());
            return false;
        }
        // An abort or the end cancelled the whole queue: collect the rest.
        drain(reads);
        if (ended() || inAborts() != aborts) {
            RecordFailure(LIBUSB_TRANSFER_CANCELLED, ended());
            return false;
        }
        if (!reads.kept.empty())
            return true;
        // The abort came before this read: it waits on.
    }
}

// Fills the queue up to its depth with transfers sized for this read.
void UsbSession::topUp(int endpoint, uint32_t wanted, uint32_t timeoutMs)
{
    InReads &reads = m_reads[endpoint];
    const size_t size = transferSize(endpoint, wanted);
    while (int(reads.queued.size()) < reads.depth) {
        auto queued = std::make_unique<Queued>();
        queued->bytes.resize(size);
        queued->transfer = newTransfer(endpoint, Direction::In, queued->bytes.data(), size, timeoutMs);
        if (!queued->transfer) {
            Refuse(ZQ645_RESULT_FAILED, ENOMEM);
            return;
        }
        if (!submit(queued->transfer, Direction::In, queued->completion))
            return;
        reads.queued.push_back(std::move(queued));
    }
}

// Cancels the queue and keeps, in order, what each of its transfers received.
void UsbSession::drain(InReads &reads)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto &queued : reads.queued)
            libusb_cancel_transfer(queued->transfer);
    }
    for (; !reads.queued.empty(); reads.queued.pop_front()) {
        Queued &queued = *reads.queued.front();
        Await(queued.completion);
        finished(queued.transfer);
        keep(reads.kept, queued.transfer, queued.bytes);
    }
}

bool UsbSession::queueReads(int endpoint, int transfers)
{
    if (endpoint < 1 || endpoint >= kEndpoints || !m_in[endpoint].present || transfers < 0)
        return false;
    InReads &reads = m_reads[endpoint];
    std::lock_guard<std::mutex> reading(reads.reading);
    if (ended())
        return false;
    reads.depth = transfers;
    if (transfers == 0)
        drain(reads);
    return true;
}

uint64_t UsbSession::inAborts()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_inAborts;
}

uint64_t UsbSession::unreadAtClose()
{
    return g_unreadAtClose.load();
}

void UsbSession::abort(Direction direction)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_inAborts += direction == Direction::In;
    for (const InFlight &f : m_inFlight)
        if (f.direction == direction)
            libusb_cancel_transfer(f.transfer);
}

void UsbSession::end()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = true;
    for (const InFlight &f : m_inFlight)
        libusb_cancel_transfer(f.transfer);
}

bool UsbSession::ended()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended;
}

void UsbSession::close()
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_closed)
            return;
        m_closed = true;
        m_ended = true;
        for (const InFlight &f : m_inFlight)
            libusb_cancel_transfer(f.transfer);
    }
    // Reads under way return now; what is left for reads is counted, not lost unseen.
    uint64_t unread = 0;
    for (InReads &reads : m_reads) {
        std::lock_guard<std::mutex> reading(reads.reading);
        drain(reads);
        for (const Chunk &chunk : reads.kept)
            unread += chunk.bytes.size() - chunk.at;
        reads.kept.clear();
    }
    g_unreadAtClose.fetch_add(unread);
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_drained.wait(guard, [&] { return m_inFlight.empty(); });
    }
    libusb_release_interface(m_handle, m_interfaceNumber);
    libusb_close(m_handle);
}

}  // namespace zq645usb
