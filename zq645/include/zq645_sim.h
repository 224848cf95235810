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

#include "zq645.h"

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
    ZQ645_SIM_GET_DEVICE_INFO,
    ZQ645_SIM_GET_ENDPOINTS,
    ZQ645_SIM_CLEAR_HALT,
    ZQ645_SIM_QUEUE_READS,
    ZQ645_SIM_CONTROL,
    ZQ645_SIM_GET_RAW_DESCRIPTOR,
    ZQ645_SIM_GET_DEVICE_ADDRESS,
    ZQ645_SIM_RESET_DEVICE,
    ZQ645_SIM_OP_COUNT
};

/* Each endpoint of a device holds at most this much unread OUT data (room
 * for four of the largest transfers); a write that does not fit waits for
 * reads (like a device that naks), an abort, a close or the removal. An empty
 * endpoint takes any write. */
#define ZQ645_SIM_FIFO_PACKETS 4096
#define ZQ645_SIM_FIFO_BYTES (4u * ZQ645_MAX_TRANSFER)

/* Plugs a loopback device in at index (sends notice 3), declaring what is
 * described below at zq645_sim_set_speed. Its path name is
 * "/dev/zq645sim/<index>". Packets written to endpoint n are read back from
 * endpoint n in order; a short read leaves the rest of the packet for the next
 * read. Queues, modes and faults belong to the device: they survive closing
 * and reopening it and are forgotten when it is removed.
 * Nonzero on success (fails when the index is taken or out of range). */
ZQ645_API int32_t zq645_sim_plug(int32_t index, uint16_t vendor_id, uint16_t product_id);
/* Removes the device at index (sends notice 0); its transfers fail. */
ZQ645_API int32_t zq645_sim_unplug(int32_t index);
/* Re-enumeration: the device at index is removed now (notice 0) and comes
 * back after leave_ms (notice 3) at new_index (-1: the same index), at a new
 * bus address, with serial when it is not NULL. It keeps its ids, strings,
 * speed, port and source and sink modes (a source stream counts from 0
 * again); queued data, halts, faults and scripts are gone, as with any
 * removal. Returns at once. The device stays away when its slot is taken by
 * then, or zq645_sim_reset comes first. Nonzero on success (fails for no
 * device at index or an index out of range). */
ZQ645_API int32_t zq645_sim_reenumerate(int32_t index, uint32_t leave_ms, int32_t new_index, const char *serial);
/* ZQ645ResetDevice on the simulated bus is such a re-enumeration: away for
 * ZQ645_SIM_RESET_MS, back at the same index with a new address. */
#define ZQ645_SIM_RESET_MS 20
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
/* What a plugged device declares: manufacturer ZQ645_SIM_MANUFACTURER,
 * product ZQ645_SIM_PRODUCT, serial "SIM" and the two-digit index; bus 0,
 * port index + 1 (kept across a re-enumeration); high speed; interface 0, alternate setting 0, with
 * endpoints 1..8 OUT and IN (in the order 0x01, 0x81, 0x02, ...), all bulk,
 * 512-byte packets at high speed or 64 at full speed, interval 0. Data moves
 * as before whatever the declared packet size. */
#define ZQ645_SIM_MANUFACTURER "zq645"
#define ZQ645_SIM_PRODUCT "Simulated loopback"
/* Sets the speed of the device at index: ZQ645_SPEED_FULL or _HIGH. */
ZQ645_API int32_t zq645_sim_set_speed(int32_t index, int32_t speed);
/* Replaces its strings; NULL or "" makes one absent. */
ZQ645_API int32_t zq645_sim_set_strings(int32_t index, const char *manufacturer, const char *product,
                                        const char *serial);
/* Halts an endpoint (number 1..8, with ZQ645_ENDPOINT_IN for IN) until
 * ZQ645ClearHalt: transfers on it, those waiting included, fail with outcome
 * ZQ645_RESULT_STALL. */
ZQ645_API int32_t zq645_sim_stall(int32_t index, int32_t endpoint_address);
/* How many clear requests (ZQ645ClearHalt, or CLEAR_FEATURE(ENDPOINT_HALT) on endpoint 0) a halt of the
 * endpoint needs before it clears: 1 is a sound device (the default), 2 clears only on the second request,
 * 0 never clears. Nonzero on success. */
ZQ645_API int32_t zq645_sim_set_halt_clear_requests(int32_t index, int32_t endpoint_address, uint32_t requests);
/* Queues a zero-length IN packet on an endpoint: the read that takes it
 * succeeds with 0 bytes and outcome ZQ645_RESULT_SHORT. */
ZQ645_API int32_t zq645_sim_send_zero_length(int32_t index, int32_t endpoint);
/* The next IN packet with data read from the endpoint (queued or from source
 * mode) has byte `offset` inverted (its last byte when shorter), once. */
ZQ645_API int32_t zq645_sim_corrupt_next_in(int32_t index, int32_t endpoint, uint32_t offset);
/* The next IN packet of the endpoint (queued or from source mode) is lost:
 * reads never see it. Once. */
ZQ645_API int32_t zq645_sim_drop_next_in(int32_t index, int32_t endpoint);
/* Faults a loopback firmware really has, on one endpoint number, each until
 * turned off or the removal:
 * - A write on the endpoint that begins less than gap_us microseconds after
 *   the previous write on it ended is reported whole, but only its first
 *   kept bytes come back (gap_us 0 turns it off).
 * - IN packets of a nonzero multiple of packet_size bytes go without the
 *   zero-length packet that ends them: a read with room for more goes on
 *   into the next packet, waiting for it within its bound (0 turns it off).
 * - A write of a nonzero multiple of packet_size bytes comes back without
 *   its last byte (0 turns it off).
 * Nonzero on success; 0 for no device or an endpoint outside 1..8. */
ZQ645_API int32_t zq645_sim_truncate_close_writes(int32_t index, int32_t endpoint, uint32_t gap_us,
                                                  uint32_t kept);
ZQ645_API int32_t zq645_sim_drop_zero_length(int32_t index, int32_t endpoint, uint32_t packet_size);
ZQ645_API int32_t zq645_sim_mishandle_full_packets(int32_t index, int32_t endpoint, uint32_t packet_size);
/* Endpoint 0 of a plugged device answers from what it declares:
 * - GET_DESCRIPTOR: the device descriptor (bcdUSB 2.01, class 0, 64-byte
 *   endpoint 0, bcdDevice 1.00, one configuration); configuration 0 whole:
 *   interface 0 alternate setting 0 (vendor class, string 5) with a
 *   vendor's class-specific descriptor (type 0x24, 7 bytes) and the bulk
 *   endpoints listed at zq645_sim_set_speed, then alternate setting 1 with no
 *   endpoints; configuration string 4, bus powered, 100 mA; a BOS with one
 *   USB 2.0 extension (LPM); a device qualifier; strings in
 *   ZQ645_SIM_LANGUAGE_ENGLISH and ZQ645_SIM_LANGUAGE_CHINESE (the default
 *   product reads ZQ645_SIM_PRODUCT_CHINESE in the latter).
 * - GET_STATUS of the device, interface 0 or an endpoint (halted: 1);
 *   SET_FEATURE/CLEAR_FEATURE ENDPOINT_HALT halt and clear data endpoints as
 *   zq645_sim_stall and ZQ645ClearHalt do.
 * - GET/SET_CONFIGURATION (0 or 1), GET/SET_INTERFACE (interface 0,
 *   alternate setting 0 or 1); both sets end every halt.
 * - The vendor loopback pair, recipient device: request
 *   ZQ645_SIM_VENDOR_WRITE with an OUT data stage keeps its data (also none),
 *   request ZQ645_SIM_VENDOR_READ with an IN data stage gives it back (at most
 *   the length asked for).
 * Everything else stalls. The state is forgotten when the device is removed. */
#define ZQ645_SIM_LANGUAGE_ENGLISH 0x0409
#define ZQ645_SIM_LANGUAGE_CHINESE 0x0804
#define ZQ645_SIM_PRODUCT_CHINESE "模拟回环设备"
#define ZQ645_SIM_VENDOR_WRITE 1
#define ZQ645_SIM_VENDOR_READ 2
/* Scripts for one request of the device at index, by bmRequestType (with its
 * direction bit) and bRequest; they take the table's place until
 * zq645_sim_control_forget or the removal. reply: an IN request gets these
 * bytes (at most the length asked for), an OUT one completes with its data
 * taken; up to ZQ645_MAX_CONTROL. stall: the request stalls (0 stops it).
 * delay: the request is answered after delay_ms; ZQ645_SIM_FOREVER never,
 * until released. A transfer whose timeout is shorter than the delay ends
 * with ZQ645_RESULT_TIMEOUT when it runs out. While delayed it counts among
 * the blocked reads (IN data stage) or writes (OUT or none), and the abort of
 * that direction, a close or the removal releases it. */
#define ZQ645_SIM_FOREVER UINT32_MAX
ZQ645_API int32_t zq645_sim_control_reply(int32_t index, uint8_t request_type, uint8_t request, const void *data,
                                          uint32_t length);
ZQ645_API int32_t zq645_sim_control_stall(int32_t index, uint8_t request_type, uint8_t request, int32_t on);
ZQ645_API int32_t zq645_sim_control_delay(int32_t index, uint8_t request_type, uint8_t request, uint32_t delay_ms);
ZQ645_API int32_t zq645_sim_control_forget(int32_t index);
/* Replaces one descriptor of the device at index with these bytes, as
 * GET_DESCRIPTOR and ZQ645GetRawDescriptor give it: type ZQ645_DESCRIPTOR_*,
 * desc_index, and for strings the language (0 for the list of languages;
 * other types take 0). NULL makes the device lack it. For devices that are
 * wrong on purpose: nothing else follows the bytes (the endpoints and
 * alternate settings stay as declared). Up to ZQ645_MAX_CONTROL bytes; kept
 * until the removal. Nonzero on success. */
ZQ645_API int32_t zq645_sim_set_descriptor(int32_t index, uint8_t type, uint8_t desc_index, uint16_t language,
                                           const void *data, uint32_t length);
/* Unplugs every device (those away re-enumerating stay away), forgets faults
 * and modes, zeroes the counts, drops notices not yet delivered; the notify routine stays registered. No notices
 * are sent. Transfers waiting on any device fail. */
ZQ645_API void zq645_sim_reset(void);

#ifdef __cplusplus
}
#endif

#endif
