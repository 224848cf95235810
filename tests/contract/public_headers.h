/* What public_headers.c saw of the public headers, compiled as C. */
#ifndef TESTS_CONTRACT_PUBLIC_HEADERS_H
#define TESTS_CONTRACT_PUBLIC_HEADERS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t EndpointInfoSizeInC(void);
size_t DeviceInfoSizeInC(void);
uint32_t VersionSeenInC(void);

#ifdef __cplusplus
}
#endif

#endif
