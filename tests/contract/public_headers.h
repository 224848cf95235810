/* What public_headers.c saw of the public headers, compiled as C. */
#ifndef TESTS_CONTRACT_PUBLIC_HEADERS_H
#define TESTS_CONTRACT_PUBLIC_HEADERS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t EndpointInfoSizeInC(void);
size_t DeviceInfoSizeInC(void);

#ifdef __cplusplus
}
#endif

#endif
