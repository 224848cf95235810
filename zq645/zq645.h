/*
 * zq645 — access to ZQ640/ZQ645 based USB devices.
 *
 * Devices are addressed by an index 0..15. A device is opened by index; data
 * transfers go through a channel, opened on the path name of the open device.
 * Every call is safe from any thread. Results are truth values (nonzero on
 * success) or handles, with INVALID_CHANNEL as failure.
 *
 * The backend (simulated bus or USB) is chosen once, before the first call.
 */
#ifndef ZQ645_H
#define ZQ645_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZQ645_API __attribute__((visibility("default")))
#else
#define ZQ645_API
#endif

/* An open device or a channel. Values are never reused within a process. */
typedef uintptr_t ZQ645_HANDLE;
#define INVALID_CHANNEL ((ZQ645_HANDLE)UINTPTR_MAX)

#define ZQ645_MAX_DEVICES 16
#define ZQ645_MAX_ENDPOINT 8
#define ZQ645_MAX_READ 1026
#define ZQ645_NAME_SIZE 128

/* Plug/unplug notice codes. */
#define ZQ645_EVENT_REMOVED 0
#define ZQ645_EVENT_ARRIVED 3

typedef void (*ZQ645_NOTIFY_ROUTINE)(int32_t event);

/* Backends for ZQ645SelectBackend. */
#define ZQ645_BACKEND_SIM 0
#define ZQ645_BACKEND_USB 1

/* Chooses the backend. Allowed once, before any other call; without it the
 * simulated bus is used. Returns nonzero on success. */
ZQ645_API int32_t ZQ645SelectBackend(int32_t backend);

/* Opens the device at index. Returns a marker handle, INVALID_CHANNEL on
 * failure (no device there, already open, no permission, busy). */
ZQ645_API ZQ645_HANDLE ZQ645OpenDevice(int32_t index);

/* Ends the connection opened by index; transfers still waiting on it fail. */
ZQ645_API void ZQ645CloseDevice(int32_t index);

/* Low 16 bits vendor id, high 16 bits product id; 0 when not open. */
ZQ645_API uint32_t ZQ645GetUsbID(int32_t index);

/* Zero-terminated path name of the open device (shorter than
 * ZQ645_NAME_SIZE), or NULL when the index has no open device. The text
 * stays valid until the process ends. */
ZQ645_API const char *ZQ645GetDeviceName(int32_t index);

/* Writes *length bytes to endpoint 1..8. On return *length holds the bytes
 * sent. Blocks until the transfer ends or is aborted. Nonzero on success. */
ZQ645_API int32_t ZQ645WriteEndP(ZQ645_HANDLE channel, int32_t endpoint,
                                 void *buffer, uint32_t *length);

/* Reads one packet of at most *length bytes (at most ZQ645_MAX_READ) from
 * endpoint 1..8. On return *length holds the bytes received. Blocks until
 * data arrives or the transfer is aborted. Nonzero on success. */
ZQ645_API int32_t ZQ645ReadEndP(ZQ645_HANDLE channel, int32_t endpoint,
                                void *buffer, uint32_t *length);

/* Makes a write (read) blocked on the device at index return failure. */
ZQ645_API int32_t ZQ645AbortWrite(int32_t index);
ZQ645_API int32_t ZQ645AbortRead(int32_t index);

/* Registers the plug/unplug routine (reserved must be 0, deviceName NULL).
 * The routine is called on a thread of the library's own, with no lock of
 * the library held, after the bus has changed. */
ZQ645_API int32_t ZQ645SetDeviceNotify(int32_t reserved, const char *deviceName,
                                       ZQ645_NOTIFY_ROUTINE routine);

/* Opens a channel on the path name of an open device (read and write,
 * existing device only). INVALID_CHANNEL on failure. */
ZQ645_API ZQ645_HANDLE ZQ645OpenChannel(const char *pathName);

/* Closes a channel. A transfer still running on it keeps its device until it
 * returns; later transfers through the handle fail. */
ZQ645_API void ZQ645CloseChannel(ZQ645_HANDLE channel);

#ifdef __cplusplus
}
#endif

#endif
