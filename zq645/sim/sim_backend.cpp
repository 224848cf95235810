// The simulated bus as a backend of the library table.
#include "backend.h"
#include "sim_bus.h"

namespace zq645sim {

namespace {

int32_t Init() { return 1; }

ZQ645_HANDLE OpenDevice(int32_t index)
{
    Bus &bus = Bus::instance();
    Device *d = bus.device(index);
    const zq645_session session = bus.newSession(index);
    const int32_t reason = d ? d->open(session) : ZQ645_OPEN_NO_DEVICE;
    zq645_set_open_error(reason);
    return reason == ZQ645_OPEN_OK ? static_cast<ZQ645_HANDLE>(session) : INVALID_CHANNEL;
}

void CloseDevice(int32_t index)
{
    if (Device *d = Bus::instance().device(index))
        d->close();
}

uint32_t GetUsbId(int32_t index)
{
    Device *d = Bus::instance().device(index);
    return d ? d->usbId() : 0;
}

const char *GetDeviceName(int32_t index)
{
    Bus &bus = Bus::instance();
    Device *d = bus.device(index);
    return d && d->session() != 0 ? bus.name(index) : nullptr;
}

int32_t ResolvePath(const char *path, zq645_session *session)
{
    return path && session && Bus::instance().resolve(path, session);
}

int32_t Write(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    Bus &bus = Bus::instance();
    const int32_t ok = bus.deviceOf(session).write(session, endpoint, buffer, length, timeoutMs);
    if (ok)
        bus.countWritten(*length);
    return ok;
}

int32_t Read(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    Bus &bus = Bus::instance();
    const int32_t ok = bus.deviceOf(session).read(session, endpoint, buffer, length, timeoutMs);
    if (ok)
        bus.countRead(*length);
    return ok;
}

// Reads here cost no round trip, so there is nothing to keep in flight and
// nothing a read could leave behind at a close.
int32_t QueueReads(zq645_session session, int32_t, int32_t)
{
    return Bus::instance().deviceOf(session).session() == session;
}

uint64_t UnreadAtClose() { return 0; }

int32_t Abort(int32_t index, Direction direction)
{
    Device *d = Bus::instance().device(index);
    return d && d->abort(direction);
}

int32_t AbortWrite(int32_t index) { return Abort(index, Direction::Out); }
int32_t AbortRead(int32_t index) { return Abort(index, Direction::In); }

int32_t SetNotify(ZQ645_NOTIFY_ROUTINE routine)
{
    Bus::instance().notifier().setRoutine(routine);
    return 1;
}

int32_t GetDeviceInfo(int32_t index, ZQ645_DEVICE_INFO *info)
{
    Device *d = Bus::instance().device(index);
    return d && d->info(info);
}

int32_t GetEndpoints(int32_t index, ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity)
{
    Device *d = Bus::instance().device(index);
    return d ? d->endpoints(endpoints, capacity) : -1;
}

int32_t ClearHalt(zq645_session session, int32_t address)
{
    return Bus::instance().deviceOf(session).clearHalt(session, address);
}

int32_t Control(zq645_session session, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                void *data, uint32_t *length, uint32_t timeoutMs)
{
    return Bus::instance().deviceOf(session).control(session, requestType, request, value, index, data, length,
                                                     timeoutMs);
}

int32_t GetRawDescriptor(int32_t index, uint8_t type, uint8_t descIndex, uint16_t language, uint8_t *buffer,
                         uint32_t capacity)
{
    Device *d = Bus::instance().device(index);
    return d ? d->rawDescriptor(type, descIndex, language, buffer, capacity) : -1;
}

int32_t GetDeviceAddress(int32_t index)
{
    Device *d = Bus::instance().device(index);
    return d ? d->address() : 0;
}

int32_t ResetDevice(int32_t index)
{
    return Bus::instance().reenumerate(index, ZQ645_SIM_RESET_MS, -1, nullptr);
}

// The front's calls as the side header numbers them.
constexpr zq645_sim_op OpOf(zq645_call call)
{
    switch (call) {
    case ZQ645_CALL_OPEN_DEVICE: return ZQ645_SIM_OPEN_DEVICE;
    case ZQ645_CALL_CLOSE_DEVICE: return ZQ645_SIM_CLOSE_DEVICE;
    case ZQ645_CALL_GET_USB_ID: return ZQ645_SIM_GET_USB_ID;
    case ZQ645_CALL_GET_DEVICE_NAME: return ZQ645_SIM_GET_DEVICE_NAME;
    case ZQ645_CALL_WRITE: return ZQ645_SIM_WRITE;
    case ZQ645_CALL_READ: return ZQ645_SIM_READ;
    case ZQ645_CALL_ABORT_WRITE: return ZQ645_SIM_ABORT_WRITE;
    case ZQ645_CALL_ABORT_READ: return ZQ645_SIM_ABORT_READ;
    case ZQ645_CALL_SET_NOTIFY: return ZQ645_SIM_SET_NOTIFY;
    case ZQ645_CALL_OPEN_CHANNEL: return ZQ645_SIM_OPEN_CHANNEL;
    case ZQ645_CALL_CLOSE_CHANNEL: return ZQ645_SIM_CLOSE_CHANNEL;
    case ZQ645_CALL_GET_DEVICE_INFO: return ZQ645_SIM_GET_DEVICE_INFO;
    case ZQ645_CALL_GET_ENDPOINTS: return ZQ645_SIM_GET_ENDPOINTS;
    case ZQ645_CALL_CLEAR_HALT: return ZQ645_SIM_CLEAR_HALT;
    case ZQ645_CALL_QUEUE_READS: return ZQ645_SIM_QUEUE_READS;
    case ZQ645_CALL_CONTROL: return ZQ645_SIM_CONTROL;
    case ZQ645_CALL_GET_RAW_DESCRIPTOR: return ZQ645_SIM_GET_RAW_DESCRIPTOR;
    case ZQ645_CALL_GET_DEVICE_ADDRESS: return ZQ645_SIM_GET_DEVICE_ADDRESS;
    case ZQ645_CALL_RESET_DEVICE: return ZQ645_SIM_RESET_DEVICE;
    }
    return ZQ645_SIM_OP_COUNT;
}

void NoteCall(zq645_call call)
{
    const zq645_sim_op op = OpOf(call);
    if (op != ZQ645_SIM_OP_COUNT)
        Bus::instance().countCall(op);
}

}  // namespace
}  // namespace zq645sim

extern "C" const struct zq645_backend zq645_sim_backend = {
    .name = "sim",
    .init = zq645sim::Init,
    .open_device = zq645sim::OpenDevice,
    .close_device = zq645sim::CloseDevice,
    .get_usb_id = zq645sim::GetUsbId,
    .get_device_name = zq645sim::GetDeviceName,
    .resolve_path = zq645sim::ResolvePath,
    .write = zq645sim::Write,
    .read = zq645sim::Read,
    .queue_reads = zq645sim::QueueReads,
    .unread_at_close = zq645sim::UnreadAtClose,
    .abort_write = zq645sim::AbortWrite,
    .abort_read = zq645sim::AbortRead,
    .set_notify = zq645sim::SetNotify,
    .get_device_info = zq645sim::GetDeviceInfo,
    .get_endpoints = zq645sim::GetEndpoints,
    .clear_halt = zq645sim::ClearHalt,
    .control = zq645sim::Control,
    .get_raw_descriptor = zq645sim::GetRawDescriptor,
    .get_device_address = zq645sim::GetDeviceAddress,
    .reset_device = zq645sim::ResetDevice,
    .note_call = zq645sim::NoteCall,
};
