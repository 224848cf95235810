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

/* The version of this header. One place: the build takes the library's
 * version from these lines. */
#define ZQ645_VERSION_MAJOR 1
#define ZQ645_VERSION_MINOR 2
#define ZQ645_VERSION_PATCH 0
#define ZQ645_VERSION \
    ((ZQ645_VERSION_MAJOR << 16) | (ZQ645_VERSION_MINOR << 8) | ZQ645_VERSION_PATCH)

/* The version of the library in use, encoded as ZQ645_VERSION is: compare
 * the two to tell a program built against another header. Needs no backend. */
ZQ645_API uint32_t ZQ645GetVersion(void);

/* An open device or a channel. Values are never reused within a process. */
typedef uintptr_t ZQ645_HANDLE;
#define INVALID_CHANNEL ((ZQ645_HANDLE)UINTPTR_MAX)

#define ZQ645_MAX_DEVICES 16
#define ZQ645_MAX_ENDPOINT 8
/* The most bytes one read or write moves. */
#define ZQ645_MAX_TRANSFER (1u << 20)
/* The most bytes one read of the window asks for: its packet. */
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

/* Writes *length bytes (at most ZQ645_MAX_TRANSFER; more fails with
 * EINVAL and sends nothing) to endpoint 1..8. On return *length holds the
 * bytes sent. Blocks until the transfer ends or is aborted. Nonzero on
 * success. */
ZQ645_API int32_t ZQ645WriteEndP(ZQ645_HANDLE channel, int32_t endpoint,
                                 void *buffer, uint32_t *length);

/* Reads one packet of at most *length bytes (at most ZQ645_MAX_TRANSFER) from
 * endpoint 1..8. On return *length holds the bytes received. Blocks until
 * data arrives or the transfer is aborted. Nonzero on success. */
ZQ645_API int32_t ZQ645ReadEndP(ZQ645_HANDLE channel, int32_t endpoint,
                                void *buffer, uint32_t *length);

/* Bounds each later transfer through the channel to ms milliseconds: its
 * writes and reads, and the IN transfers ZQ645QueueReads keeps in flight for
 * them (each from when it is submitted; a read waiting for another read of
 * the same endpoint to end is not bounded). A transfer not ended in time fails
 * with ZQ645_RESULT_TIMEOUT (ETIMEDOUT) and moves no bytes; what an IN
 * transfer had received by then goes to the next read. 0, the default, waits
 * for ever. Nonzero on success, 0 for a closed or unknown channel. */
ZQ645_API int32_t ZQ645SetTransferTimeout(ZQ645_HANDLE channel, uint32_t ms);

/* Queued reads: IN transfers kept in flight on an endpoint, so that the
 * device never waits for the host between reads. */
#define ZQ645_DEFAULT_IN_FLIGHT 8
#define ZQ645_MAX_IN_FLIGHT 64

/* Sets how many IN transfers ZQ645QueueReads keeps in flight (1 to
 * ZQ645_MAX_IN_FLIGHT; ZQ645_DEFAULT_IN_FLIGHT until set), for queues
 * started later. Nonzero on success. */
ZQ645_API int32_t ZQ645SetInFlight(int32_t transfers);

/* With on nonzero, reads on endpoint 1..8 of the channel's device are served
 * from IN transfers kept in flight: each the size one read of the same
 * length would submit (whole packets), resubmitted as it is taken, and read
 * in order. A read's results are those of one synchronous read each: at most
 * *length bytes of one transfer, the rest kept for the next read. With on
 * zero, the transfers still in flight are cancelled and what they and the
 * completed ones received goes to the next reads, in order; reads are then
 * one transfer each again (the default). Waits for a read under way on that
 * endpoint. Nonzero on success. The simulated bus has no round trips to
 * hide: there it only checks its arguments. */
ZQ645_API int32_t ZQ645QueueReads(ZQ645_HANDLE channel, int32_t endpoint, int32_t on);

/* Bytes the devices delivered that no read took before their device was
 * closed (queued transfers, or the rest of a transfer a read left), since
 * the process started. */
ZQ645_API uint64_t ZQ645GetUnreadAtClose(void);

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

/* ---- What the library knows: device facts, endpoints, outcomes ---- */

#define ZQ645_STRING_SIZE 128
#define ZQ645_MAX_PORTS 7

/* Device speeds. */
#define ZQ645_SPEED_UNKNOWN 0
#define ZQ645_SPEED_LOW 1   /* 1.5 Mbit/s */
#define ZQ645_SPEED_FULL 2  /* 12 Mbit/s */
#define ZQ645_SPEED_HIGH 3  /* 480 Mbit/s */
#define ZQ645_SPEED_SUPER 4 /* 5 Gbit/s or more */

/* Strings are UTF-8, zero-terminated, cut at a character boundary to fit,
 * and empty when the device has none (or it cannot be read). */
typedef struct ZQ645_DEVICE_INFO {
    uint16_t vendor_id;
    uint16_t product_id;
    char manufacturer[ZQ645_STRING_SIZE];
    char product[ZQ645_STRING_SIZE];
    char serial[ZQ645_STRING_SIZE];
    uint8_t bus_number;
    uint8_t port_count;                /* entries of port_path in use */
    uint8_t port_path[ZQ645_MAX_PORTS]; /* ports from the root hub down */
    int32_t speed;                     /* ZQ645_SPEED_* */
    int32_t interface_number;          /* the interface the tool claims; -1 when none */
    int32_t alternate_setting;         /* of that interface */
} ZQ645_DEVICE_INFO;

/* Fills *info for the device listed at index, open or not (on USB the
 * descriptors are read without claiming the interface). Nonzero on success;
 * 0 (and *info zeroed) when no device is listed there. */
ZQ645_API int32_t ZQ645GetDeviceInfo(int32_t index, ZQ645_DEVICE_INFO *info);

/* The bus address (1..127) of the device listed at index, open or not; 0
 * when nothing is listed there. A device that re-enumerates comes back with
 * another address, one that was only reset may keep its own. */
ZQ645_API int32_t ZQ645GetDeviceAddress(int32_t index);

/* Resets the USB port of the device listed at index, open or not. The device
 * may keep its address, or re-enumerate: leave (notice 0) and come back
 * (notice 3), maybe at another index and address; either way a session open
 * on it may end, its transfers failing with ZQ645_RESULT_NO_DEVICE. Returns
 * at once, not waiting for the device to come back. Nonzero when the reset
 * was made; 0 for nothing listed there, no permission or a failure. */
ZQ645_API int32_t ZQ645ResetDevice(int32_t index);

/* Endpoint address bit for IN (device to host); the low 4 bits are the number. */
#define ZQ645_ENDPOINT_IN 0x80

/* Endpoint transfer types (as the descriptor's low two attribute bits). */
#define ZQ645_TYPE_CONTROL 0
#define ZQ645_TYPE_ISOCHRONOUS 1
#define ZQ645_TYPE_BULK 2
#define ZQ645_TYPE_INTERRUPT 3

/* A well-formed interface has at most this many endpoints besides endpoint 0. */
#define ZQ645_MAX_INTERFACE_ENDPOINTS 30

typedef struct ZQ645_ENDPOINT_INFO {
    uint8_t address;          /* number | ZQ645_ENDPOINT_IN for IN */
    uint8_t number;           /* 1..15 */
    uint8_t is_in;            /* 1 for IN, 0 for OUT */
    uint8_t type;             /* ZQ645_TYPE_* */
    uint16_t max_packet_size; /* bytes per packet */
    uint16_t packets_per_interval; /* 1..3 high-bandwidth multiplier at high
                               * speed; burst times multiplier at super
                               * speed, as declared (a malformed burst up
                               * to 256, times 3 up to 768); else 1 */
    uint8_t interval;         /* bInterval as declared */
} ZQ645_ENDPOINT_INFO;

/* Copies the endpoints of the interface ZQ645GetDeviceInfo names, in
 * descriptor order, into endpoints[0..capacity-1]. Returns how many endpoint
 * descriptors the interface has, also beyond ZQ645_MAX_INTERFACE_ENDPOINTS
 * when the device is malformed (more than capacity: the rest is left out),
 * -1 when no device is listed at index. Like ZQ645GetDeviceInfo, needs no
 * open. */
ZQ645_API int32_t ZQ645GetEndpoints(int32_t index, ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity);

/* Outcomes of a transfer. */
#define ZQ645_RESULT_NONE 0        /* no transfer on this thread yet */
#define ZQ645_RESULT_COMPLETE 1    /* every byte asked for moved */
#define ZQ645_RESULT_SHORT 2       /* success, ended early on a short or
                                    * zero-length packet (*length tells) */
#define ZQ645_RESULT_STALL 3       /* the endpoint is halted: ZQ645ClearHalt */
#define ZQ645_RESULT_OVERFLOW 4    /* the device sent more than asked (babble) */
#define ZQ645_RESULT_NO_DEVICE 5   /* removed, closed, or the channel is stale */
#define ZQ645_RESULT_ABORTED 6     /* released by ZQ645AbortWrite/ZQ645AbortRead */
#define ZQ645_RESULT_NO_ENDPOINT 7 /* no such endpoint in that direction */
#define ZQ645_RESULT_FAILED 8      /* anything else: see ZQ645GetLastSystemError */
#define ZQ645_RESULT_TIMEOUT 9     /* not ended within its bound: ZQ645SetTransferTimeout's, or a
                                    * control transfer's own */

/* How the calling thread's last ZQ645WriteEndP, ZQ645ReadEndP or
 * ZQ645ControlTransfer ended
 * (thread-local, like errno; other calls leave it). The transfer calls'
 * own results are unchanged by it. */
ZQ645_API int32_t ZQ645GetLastTransferResult(void);
/* The system's error code (an errno value) behind that outcome, 0 when the
 * system reported none. */
ZQ645_API int32_t ZQ645GetLastSystemError(void);

/* Clears the halt of an endpoint (address: number 1..15, with
 * ZQ645_ENDPOINT_IN for IN) of the device a channel is open on, and resets
 * its data toggle. Nonzero on success, also when it was not halted. */
ZQ645_API int32_t ZQ645ClearHalt(ZQ645_HANDLE channel, int32_t endpoint_address);

/* ---- Endpoint 0: control transfers and descriptors as bytes ---- */

/* bmRequestType: direction, type and recipient, or-ed together. */
#define ZQ645_REQUEST_OUT 0x00 /* host to device */
#define ZQ645_REQUEST_IN 0x80  /* device to host */
#define ZQ645_REQUEST_STANDARD 0x00
#define ZQ645_REQUEST_CLASS 0x20
#define ZQ645_REQUEST_VENDOR 0x40
#define ZQ645_RECIPIENT_DEVICE 0x00
#define ZQ645_RECIPIENT_INTERFACE 0x01
#define ZQ645_RECIPIENT_ENDPOINT 0x02
#define ZQ645_RECIPIENT_OTHER 0x03

/* The most data one control transfer carries here. */
#define ZQ645_MAX_CONTROL 4096

/* One control transfer on endpoint 0 of the device a channel is open on.
 * The direction bit of request_type says which way the data stage goes:
 * OUT sends *length bytes of data, IN receives at most *length; both up to
 * ZQ645_MAX_CONTROL, 0 for none (data may then be NULL). On return *length
 * holds the bytes moved. timeout_ms bounds the wait (0: none); when it runs
 * out the outcome is ZQ645_RESULT_TIMEOUT. A request the device refuses is
 * ZQ645_RESULT_STALL (endpoint 0 needs no clearing). ZQ645AbortWrite
 * releases a transfer with an OUT data stage (or none), ZQ645AbortRead one
 * with an IN data stage; a close or removal releases both. Sets the last
 * transfer outcome. Nonzero on success. */
ZQ645_API int32_t ZQ645ControlTransfer(ZQ645_HANDLE channel, uint8_t request_type, uint8_t request,
                                       uint16_t value, uint16_t index, void *data, uint32_t *length,
                                       uint32_t timeout_ms);

/* Descriptor types for ZQ645GetRawDescriptor. */
#define ZQ645_DESCRIPTOR_DEVICE 0x01
#define ZQ645_DESCRIPTOR_CONFIGURATION 0x02
#define ZQ645_DESCRIPTOR_STRING 0x03
#define ZQ645_DESCRIPTOR_QUALIFIER 0x06
#define ZQ645_DESCRIPTOR_BOS 0x0F

/* A descriptor of the device listed at index, as the device sends it: the
 * device descriptor (desc_index 0), a configuration descriptor whole with
 * everything that follows it up to its total length (desc_index counts the
 * configurations from 0), the BOS descriptor whole, the device qualifier,
 * or a string (desc_index; 0 is the list of languages) in a language. Read
 * from the device when it is open; when not, from what the system keeps
 * (device and configurations), or over a handle that claims nothing.
 * Copies at most capacity bytes into buffer and returns the descriptor's
 * length, also when longer than capacity; -1 when the device lacks it, or
 * it cannot be had (no permission for the ones the system keeps none of). */
ZQ645_API int32_t ZQ645GetRawDescriptor(int32_t index, uint8_t type, uint8_t desc_index, uint16_t language,
                                        void *buffer, uint32_t capacity);

/* Reasons an open fails. */
#define ZQ645_OPEN_OK 0            /* the last open succeeded, or none was made */
#define ZQ645_OPEN_NO_DEVICE 1     /* nothing listed at the index (or it went) */
#define ZQ645_OPEN_ALREADY_OPEN 2  /* this process has it open already */
#define ZQ645_OPEN_NO_PERMISSION 3 /* the system denies access */
#define ZQ645_OPEN_BUSY 4          /* a kernel driver or another program holds the interface */
#define ZQ645_OPEN_FAILED 5        /* anything else (no usable interface, I/O error) */

/* Why the calling thread's last ZQ645OpenDevice failed (thread-local). */
ZQ645_API int32_t ZQ645GetLastOpenError(void);

/* Stable ASCII names, for logs and machine-readable output; "unknown" for a
 * value not listed, never NULL, valid for the process. Outcomes NONE to
 * TIMEOUT: "none", "complete", "short", "stalled", "overflow", "device_gone",
 * "aborted", "no_endpoint", "other", "timeout". Open reasons OK to FAILED: "ok",
 * "no_device", "already_open", "no_permission", "busy", "failed". */
ZQ645_API const char *ZQ645ResultName(int32_t result);
ZQ645_API const char *ZQ645OpenErrorName(int32_t reason);

#ifdef __cplusplus
}
#endif

#endif
