// Placeholder until the libusb backend lands: lists no devices.
#include "backend.h"
#include "zq645_usb.h"

namespace {
int32_t init() { return 1; }
ZQ645_HANDLE open_device(int32_t) { return INVALID_CHANNEL; }
void close_device(int32_t) {}
uint32_t get_usb_id(int32_t) { return 0; }
const char *get_device_name(int32_t) { return nullptr; }
int32_t resolve_path(const char *, zq645_session *) { return 0; }
int32_t transfer(zq645_session, int32_t, void *, uint32_t *length) { *length = 0; return 0; }
int32_t abort_transfer(int32_t) { return 0; }
int32_t set_notify(ZQ645_NOTIFY_ROUTINE) { return 1; }
}  // namespace

extern "C" const struct zq645_backend zq645_usb_backend = {
    "usb", init, open_device, close_device, get_usb_id, get_device_name, resolve_path,
    transfer, transfer, abort_transfer, abort_transfer, set_notify,
};

extern "C" int32_t zq645_usb_add_id_filter(uint16_t, uint16_t) { return 1; }
