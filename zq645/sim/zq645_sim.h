/* Controls of the simulated bus, for tests, benchmarks and the demo.
 * They act on the bus whether or not it is the selected backend's state
 * in use; select ZQ645_BACKEND_SIM (the default) to reach it through zq645.h. */
#ifndef ZQ645_SIM_H
#define ZQ645_SIM_H

#include "../zq645.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operation numbers for counts and one-shot faults. */
enum zq645_sim_op {
    ZQ645_SIM_OPEN_DEVICE,
    ZQ645_SIM_CLOSE_DEVICE,
    ZQ645_SIM_GET_USB_ID,
    ZQ645_SIM_GET_DEVICE_NAME,
    ZQ645_SIM_WRITE,
    ZQ645_SIM_READ,
    ZQ645_SIM_ABORT_WRITE,
    ZQ645_SIM_ABORT_READ,
    ZQ645_SIM_SET_NOTIFY,
    ZQ645_SIM_OPEN_CHANNEL,
    ZQ645_SIM_CLOSE_CHANNEL,
    ZQ645_SIM_OP_COUNT
};

/* Plugs a loopback device in at index (sends notice 3). Nonzero on success. */
ZQ645_API int32_t zq645_sim_plug(int32_t index, uint16_t vendor_id, uint16_t product_id);
/* Removes the device at index (sends notice 0); its transfers fail. */
ZQ645_API int32_t zq645_sim_unplug(int32_t index);
/* Queues one IN packet on an endpoint of the device at index. */
ZQ645_API int32_t zq645_sim_inject(int32_t index, int32_t endpoint, const void *data, uint32_t length);
/* The next write (read) on the device at index fails. */
ZQ645_API void zq645_sim_fail_next_write(int32_t index);
ZQ645_API void zq645_sim_fail_next_read(int32_t index);
/* The next write on the device at index sends only `length` bytes. */
ZQ645_API void zq645_sim_short_next_write(int32_t index, uint32_t length);
/* While on, writes on the device at index block until aborted or closed. */
ZQ645_API void zq645_sim_hold_writes(int32_t index, int32_t on);
/* Source mode: reads on the endpoint return packets of packet_size bytes
 * without end (0 turns it off). Packet bytes are a running counter. */
ZQ645_API void zq645_sim_source(int32_t index, int32_t endpoint, uint32_t packet_size);
/* Sink mode: writes on the endpoint are accepted and dropped (0 turns it off). */
ZQ645_API void zq645_sim_sink(int32_t index, int32_t endpoint, int32_t on);
/* Calls made of an operation since the last reset. */
ZQ645_API uint64_t zq645_sim_count(enum zq645_sim_op op);
/* Bytes reported as transferred since the last reset, per direction. */
ZQ645_API uint64_t zq645_sim_bytes_written(void);
ZQ645_API uint64_t zq645_sim_bytes_read(void);
/* Unplugs every device, forgets faults and modes, zeroes the counts; the
 * notify routine stays registered. No notices are sent. */
ZQ645_API void zq645_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif
