// The side-header controls of the simulated bus.
#include "sim_bus.h"
#include "zq645_sim.h"

using zq645sim::Bus;
using zq645sim::Device;
using zq645::Direction;

namespace {
// An index out of range is ignored silently, which suits the controls that return nothing. Those
// with a result look the device up themselves and return 0 instead.
template <typename Action>
void OnDevice(int32_t index, Action action)
{
    if (Device *d = Bus::instance().device(index))
        action(*d);
}
}  // namespace

extern "C" {

int32_t zq645_sim_plug(int32_t index, uint16_t vendor_id, uint16_t product_id)
{
    return Bus::instance().plug(index, vendor_id, product_id);
}

int32_t zq645_sim_unplug(int32_t index) { return Bus::instance().unplug(index); }

// A negative new_index returns the device to its own slot, and a null serial keeps the one it had.
// The result tells that the device left, not that it has come back: the target slot may be taken
// by then.
int32_t zq645_sim_reenumerate(int32_t index, uint32_t leave_ms, int32_t new_index, const char *serial)
{
    return Bus::instance().reenumerate(index, leave_ms, new_index, serial);
}

// Injected data joins the queue that loopback writes fill, and does so even when that queue is
// full.
int32_t zq645_sim_inject(int32_t index, int32_t endpoint, const void *data, uint32_t length)
{
    Device *d = Bus::instance().device(index);
    return d && d->inject(endpoint, data, length);
}

void zq645_sim_fail_next_write(int32_t index)
{
    OnDevice(index, [](Device &d) { d.failNext(Direction::Out); });
}

void zq645_sim_fail_next_read(int32_t index)
{
    OnDevice(index, [](Device &d) { d.failNext(Direction::In); });
}

// The cap stays set until a write gets through, on whichever endpoint that is. A length above the
// write's own has no effect on the data sent.
void zq645_sim_short_next_write(int32_t index, uint32_t length)
{
    OnDevice(index, [length](Device &d) { d.shortNextWrite(length); });
}

void zq645_sim_hold_writes(int32_t index, int32_t on)
{
    OnDevice(index, [on](Device &d) { d.holdWrites(on != 0); });
}

// A packet_size of 0 turns the source off, and reads go back to the queued packets.
void zq645_sim_source(int32_t index, int32_t endpoint, uint32_t packet_size)
{
    OnDevice(index, [=](Device &d) { d.source(endpoint, packet_size); });
}

void zq645_sim_sink(int32_t index, int32_t endpoint, int32_t on)
{
    OnDevice(index, [=](Device &d) { d.sink(endpoint, on != 0); });
}

// Counts reads asleep at this moment over all endpoints of the device, so a test can wait for a
// read to block before it unplugs or aborts.
int32_t zq645_sim_blocked_reads(int32_t index)
{
    Device *d = Bus::instance().device(index);
    return d ? d->waiting(Direction::In) : 0;
}

int32_t zq645_sim_blocked_writes(int32_t index)
{
    Device *d = Bus::instance().device(index);
    return d ? d->waiting(Direction::Out) : 0;
}

// Fails for speeds other than full and high, and for an empty slot.
int32_t zq645_sim_set_speed(int32_t index, int32_t speed)
{
    Device *d = Bus::instance().device(index);
    return d && d->setSpeed(speed);
}

// Replaces all three strings at once. A null one becomes empty, and the descriptors then declare
// no such string.
int32_t zq645_sim_set_strings(int32_t index, const char *manufacturer, const char *product, const char *serial)
{
    Device *d = Bus::instance().device(index);
    return d && d->setStrings(manufacturer, product, serial);
}

// Takes an endpoint address, with the IN bit choosing the direction, where inject, source and sink
// take a bare endpoint number.
int32_t zq645_sim_stall(int32_t index, int32_t endpoint_address)
{
    Device *d = Bus::instance().device(index);
    return d && d->stall(endpoint_address);
}

// With requests at 3, the third clear request after a stall frees the endpoint. With 0, clear
// requests do not free it.
int32_t zq645_sim_set_halt_clear_requests(int32_t index, int32_t endpoint_address, uint32_t requests)
{
    Device *d = Bus::instance().device(index);
    return d && d->setHaltClearRequests(endpoint_address, requests);
}

// A gap_us of 0 turns the truncation off.
int32_t zq645_sim_truncate_close_writes(int32_t index, int32_t endpoint, uint32_t gap_us, uint32_t kept)
{
    Device *d = Bus::instance().device(index);
    return d && d->truncateCloseWrites(endpoint, gap_us, kept);
}

// A packet_size of 0 restores reads that end with each packet.
int32_t zq645_sim_drop_zero_length(int32_t index, int32_t endpoint, uint32_t packet_size)
{
    Device *d = Bus::instance().device(index);
    return d && d->dropZeroLength(endpoint, packet_size);
}

int32_t zq645_sim_mishandle_full_packets(int32_t index, int32_t endpoint, uint32_t packet_size)
{
    Device *d = Bus::instance().device(index);
    return d && d->mishandleFullPackets(endpoint, packet_size);
}

int32_t zq645_sim_send_zero_length(int32_t index, int32_t endpoint)
{
    Device *d = Bus::instance().device(index);
    return d && d->injectZeroLength(endpoint);
}

int32_t zq645_sim_corrupt_next_in(int32_t index, int32_t endpoint, uint32_t offset)
{
    Device *d = Bus::instance().device(index);
    return d && d->corruptNextIn(endpoint, offset);
}

int32_t zq645_sim_drop_next_in(int32_t index, int32_t endpoint)
{
    Device *d = Bus::instance().device(index);
    return d && d->dropNextIn(endpoint);
}

int32_t zq645_sim_control_reply(int32_t index, uint8_t request_type, uint8_t request, const void *data,
                                uint32_t length)
{
    Device *d = Bus::instance().device(index);
    return d && d->scriptReply(request_type, request, data, length);
}

int32_t zq645_sim_control_stall(int32_t index, uint8_t request_type, uint8_t request, int32_t on)
{
    Device *d = Bus::instance().device(index);
    return d && d->scriptStall(request_type, request, on != 0);
}

int32_t zq645_sim_control_delay(int32_t index, uint8_t request_type, uint8_t request, uint32_t delay_ms)
{
    Device *d = Bus::instance().device(index);
    return d && d->scriptDelay(request_type, request, delay_ms);
}

int32_t zq645_sim_set_descriptor(int32_t index, uint8_t type, uint8_t desc_index, uint16_t language,
                                 const void *data, uint32_t length)
{
    Device *d = Bus::instance().device(index);
    return d && d->setDescriptor(type, desc_index, language, data, length);
}

int32_t zq645_sim_control_forget(int32_t index)
{
    Device *d = Bus::instance().device(index);
    return d && d->forgetScripts();
}

uint64_t zq645_sim_count(enum zq645_sim_op op)
{
    // The enum comes from C callers and may hold any integer, while calls() uses it as an array
    // index unchecked.
    if (op < 0 || op >= ZQ645_SIM_OP_COUNT)
        return 0;
    return Bus::instance().calls(op);
}

uint64_t zq645_sim_bytes_written(void) { return Bus::instance().bytesWritten(); }
uint64_t zq645_sim_bytes_read(void) { return Bus::instance().bytesRead(); }

void zq645_sim_reset(void) { Bus::instance().reset(); }

}  // extern "C"
