/* Controls of the simulated bus, for tests, benchmarks and the demo.
 * They act on the bus whether or not it is the selected backend's state
 * in use; select ZQ645_BACKEND_SIM (the default) to reach it through zq645.h.
 *
 * Plug/unplug notices go out in order on the bus's own thread, after the
 * change. A change made while no routine is registered sends none; a notice
 * goes to the routine registered when it is delivered (none: dropped).
 * Plugging never waits for the routine. */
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

/* Each endpoint of a device holds at most this much unread OUT data; a write
 * that does not fit waits for reads (like a device that naks), an abort, a
 * close or the removal. */
#define ZQ645_SIM_FIFO_PACKETS 4096
#define ZQ645_SIM_FIFO_BYTES (1u << 20)

/* Plugs a loopback device in at index (sends notice 3). Its path name is
 * "/dev/zq645sim/<index>". Packets written to endpoint n are read back from
 * endpoint n in order; a short read leaves the rest of the packet for the next
 * read. Queues, modes and faults belong to the device: they survive closing
 * and reopening it and are forgotten when it is removed.
 * Nonzero on success (fails when the index is taken or out of range). */
ZQ645_API int32_t zq645_sim_plug(int32_t index, uint16_t vendor_id, uint16_t product_id);
/* Removes the device at index (sends notice 0); its transfers fail. */
ZQ645_API int32_t zq645_sim_unplug(int32_t index);
/* Queues one IN packet on an endpoint of the device at index (whether or not
 * it is open). Fails for no device, endpoint outside 1..8 or no data. */
ZQ645_API int32_t zq645_sim_inject(int32_t index, int32_t endpoint, const void *data, uint32_t length);
/* The next write (read) on the device at index fails, once. */
ZQ645_API void zq645_sim_fail_next_write(int32_t index);
ZQ645_API void zq645_sim_fail_next_read(int32_t index);
/* The next successful write on the device at index sends only `length` bytes
 * (reports them in *length and queues them). */
ZQ645_API void zq645_sim_short_next_write(int32_t index, uint32_t length);
/* While on, writes on the device at index block until aborted, closed or
 * removed (they fail) or until it is turned off (they complete). */
ZQ645_API void zq645_sim_hold_writes(int32_t index, int32_t on);
/* Source mode: reads on the endpoint return packets of packet_size bytes
 * without end and never wait (0 turns it off; queued packets wait meanwhile).
 * Byte n of the stream, counted from this call, is n mod 256. A read shorter
 * than a packet leaves the rest of that packet for the next read. */
ZQ645_API void zq645_sim_source(int32_t index, int32_t endpoint, uint32_t packet_size);
/* Sink mode: writes on the endpoint are accepted and dropped (0 turns it off). */
ZQ645_API void zq645_sim_sink(int32_t index, int32_t endpoint, int32_t on);
/* Transfers waiting on the device at index now, per direction. */
ZQ645_API int32_t zq645_sim_blocked_reads(int32_t index);
ZQ645_API int32_t zq645_sim_blocked_writes(int32_t index);
/* Calls made of an operation through zq645.h since the last reset, while the
 * simulated bus is the backend (failed and rejected calls included). */
ZQ645_API uint64_t zq645_sim_count(enum zq645_sim_op op);
/* Bytes reported as transferred by successful transfers since the last reset,
 * per direction (what the tool's totals must equal). */
ZQ645_API uint64_t zq645_sim_bytes_written(void);
ZQ645_API uint64_t zq645_sim_bytes_read(void);
/* Unplugs every device, forgets faults and modes, zeroes the counts, drops
 * notices not yet delivered; the notify routine stays registered. No notices
 * are sent. Transfers waiting on any device fail. */
ZQ645_API void zq645_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif
