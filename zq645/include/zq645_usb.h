/* Options of the USB backend, set before the first call into zq645.h. */
#ifndef ZQ645_USB_H
#define ZQ645_USB_H

#include "zq645.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lists only devices with this vendor:product pair (repeatable). Without a
 * filter, devices with a vendor-specific interface with bulk or interrupt
 * endpoints are listed. Nonzero on success. */
ZQ645_API int32_t zq645_usb_add_id_filter(uint16_t vendor_id, uint16_t product_id);

/* Devices listed now (indices in use, 0..16), open or not. */
ZQ645_API int32_t zq645_usb_device_count(void);

/* Nonzero once the backend has started on a machine with a USB subsystem;
 * zero when libusb could not start (no /dev/bus/usb, as in a container). */
ZQ645_API int32_t zq645_usb_bus_found(void);

/* Plugs and unplugs of any USB device taken in so far. It rises once the
 * list reflects the change, before the notify routine hears of it. */
ZQ645_API uint64_t zq645_usb_bus_changes(void);

#ifdef __cplusplus
}
#endif

#endif
