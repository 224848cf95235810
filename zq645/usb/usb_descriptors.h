// Descriptors of a USB device as bytes: over an open handle, or from the
// copy the kernel keeps in sysfs (device and configurations) when there is
// none.
#ifndef ZQ645_USB_DESCRIPTORS_H
#define ZQ645_USB_DESCRIPTORS_H

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace zq645usb {

// Asks the device itself; nothing when it has no such descriptor or refuses.
std::optional<std::vector<uint8_t>> ReadDescriptor(libusb_device_handle *handle, uint8_t type, uint8_t index,
                                                   uint16_t language);

// The device descriptor or a configuration whole from sysfs, needing no
// permission; nothing when the system keeps no copy.
std::optional<std::vector<uint8_t>> CachedDescriptor(libusb_device *device, uint8_t type, uint8_t index);

}  // namespace zq645usb

#endif
