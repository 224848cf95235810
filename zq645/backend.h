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
    /* release the blocked transfer of one direction of the device at index */
    int32_t (*abort_write)(int32_t index);
    int32_t (*abort_read)(int32_t index);
    /* routine to call on the backend's own notify thread; NULL stops notices */
    int32_t (*set_notify)(ZQ645_NOTIFY_ROUTINE routine);
};

extern const struct zq645_backend zq645_sim_backend;
extern const struct zq645_backend zq645_usb_backend;

#ifdef __cplusplus
}
#endif

#endif
