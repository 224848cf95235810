/* The table each backend fills. The front (zq645.cpp) owns channels and
 * calls the backend in terms of device sessions: one session per successful
 * open, its id never reused, so a stale channel can only fail. */
#ifndef ZQ645_BACKEND_H
#define ZQ645_BACKEND_H

#include "zq645.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t zq645_session;

/* The public calls a backend can be told of, for counts of its own. */
enum zq645_call {
    ZQ645_CALL_OPEN_DEVICE,
    ZQ645_CALL_CLOSE_DEVICE,
    ZQ645_CALL_GET_USB_ID,
    ZQ645_CALL_GET_DEVICE_NAME,
    ZQ645_CALL_WRITE,
    ZQ645_CALL_READ,
    ZQ645_CALL_ABORT_WRITE,
    ZQ645_CALL_ABORT_READ,
    ZQ645_CALL_SET_NOTIFY,
    ZQ645_CALL_OPEN_CHANNEL,
    ZQ645_CALL_CLOSE_CHANNEL,
    ZQ645_CALL_GET_DEVICE_INFO,
    ZQ645_CALL_GET_ENDPOINTS,
    ZQ645_CALL_CLEAR_HALT,
    ZQ645_CALL_QUEUE_READS,
    ZQ645_CALL_CONTROL,
    ZQ645_CALL_GET_RAW_DESCRIPTOR,
    ZQ645_CALL_GET_DEVICE_ADDRESS,
    ZQ645_CALL_RESET_DEVICE
};

/* What the front has checked before a slot runs: an index is 0..15, an
 * endpoint 1..8, an address 1..15 with or without ZQ645_ENDPOINT_IN, a
 * transfer's length pointer is set, a read asks 1..ZQ645_MAX_TRANSFER bytes
 * and a write at most ZQ645_MAX_TRANSFER,
 * a path is not NULL. The front sets the outcome of what it rejects itself. */
struct zq645_backend {
    const char *name;
    /* Once, when the backend is selected or first used. Nonzero; a machine
     * without USB is an empty bus, not a failure. */
    int32_t (*init)(void);
    /* Opens the device at index. Returns the session id as marker handle;
     * ids are never reused. The front has set ZQ645_OPEN_OK; on failure the
     * slot sets the reason and returns INVALID_CHANNEL:
     * - ZQ645_OPEN_NO_DEVICE nothing listed at index, or it went
     * - ZQ645_OPEN_ALREADY_OPEN a session is open there
     * - ZQ645_OPEN_NO_PERMISSION, ZQ645_OPEN_BUSY (a kernel driver or another
     *   program holds the interface), ZQ645_OPEN_FAILED: USB only */
    ZQ645_HANDLE (*open_device)(int32_t index);
    /* Ends the session at index, if any: its transfers, waiting or later,
     * fail with ZQ645_RESULT_NO_DEVICE. Sets no outcome. */
    void (*close_device)(int32_t index);
    /* Vendor id low 16 bits, product id high 16 bits; 0 when not open. */
    uint32_t (*get_usb_id)(int32_t index);
    /* Path name of the open device, valid for the process; NULL when none
     * is open there (USB: also once removal has ended the session). */
    const char *(*get_device_name)(int32_t index);
    /* Nonzero, with *session set, when an open device is named path; 0
     * otherwise. */
    int32_t (*resolve_path)(const char *path, zq645_session *session);
    /* One transfer on a session; blocks until it ends, at most timeout_ms
     * milliseconds when that is not 0 (the channel's bound; a read on a
     * queue submits its transfers with it). Sets the outcome on every path.
     * Nonzero: COMPLETE or SHORT, *length the bytes moved (a read may give 0
     * for a zero-length packet). 0 (the front then zeroes *length):
     * - ZQ645_RESULT_NO_DEVICE the session ended (close, removal) or is stale
     * - ZQ645_RESULT_ABORTED released by abort_write/abort_read
     * - ZQ645_RESULT_TIMEOUT not ended within timeout_ms, with ETIMEDOUT
     * - ZQ645_RESULT_STALL the endpoint is halted
     * - ZQ645_RESULT_NO_ENDPOINT the device lacks it in that direction (USB)
     * - ZQ645_RESULT_OVERFLOW, or ZQ645_RESULT_FAILED with an errno value
     *   (the simulated bus: an injected failure gives EIO) */
    int32_t (*write)(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length,
                     uint32_t timeout_ms);
    int32_t (*read)(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length,
                    uint32_t timeout_ms);
    /* Keeps `transfers` (1..ZQ645_MAX_IN_FLIGHT) IN transfers in flight for
     * the reads of an endpoint; 0 stops and keeps what they got for the next
     * reads. 0 for an ended session or (USB) an IN endpoint the device lacks.
 * Sets no outcome. */
    int32_t (*queue_reads)(zq645_session session, int32_t endpoint, int32_t transfers);
    /* Bytes received but left unread when their device closed, process-wide. */
    uint64_t (*unread_at_close)(void);
    /* Releases the transfers of one direction waiting on the device at index
     * now, with ZQ645_RESULT_ABORTED; later ones are not touched. Nonzero when
     * a session is there, also with nothing to release. */
    int32_t (*abort_write)(int32_t index);
    int32_t (*abort_read)(int32_t index);
    /* Notices go to routine from now on, on the backend's own thread with no
     * lock held; NULL stops them. Nonzero. */
    int32_t (*set_notify)(ZQ645_NOTIFY_ROUTINE routine);
    /* Facts of the device listed at index, open or not, into *info (zeroed by
     * the front). 0 when nothing is listed there; the front zeroes *info. */
    int32_t (*get_device_info)(int32_t index, ZQ645_DEVICE_INFO *info);
    /* Copies at most capacity endpoints of that device's interface; returns
     * how many descriptors it has, however many that is, -1 for no device. */
    int32_t (*get_endpoints)(int32_t index, ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity);
    /* Clears the halt of an endpoint address on an open session. Nonzero,
     * also when it was not halted; 0 for an ended session or (simulated bus)
     * an endpoint outside 1..8, or when the device refuses. Sets no outcome. */
    int32_t (*clear_halt)(zq645_session session, int32_t address);
    /* One control transfer on a session; blocks until it ends, times out
     * (timeout_ms, 0: never) or is released. The front has checked *length
     * is at most ZQ645_MAX_CONTROL and data is set when it is not 0. Sets the
     * outcome on every path. Nonzero: COMPLETE or SHORT, *length the bytes
     * moved. 0 (the front then zeroes *length):
     * - ZQ645_RESULT_NO_DEVICE the session ended (close, removal) or is stale
     * - ZQ645_RESULT_ABORTED released by abort_write (OUT data stage or none)
     *   or abort_read (IN data stage)
     * - ZQ645_RESULT_STALL the device refused the request
     * - ZQ645_RESULT_TIMEOUT timeout_ms ran out
     * - ZQ645_RESULT_OVERFLOW, or ZQ645_RESULT_FAILED with an errno value */
    int32_t (*control)(zq645_session session, uint8_t request_type, uint8_t request, uint16_t value,
                       uint16_t index, void *data, uint32_t *length, uint32_t timeout_ms);
    /* A descriptor of the device listed at index, open or not, as bytes: at
     * most capacity into buffer (NULL when capacity is 0); returns its whole
     * length, -1 when the device lacks it or it cannot be read (USB: no
     * permission to open it, for those the system keeps no copy of). Sets no
     * outcome. */
    int32_t (*get_raw_descriptor)(int32_t index, uint8_t type, uint8_t desc_index, uint16_t language,
                                  uint8_t *buffer, uint32_t capacity);
    /* The bus address (1..127) of the device listed at index; 0 when none. */
    int32_t (*get_device_address)(int32_t index);
    /* A port reset of the device listed at index, open or not. Nonzero when
     * it was made, also when the device re-enumerates after it. */
    int32_t (*reset_device)(int32_t index);
    /* Told of each call as it enters the front, before any check, so
     * rejected calls count too; NULL when the backend counts nothing. */
    void (*note_call)(enum zq645_call call);
};

/* The calling thread's outcomes, set by the backend on every path of its
 * write, read and open_device (the front sets them for what it rejects). */
void zq645_set_transfer_result(int32_t result, int32_t system_error);
/* COMPLETE when moved reaches asked, else SHORT. */
void zq645_set_transfer_done(uint32_t asked, uint32_t moved);
void zq645_set_open_error(int32_t reason);

/* Copies UTF-8 text into a ZQ645_STRING_SIZE field, cut at a character
 * boundary; NULL gives "". */
void zq645_copy_string(char *field, const char *text);

extern const struct zq645_backend zq645_sim_backend;
extern const struct zq645_backend zq645_usb_backend;

#ifdef __cplusplus
}
#endif

#endif
