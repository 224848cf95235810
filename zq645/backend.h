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
    ZQ645_CALL_QUEUE_READS
};

struct zq645_backend {
    const char *name;
    /* called once, when the backend is selected or first used */
    int32_t (*init)(void);
    /* open by index; returns a marker handle or INVALID_CHANNEL */
    ZQ645_HANDLE (*open_device)(int32_t index);
    /* close by index; releases transfers waiting on that session */
    void (*close_device)(int32_t index);
    /* vendor id low 16 bits, product id high 16 bits */
    uint32_t (*get_usb_id)(int32_t index);
    /* path name of the open device, or NULL */
    const char *(*get_device_name)(int32_t index);
    /* the session of the open device named by path; nonzero when found */
    int32_t (*resolve_path)(const char *path, zq645_session *session);
    /* transfers on an open session; fail once the session has ended */
    int32_t (*write)(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length);
    int32_t (*read)(zq645_session session, int32_t endpoint, void *buffer, uint32_t *length);
    /* keep `transfers` IN transfers in flight on an endpoint; 0 stops */
    int32_t (*queue_reads)(zq645_session session, int32_t endpoint, int32_t transfers);
    /* bytes received but left unread when their device closed */
    uint64_t (*unread_at_close)(void);
    /* release the blocked transfer of one direction of the device at index */
    int32_t (*abort_write)(int32_t index);
    int32_t (*abort_read)(int32_t index);
    /* routine to call on the backend's own notify thread; NULL stops notices */
    int32_t (*set_notify)(ZQ645_NOTIFY_ROUTINE routine);
    /* facts of the device listed at index, open or not; *info comes zeroed */
    int32_t (*get_device_info)(int32_t index, ZQ645_DEVICE_INFO *info);
    /* endpoints of that device's interface: count, or -1 for no device */
    int32_t (*get_endpoints)(int32_t index, ZQ645_ENDPOINT_INFO *endpoints, int32_t capacity);
    /* clear the halt of an endpoint address (checked) on an open session */
    int32_t (*clear_halt)(zq645_session session, int32_t address);
    /* told of each call as it enters the front, before any check, so
     * rejected calls count too; NULL when the backend counts nothing */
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
