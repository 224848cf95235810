// The public calls: the backend choice, channels, and forwarding to the
// chosen backend's table.
#include "zq645.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "backend.h"
#include "channel_table.h"

namespace {

constinit std::mutex g_chooseMutex;
constinit std::atomic<const zq645_backend *> g_backend{nullptr};
constinit std::atomic<int32_t> g_inFlight{ZQ645_DEFAULT_IN_FLIGHT};

// Under g_chooseMutex: the backend is initialised before any caller sees it.
const zq645_backend *ChooseLocked(const zq645_backend *backend, int32_t *initResult)
{
    *initResult = backend->init();
    g_backend.store(backend, std::memory_order_release);
    return backend;
}

[[gnu::noinline]] const zq645_backend &ChooseDefault()
{
    std::lock_guard lock(g_chooseMutex);
    if (const zq645_backend *chosen = g_backend.load(std::memory_order_acquire))
        return *chosen;
    int32_t ignored = 0;
    return *ChooseLocked(&zq645_sim_backend, &ignored);
}

const zq645_backend &Backend()
{
    if (const zq645_backend *chosen = g_backend.load(std::memory_order_acquire)) [[likely]]
        return *chosen;
    return ChooseDefault();
}

const zq645_backend &Noted(zq645_call call)
{
    const zq645_backend &backend = Backend();
    if (backend.note_call)
        backend.note_call(call);
    return backend;
}

bool IsIndex(int32_t index) { return index >= 0 && index < ZQ645_MAX_DEVICES; }
bool IsDataEndpoint(int32_t endpoint) { return endpoint >= 1 && endpoint <= ZQ645_MAX_ENDPOINT; }

int32_t Fail(uint32_t *length)
{
    *length = 0;
    return 0;
}

int32_t Reject(uint32_t *length, int32_t result, int32_t systemError)
{
    zq645_set_transfer_result(result, systemError);
    return length ? Fail(length) : 0;
}

// A number 1..15, with or without the IN bit, and nothing else.
bool IsEndpointAddress(int32_t address)
{
    const int32_t number = address & ~ZQ645_ENDPOINT_IN;
    return number >= 1 && number <= 15;
}

}  // namespace

extern "C" {

uint32_t ZQ645GetVersion(void)
{
    return ZQ645_VERSION;
}

int32_t ZQ645SelectBackend(int32_t backend)
{
    const zq645_backend *wanted = backend == ZQ645_BACKEND_SIM   ? &zq645_sim_backend
                                  : backend == ZQ645_BACKEND_USB ? &zq645_usb_backend
                                                                 : nullptr;
    if (!wanted)
        return 0;
    std::lock_guard lock(g_chooseMutex);
    if (g_backend.load(std::memory_order_acquire))
        return 0;
    int32_t initResult = 0;
    ChooseLocked(wanted, &initResult);
    return initResult;
}

ZQ645_HANDLE ZQ645OpenDevice(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_OPEN_DEVICE);
    zq645_set_open_error(ZQ645_OPEN_OK);
    if (IsIndex(index))
        return backend.open_device(index);
    zq645_set_open_error(ZQ645_OPEN_NO_DEVICE);
    return INVALID_CHANNEL;
}

void ZQ645CloseDevice(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_CLOSE_DEVICE);
    if (IsIndex(index))
        backend.close_device(index);
}

uint32_t ZQ645GetUsbID(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_GET_USB_ID);
    return IsIndex(index) ? backend.get_usb_id(index) : 0;
}

const char *ZQ645GetDeviceName(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_GET_DEVICE_NAME);
    return IsIndex(index) ? backend.get_device_name(index) : nullptr;
}

int32_t ZQ645WriteEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_WRITE);
    if (!length)
        return Reject(length, ZQ645_RESULT_FAILED, EINVAL);
    if (!IsDataEndpoint(endpoint))
        return Reject(length, ZQ645_RESULT_NO_ENDPOINT, 0);
    if ((!buffer && *length != 0) || *length > ZQ645_MAX_TRANSFER)
        return Reject(length, ZQ645_RESULT_FAILED, EINVAL);
    const zq645::ChannelUse use(channel);
    if (!use)
        return Reject(length, ZQ645_RESULT_NO_DEVICE, 0);
    return backend.write(use.session(), endpoint, buffer, length, use.timeout()) ? 1 : Fail(length);
}

int32_t ZQ645ReadEndP(ZQ645_HANDLE channel, int32_t endpoint, void *buffer, uint32_t *length)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_READ);
    if (!length)
        return Reject(length, ZQ645_RESULT_FAILED, EINVAL);
    if (!IsDataEndpoint(endpoint))
        return Reject(length, ZQ645_RESULT_NO_ENDPOINT, 0);
    // A read of nothing could only succeed with 0 bytes, which callers take as failure.
    if (!buffer || *length == 0)
        return Reject(length, ZQ645_RESULT_FAILED, EINVAL);
    *length = std::min<uint32_t>(*length, ZQ645_MAX_TRANSFER);
    const zq645::ChannelUse use(channel);
    if (!use)
        return Reject(length, ZQ645_RESULT_NO_DEVICE, 0);
    return backend.read(use.session(), endpoint, buffer, length, use.timeout()) ? 1 : Fail(length);
}

int32_t ZQ645SetTransferTimeout(ZQ645_HANDLE channel, uint32_t ms)
{
    return zq645::SetTimeout(channel, ms) ? 1 : 0;
}

int32_t ZQ645SetInFlight(int32_t transfers)
{
    if (transfers < 1 || transfers > ZQ645_MAX_IN_FLIGHT)
        return 0;
    g_inFlight.store(transfers);
    return 1;
}

int32_t ZQ645QueueReads(ZQ645_HANDLE channel, int32_t endpoint, int32_t on)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_QUEUE_READS);
    if (!IsDataEndpoint(endpoint))
        return 0;
    const zq645::ChannelUse use(channel);
    return use && backend.queue_reads(use.session(), endpoint, on ? g_inFlight.load() : 0);
}

uint64_t ZQ645GetUnreadAtClose(void)
{
    return Backend().unread_at_close();
}

int32_t ZQ645AbortWrite(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_ABORT_WRITE);
    return IsIndex(index) && backend.abort_write(index);
}

int32_t ZQ645AbortRead(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_ABORT_READ);
    return IsIndex(index) && backend.abort_read(index);
}

int32_t ZQ645SetDeviceNotify(int32_t reserved, const char *deviceName, ZQ645_NOTIFY_ROUTINE routine)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_SET_NOTIFY);
    if (reserved != 0 || deviceName)
        return 0;
    return backend.set_notify(routine);
}

ZQ645_HANDLE ZQ645OpenChannel(const char *pathName)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_OPEN_CHANNEL);
    zq645_session session = 0;
    if (!pathName || !backend.resolve_path(pathName, &session))
        return INVALID_CHANNEL;
    return zq645::OpenChannel(session);
}

void ZQ645CloseChannel(ZQ645_HANDLE channel)
{
    Noted(ZQ645_CALL_CLOSE_CHANNEL);
    zq645::CloseChannel(channel);
}

int32_t ZQ645GetDeviceInfo(int32_t index, ZQ645_DEVICE_INFO *info)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_GET_DEVICE_INFO);
    if (!info)
        return 0;
    std::memset(info, 0, sizeof *info);
    if (!IsIndex(index) || !backend.get_device_info(index, info)) {
        std::memset(info, 0, sizeof *info);
        return 0;
    }
    return 1;
}

int32_t ZQ645GetEndpoints(int32_t index, ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_GET_ENDPOINTS);
    if (capacity < 0 || (!endpoints && capacity > 0) || !IsIndex(index))
        return -1;
    return backend.get_endpoints(index, endpoints, capacity);
}

int32_t ZQ645ClearHalt(ZQ645_HANDLE channel, int32_t endpoint_address)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_CLEAR_HALT);
    if (!IsEndpointAddress(endpoint_address))
        return 0;
    const zq645::ChannelUse use(channel);
    return use && backend.clear_halt(use.session(), endpoint_address);
}

int32_t ZQ645ControlTransfer(ZQ645_HANDLE channel, uint8_t request_type, uint8_t request, uint16_t value,
                             uint16_t index, void *data, uint32_t *length, uint32_t timeout_ms)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_CONTROL);
    if (!length)
        return Reject(length, ZQ645_RESULT_FAILED, EINVAL);
    if (*length > ZQ645_MAX_CONTROL || (!data && *length != 0))
        return Reject(length, ZQ645_RESULT_FAILED, EINVAL);
    const zq645::ChannelUse use(channel);
    if (!use)
        return Reject(length, ZQ645_RESULT_NO_DEVICE, 0);
    return backend.control(use.session(), request_type, request, value, index, data, length, timeout_ms)
               ? 1
               : Fail(length);
}

int32_t ZQ645GetRawDescriptor(int32_t index, uint8_t type, uint8_t desc_index, uint16_t language, void *buffer,
                              uint32_t capacity)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_GET_RAW_DESCRIPTOR);
    if (!IsIndex(index) || (!buffer && capacity > 0))
        return -1;
    return backend.get_raw_descriptor(index, type, desc_index, language, static_cast<uint8_t *>(buffer), capacity);
}

int32_t ZQ645ResetDevice(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_RESET_DEVICE);
    return IsIndex(index) && backend.reset_device(index);
}

int32_t ZQ645GetDeviceAddress(int32_t index)
{
    const zq645_backend &backend = Noted(ZQ645_CALL_GET_DEVICE_ADDRESS);
    return IsIndex(index) ? backend.get_device_address(index) : 0;
}

}  // extern "C"
