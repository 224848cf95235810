// What a USB device's descriptors say, in the library's terms.
#ifndef ZQ645_USB_DEVICE_FACTS_H
#define ZQ645_USB_DEVICE_FACTS_H

#include <libusb-1.0/libusb.h>

#include <string>

#include "zq645.h"

namespace zq645usb {

struct DeviceStrings {
    std::string manufacturer;
    std::string product;
    std::string serial;
};

// Ids, bus, ports, speed and the interface from the cached descriptors (no I/O).
void ReadFacts(libusb_device *device, int interfaceNumber, ZQ645_DEVICE_INFO *info);
// The interface's endpoints (alternate setting 0); returns how many it has.
int32_t ReadEndpoints(libusb_context *context, libusb_device *device, int interfaceNumber, ZQ645_ENDPOINT_INFO *endpoints,
                      int32_t capacity);
// The string descriptors, read over an open handle (empty when absent or unreadable).
DeviceStrings ReadStrings(libusb_device_handle *handle, libusb_device *device);
// The same strings as the kernel read them at enumeration (sysfs), without a
// transfer; false when it does not hold every string the device names.
bool ReadKernelStrings(libusb_device *device, DeviceStrings &strings);

}  // namespace zq645usb

#endif
