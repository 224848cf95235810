/* Options of the USB backend, set before the first call into zq645.h. */
#ifndef ZQ645_USB_H
#define ZQ645_USB_H

#include "../zq645.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lists only devices with this vendor:product pair (repeatable). Without a
 * filter, devices with a vendor-specific interface with bulk or interrupt
 * endpoints are listed. Nonzero on success. */
ZQ645_API int32_t zq645_usb_add_id_filter(uint16_t vendor_id, uint16_t product_id);

#ifdef __cplusplus
}
#endif

#endif
