/* Built as C with only what the zq645 target hands its consumers: the public
 * headers must stand on their own in C, and no private header may be found. */
#include "zq645.h"
#include "zq645_sim.h"
#include "zq645_usb.h"

#include "private_header_checks.h"

#include "public_headers.h"

size_t EndpointInfoSizeInC(void) { return sizeof(ZQ645_ENDPOINT_INFO); }
size_t DeviceInfoSizeInC(void) { return sizeof(ZQ645_DEVICE_INFO); }
uint32_t VersionSeenInC(void) { return ZQ645_VERSION; }
