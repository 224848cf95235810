// The libusb backend: indices 0..15 over the listed devices, one session per
// open. Three threads of its own: libusb's events; bus changes, taken in at
// once; and the notify routine, which may block for as long as it likes.
#include "backend.h"
#include "blocking_queue.h"
#include "usb_descriptors.h"
#include "usb_device_facts.h"
#include "usb_device_list.h"
#include "usb_session.h"
#include "zq645_usb.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace zq645usb {
namespace {

struct Slot {
    libusb_device *device = nullptr;  // referenced while in the slot
    int interfaceNumber = -1;
    // Set from open until the close has finished; an ended session keeps its
    // slot (and index) until then.
    std::shared_ptr<UsbSession> session;
    zq645_session id = 0;
    uint32_t usbId = 0;
    const char *name = nullptr;
    // Read once per listed device: reading needs the device opened.
    std::shared_ptr<const DeviceStrings> strings;
};

struct Notice {
    bool arrived;
    libusb_device *device;  // referenced until handled
};

// Created once and never destroyed: its threads run until the process ends.
struct State {
    std::mutex lock;  // guards the members from here to the queues
    std::vector<IdFilter> filters;
    libusb_context *context = nullptr;
    Slot slots[ZQ645_MAX_DEVICES];
    zq645_session lastSession = 0;
    std::set<std::string> names;  // names handed out stay valid for the process

    BlockingQueue<Notice> busChangesToApply;
    // With the routine current when the change was taken in.
    BlockingQueue<std::pair<ZQ645_NOTIFY_ROUTINE, int32_t>> eventsToDeliver;

    std::atomic<ZQ645_NOTIFY_ROUTINE> routine{nullptr};
    std::atomic<uint64_t> busChanges{0};
    std::atomic<bool> busFound{false};
};

State &TheState()
{
    static State *const s = new State;
    return *s;
}

bool IsOpen(const Slot &slot)
{
    return slot.session != nullptr;
}

Slot *SlotAt(State &s, int32_t index)
{
    if (index < 0 || index >= ZQ645_MAX_DEVICES)
        return nullptr;
    return &s.slots[index];
}

void ClearSlot(Slot &slot)
{
    if (slot.device)
        libusb_unref_device(slot.device);
    slot = Slot{};
}

// Re-reads the listed devices. Open slots keep their index; the others are
// filled in bus and port order. Called with s.lock held.
void Refresh(State &s)
{
    if (!s.context)
        return;
    std::vector<ListedDevice> listed = ListDevices(s.context, s.filters);
    for (Slot &slot : s.slots)
        if (!IsOpen(slot))
            ClearSlot(slot);
    int next = 0;
    for (const ListedDevice &entry : listed) {
        bool pinned = false;
        for (const Slot &slot : s.slots)
            pinned = pinned || (IsOpen(slot) && slot.device == entry.device);
        while (next < ZQ645_MAX_DEVICES && IsOpen(s.slots[next]))
            ++next;
        if (pinned || next >= ZQ645_MAX_DEVICES) {
            libusb_unref_device(entry.device);
            continue;
        }
        s.slots[next].device = entry.device;
        s.slots[next].interfaceNumber = entry.interfaceNumber;
        ++next;
    }
}

const char *NameOf(State &s, libusb_device *device)
{
    char name[ZQ645_NAME_SIZE];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return s.names.insert(name).first->c_str();
}

int LIBUSB_CALL OnHotplug(libusb_context *, libusb_device *device, libusb_hotplug_event event, void *)
{
    // Runs on the event thread: hand over only, since the notice's routine
    // closes devices and that needs this thread free to finish their aborts.
    TheState().busChangesToApply.push({event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(device)});
    return 0;
}

// Brings the slots up to date with one notice; true when it concerns a listed device.
bool Apply(State &s, const Notice &notice)
{
    std::lock_guard<std::mutex> guard(s.lock);
    bool listed = false;
    if (notice.arrived) {
        int interfaceNumber = -1;
        listed = IsListed(notice.device, s.filters, &interfaceNumber);
    } else {
        for (Slot &slot : s.slots) {
            if (slot.device != notice.device)
                continue;
            listed = true;
            if (slot.session)
                slot.session->end();
        }
    }
    Refresh(s);
    return listed;
}

void ApplyBusChanges()
{
    State &s = TheState();
    for (;;) {
        const Notice notice = s.busChangesToApply.pop();
        const bool listed = Apply(s, notice);
        libusb_unref_device(notice.device);
        s.busChanges.fetch_add(1);
        const ZQ645_NOTIFY_ROUTINE routine = s.routine.load();
        if (listed && routine)
            s.eventsToDeliver.push({routine, notice.arrived ? ZQ645_EVENT_ARRIVED : ZQ645_EVENT_REMOVED});
    }
}

void DeliverEvents()
{
    State &s = TheState();
    for (;;) {
        const auto [routine, event] = s.eventsToDeliver.pop();
        // A change made with no routine, or another one, is not told to a later one.
        if (s.routine.load() == routine)
            routine(event);
    }
}

void HandleEvents(libusb_context *context)
{
    for (;;)
        libusb_handle_events(context);
}

int32_t Init()
{
    State &s = TheState();
    libusb_context *context = nullptr;
    // Without USB support on the machine the list is simply empty.
    if (libusb_init(&context) != 0)
        return 1;
    // libusb starts without usbfs too (a container): it then lists nothing.
    s.busFound = access("/dev/bus/usb", F_OK) == 0;
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        libusb_hotplug_register_callback(
            context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.context = context;
        Refresh(s);
    }
    std::thread(HandleEvents, context).detach();
    std::thread(ApplyBusChanges).detach();
    std::thread(DeliverEvents).detach();
    return 1;
}

ZQ645_HANDLE Refuse(int32_t reason)
{
    zq645_set_open_error(reason);
    return INVALID_CHANNEL;
}

ZQ645_HANDLE OpenDevice(int32_t index)
{
    State &s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    Slot *slot = SlotAt(s, index);
    if (!slot)
        return Refuse(ZQ645_OPEN_NO_DEVICE);
    if (IsOpen(*slot))
        return Refuse(ZQ645_OPEN_ALREADY_OPEN);
    Refresh(s);
    if (!slot->device)
        return Refuse(ZQ645_OPEN_NO_DEVICE);
    int32_t reason = ZQ645_OPEN_FAILED;
    std::shared_ptr<UsbSession> session = UsbSession::open(slot->device, slot->interfaceNumber, &reason);
    if (!session)
        return Refuse(reason);
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(slot->device, &descriptor);
    slot->session = session;
    slot->id = ++s.lastSession;
    slot->usbId = uint32_t(descriptor.idVendor) | uint32_t(descriptor.idProduct) << 16;
    slot->name = NameOf(s, slot->device);
    return ZQ645_HANDLE(slot->id);
}

void CloseDevice(int32_t index)
{
    State &s = TheState();
    std::shared_ptr<UsbSession> session;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        Slot *slot = SlotAt(s, index);
        if (!slot || !IsOpen(*slot))
            return;
        session = slot->session;
        session->end();
    }
    // Not under the lock: waiting for the transfers to return needs the other calls free.
    session->close();
    std::lock_guard<std::mutex> guard(s.lock);
    ClearSlot(s.slots[index]);
    Refresh(s);
}

uint32_t GetUsbId(int32_t index)
{
    State &s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    const Slot *slot = SlotAt(s, index);
    return slot && IsOpen(*slot) ? slot->usbId : 0;
}

const char *GetDeviceName(int32_t index)
{
    State &s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    const Slot *slot = SlotAt(s, index);
    return slot && IsOpen(*slot) && !slot->session->ended() ? slot->name : nullptr;
}

int32_t ResolvePath(const char *path, zq645_session *session)
{
    if (!path)
        return 0;
    State &s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const Slot &slot : s.slots) {
        if (IsOpen(slot) && !slot.session->ended() && std::string(slot.name) == path) {
            *session = slot.id;
            return 1;
        }
    }
    return 0;
}

std::shared_ptr<UsbSession> SessionOf(zq645_session id)
{
    State &s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const Slot &slot : s.slots)
        if (IsOpen(slot) && slot.id == id)
            return slot.session;
    return nullptr;
}

int32_t Write(zq645_session id, int32_t endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    std::shared_ptr<UsbSession> session = SessionOf(id);
    if (!session) {
        zq645_set_transfer_result(ZQ645_RESULT_NO_DEVICE, 0);
        *length = 0;
        return 0;
    }
    return session->write(endpoint, buffer, length, timeoutMs);
}

int32_t Read(zq645_session id, int32_t endpoint, void *buffer, uint32_t *length, uint32_t timeoutMs)
{
    std::shared_ptr<UsbSession> session = SessionOf(id);
    if (!session) {
        zq645_set_transfer_result(ZQ645_RESULT_NO_DEVICE, 0);
        *length = 0;
        return 0;
    }
    return session->read(endpoint, buffer, length, timeoutMs);
}

int32_t QueueReads(zq645_session id, int32_t endpoint, int32_t transfers)
{
    std::shared_ptr<UsbSession> session = SessionOf(id);
    return session && session->queueReads(endpoint, transfers);
}

uint64_t UnreadAtClose()
{
    return UsbSession::unreadAtClose();
}

int32_t Abort(int32_t index, Direction direction)
{
    std::shared_ptr<UsbSession> session;
    {
        State &s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        const Slot *slot = SlotAt(s, index);
        if (slot)
            session = slot->session;
    }
    if (!session)
        return 0;
    session->abort(direction);
    return 1;
}

int32_t AbortWrite(int32_t index)
{
    return Abort(index, Direction::Out);
}

int32_t AbortRead(int32_t index)
{
    return Abort(index, Direction::In);
}

// The listed device at index, referenced for the caller, with what it knows.
struct Listed {
    libusb_device *device = nullptr;
    int interfaceNumber = -1;
    std::shared_ptr<UsbSession> session;
    std::shared_ptr<const DeviceStrings> strings;
};

Listed ListedAt(int32_t index)
{
    State &s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    const Slot *slot = SlotAt(s, index);
    if (!slot || !slot->device)
        return {};
    return {libusb_ref_device(slot->device), slot->interfaceNumber, slot->session, slot->strings};
}

// The kernel's copy when it has them all (no transfer on endpoint 0, no
// access needed); else read over the open session's handle, or over a handle
// of its own that claims nothing; unreadable (no permission) gives empty strings.
std::shared_ptr<const DeviceStrings> ReadStringsOf(const Listed &listed)
{
    if (DeviceStrings kernel; ReadKernelStrings(listed.device, kernel))
        return std::make_shared<DeviceStrings>(std::move(kernel));
    if (listed.session && !listed.session->ended())
        return std::make_shared<DeviceStrings>(ReadStrings(listed.session->handle(), listed.device));
    libusb_device_handle *handle = nullptr;
    if (libusb_open(listed.device, &handle) != 0)
        return std::make_shared<DeviceStrings>();
    auto strings = std::make_shared<DeviceStrings>(ReadStrings(handle, listed.device));
    libusb_close(handle);
    return strings;
}

int32_t GetDeviceInfo(int32_t index, ZQ645_DEVICE_INFO *info)
{
    Listed listed = ListedAt(index);
    if (!listed.device)
        return 0;
    ReadFacts(listed.device, listed.interfaceNumber, info);
    if (!listed.strings) {
        // Read without the lock: the transfers look their sessions up under it.
        listed.strings = ReadStringsOf(listed);
        State &s = TheState();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.slots[index].device == listed.device)
            s.slots[index].strings = listed.strings;
    }
    zq645_copy_string(info->manufacturer, listed.strings->manufacturer.c_str());
    zq645_copy_string(info->product, listed.strings->product.c_str());
    zq645_copy_string(info->serial, listed.strings->serial.c_str());
    libusb_unref_device(listed.device);
    return 1;
}

int32_t GetDeviceAddress(int32_t index)
{
    const Listed listed = ListedAt(index);
    if (!listed.device)
        return 0;
    const int32_t address = libusb_get_device_address(listed.device);
    libusb_unref_device(listed.device);
    return address;
}

int32_t ResetDevice(int32_t index)
{
    const Listed listed = ListedAt(index);
    if (!listed.device)
        return 0;
    int rc = LIBUSB_ERROR_NO_DEVICE;
    if (listed.session && !listed.session->ended()) {
        rc = libusb_reset_device(listed.session->handle());
    } else {
        libusb_device_handle *handle = nullptr;
        rc = libusb_open(listed.device, &handle);
        if (rc == 0) {
            rc = libusb_reset_device(handle);
            libusb_close(handle);
        }
    }
    libusb_unref_device(listed.device);
    // Not found: the device is re-enumerating, which a reset may well make it do.
    return rc == 0 || rc == LIBUSB_ERROR_NOT_FOUND;
}

int32_t GetEndpoints(int32_t index, ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity)
{
    const Listed listed = ListedAt(index);
    if (!listed.device)
        return -1;
    const int32_t count = ReadEndpoints(TheState().context, listed.device, listed.interfaceNumber, endpoints, capacity);
    libusb_unref_device(listed.device);
    return count;
}

int32_t ClearHalt(zq645_session id, int32_t address)
{
    std::shared_ptr<UsbSession> session = SessionOf(id);
    return session && session->clearHalt(address);
}

int32_t Control(zq645_session id, uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void *data,
                uint32_t *length, uint32_t timeoutMs)
{
    std::shared_ptr<UsbSession> session = SessionOf(id);
    if (!session) {
        zq645_set_transfer_result(ZQ645_RESULT_NO_DEVICE, 0);
        *length = 0;
        return 0;
    }
    return session->control(requestType, request, value, index, data, length, timeoutMs);
}

// From the open session; else the kernel's copy, else over a handle that
// claims nothing (which needs permission: without it there is nothing).
std::optional<std::vector<uint8_t>> DescriptorOf(const Listed &listed, uint8_t type, uint8_t index,
                                                 uint16_t language)
{
    if (listed.session && !listed.session->ended())
        return ReadDescriptor(listed.session->handle(), type, index, language);
    if (auto cached = CachedDescriptor(listed.device, type, index))
        return cached;
    libusb_device_handle *handle = nullptr;
    if (libusb_open(listed.device, &handle) != 0)
        return std::nullopt;
    auto bytes = ReadDescriptor(handle, type, index, language);
    libusb_close(handle);
    return bytes;
}

int32_t GetRawDescriptor(int32_t index, uint8_t type, uint8_t descIndex, uint16_t language, uint8_t *buffer,
                         uint32_t capacity)
{
    const Listed listed = ListedAt(index);
    if (!listed.device)
        return -1;
    const auto bytes = DescriptorOf(listed, type, descIndex, language);
    libusb_unref_device(listed.device);
    if (!bytes)
        return -1;
    if (capacity > 0)
        std::memcpy(buffer, bytes->data(), std::min<size_t>(capacity, bytes->size()));
    return int32_t(bytes->size());
}

int32_t SetNotify(ZQ645_NOTIFY_ROUTINE routine)
{
    TheState().routine.store(routine);
    return 1;
}

}  // namespace
}  // namespace zq645usb

extern "C" const struct zq645_backend zq645_usb_backend = {
    .name = "usb",
    .init = zq645usb::Init,
    .open_device = zq645usb::OpenDevice,
    .close_device = zq645usb::CloseDevice,
    .get_usb_id = zq645usb::GetUsbId,
    .get_device_name = zq645usb::GetDeviceName,
    .resolve_path = zq645usb::ResolvePath,
    .write = zq645usb::Write,
    .read = zq645usb::Read,
    .queue_reads = zq645usb::QueueReads,
    .unread_at_close = zq645usb::UnreadAtClose,
    .abort_write = zq645usb::AbortWrite,
    .abort_read = zq645usb::AbortRead,
    .set_notify = zq645usb::SetNotify,
    .get_device_info = zq645usb::GetDeviceInfo,
    .get_endpoints = zq645usb::GetEndpoints,
    .clear_halt = zq645usb::ClearHalt,
    .control = zq645usb::Control,
    .get_raw_descriptor = zq645usb::GetRawDescriptor,
    .get_device_address = zq645usb::GetDeviceAddress,
    .reset_device = zq645usb::ResetDevice,
    .note_call = nullptr,
};

extern "C" int32_t zq645_usb_add_id_filter(uint16_t vendor_id, uint16_t product_id)
{
    zq645usb::State &s = zq645usb::TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.filters.push_back({vendor_id, product_id});
    zq645usb::Refresh(s);
    return 1;
}

extern "C" int32_t zq645_usb_device_count(void)
{
    zq645usb::State &s = zq645usb::TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    int32_t count = 0;
    for (const zq645usb::Slot &slot : s.slots)
        count += slot.device != nullptr;
    return count;
}

extern "C" int32_t zq645_usb_bus_found(void)
{
    return zq645usb::TheState().busFound.load();
}

extern "C" uint64_t zq645_usb_bus_changes(void)
{
    return zq645usb::TheState().busChanges.load();
}
