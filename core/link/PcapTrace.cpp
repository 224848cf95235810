/*
 * Records one device's transfers through a pcap writer, in the terms usbmon uses. Open fills a
 * table with the device's identity and endpoint properties, which the submit calls then read, so
 * it has to come first. Each submit returns a handle that Complete takes back together with the
 * outcome, translated into a usbmon status.
 */
#include "PcapTrace.h"

#include <algorithm>
#include <cstdio>

#include "TransferCodes.h"
#include "zq645.h"

namespace {

// Only the low four bits count, so a number and a full endpoint address land in the same slot: 1
// or 0x81 with in set both give 17.
size_t Slot(int endpoint, bool in)
{
    return static_cast<size_t>((endpoint & 0x0F) + (in ? 16 : 0));
}

}  // namespace

PcapEndpoint PcapDeviceOf(int32_t index)
{
    PcapEndpoint device;
    // A USB device node is named by bus and address; other backends have no
    // address, so the index stands in for it. The device's facts are read
    // only then: on USB they cost string requests on endpoint 0, which a
    // replay of the trace has no answer for.
    unsigned bus = 0, address = 0;
    // A name such as /dev/bus/usb/001/004 gives bus 1, address 4; both numbers must parse, or the
    // fallback below is used.
    const char *name = ZQ645GetDeviceName(index);
    if (name && std::sscanf(name, "/dev/bus/usb/%3u/%3u", &bus, &address) == 2) {
        device.bus = static_cast<uint16_t>(bus);
        device.address = static_cast<uint8_t>(address);
        return device;
    }
    ZQ645_DEVICE_INFO info{};
    if (ZQ645GetDeviceInfo(index, &info))
        device.bus = info.bus_number;
    device.address = static_cast<uint8_t>(index + 1);
    return device;
}

bool PcapTrace::Open(const char *path, int32_t index)
{
    const PcapEndpoint device = PcapDeviceOf(index);
    // Every slot is reset, so nothing from an earlier Open survives. Endpoints the device does not
    // list keep this identity and a max packet size of 0.
    for (size_t slot = 0; slot < m_endpoints.size(); ++slot) {
        m_endpoints[slot] = device;
        m_endpoints[slot].number = static_cast<uint8_t>(slot & 0x0F);
        m_endpoints[slot].in = slot >= 16;
        m_maxPacket[slot] = 0;
    }
    ZQ645_ENDPOINT_INFO endpoints[ZQ645_MAX_INTERFACE_ENDPOINTS] = {};
    // The cap keeps the loop inside the array if the returned count is larger; with a count of
    // zero or less the loop does not run and the file is still opened.
    const int32_t count = std::min(ZQ645GetEndpoints(index, endpoints, ZQ645_MAX_INTERFACE_ENDPOINTS),
                                   int32_t{ZQ645_MAX_INTERFACE_ENDPOINTS});
    for (int32_t i = 0; i < count; ++i) {
        const size_t slot = Slot(endpoints[i].number, endpoints[i].is_in != 0);
        PcapEndpoint &endpoint = m_endpoints[slot];
        m_maxPacket[slot] = endpoints[i].max_packet_size;
        if (endpoints[i].type == ZQ645_TYPE_INTERRUPT) {
            endpoint.type = UsbTransferType::Interrupt;
            endpoint.interval = endpoints[i].interval;
        }
    }
    return m_writer.Open(path);
}

bool PcapTrace::Close()
{
    return m_writer.Close();
}

PcapSubmitted PcapTrace::Submit(int endpoint, bool in, const uint8_t *data, uint32_t length)
{
    const size_t slot = Slot(endpoint, in);
    return m_writer.Submit(m_endpoints[slot], data, in ? InTransferLength(m_maxPacket[slot], length) : length);
}

PcapSubmitted PcapTrace::SubmitControl(const uint8_t (&setup)[8], const uint8_t *data, uint32_t length)
{
    // This is a copy, so the control type and zero interval do not stay in the table. The
    // direction comes from the request type byte of the setup packet.
    PcapEndpoint endpoint = m_endpoints[Slot(0, setup[0] & ZQ645_REQUEST_IN)];
    endpoint.type = UsbTransferType::Control;
    endpoint.interval = 0;
    return m_writer.SubmitControl(endpoint, setup, data, length);
}

void PcapTrace::Complete(const PcapSubmitted &transfer, LinkOutcome outcome, int32_t systemError,
                         const uint8_t *data, uint32_t actual)
{
    // A failed transfer is recorded as having moved 0 bytes, whatever count was passed in.
    m_writer.Complete(transfer, UsbmonStatus(outcome, systemError), data, IsFailure(outcome) ? 0 : actual);
}

int32_t UsbmonStatus(LinkOutcome outcome, int32_t systemError)
{
    // Only a positive system error is used, negated: 5 becomes -5. Other with zero or a negative
    // value falls through to the table's status.
    if (outcome == LinkOutcome::Other && systemError > 0)
        return -systemError;
    return TransferCodeOf(outcome).usbmonStatus;
}

uint32_t InTransferLength(uint16_t maxPacket, uint32_t asked)
{
    if (maxPacket == 0)
        return asked;
    // Rounds up: 1000 bytes at 512 per packet are 2 packets, so 1024. The sum and product are
    // 64-bit because they can exceed 32 bits for lengths near the maximum; the result is capped
    // there.
    const uint64_t packets = (uint64_t{asked} + maxPacket - 1u) / maxPacket;
    return static_cast<uint32_t>(std::min<uint64_t>(packets * maxPacket, UINT32_MAX));
}
