// Which USB devices the tool lists, and in which order.
#ifndef ZQ645_USB_DEVICE_LIST_H
#define ZQ645_USB_DEVICE_LIST_H

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <vector>

namespace zq645usb {

struct IdFilter {
    uint16_t vendor;
    uint16_t product;
};

struct ListedDevice {
    libusb_device *device;  // one reference held by the list
    int interfaceNumber;    // the interface to claim, -1 when none carries data endpoints
};

// The active configuration, else the first (an unconfigured device's); the
// caller frees it. Null when neither can be read.
libusb_config_descriptor *Configuration(libusb_device *device);

// The interface a device is opened on: the first vendor-specific one with bulk
// or interrupt endpoints, else (only when listed by id) the first with such endpoints.
// -1 when none qualifies.
int DataInterface(libusb_device *device, bool vendorSpecificOnly);

// Whether the device is listed: by id when filters are given, else by having a
// vendor-specific data interface. Sets *interfaceNumber as DataInterface does.
bool IsListed(libusb_device *device, const std::vector<IdFilter> &filters, int *interfaceNumber);

// The listed devices of the context, ordered by bus, then port path; each
// carries a reference the caller releases with libusb_unref_device.
std::vector<ListedDevice> ListDevices(libusb_context *context, const std::vector<IdFilter> &filters);

}  // namespace zq645usb

#endif
