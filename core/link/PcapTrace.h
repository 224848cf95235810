// A pcap file of one device's transfers, for the window and the command line:
// the writer, and the device's bus, address and endpoint types as the capture
// names them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "PcapWriter.h"
#include "TransferCounters.h"

class PcapTrace {
public:
    // Creates the file for the device at `index` (listed; open or not).
    bool Open(const char *path, int32_t index);
    bool Close();
    // A write has failed, and why (PcapWriter).
    bool Failed() const { return m_writer.Failed(); }
    std::string Error() const { return m_writer.Error(); }

    // The submit of a transfer on endpoint 1..15: OUT data, or for IN the
    // length the USB backend submits for a read of `length` (whole packets).
    PcapSubmitted Submit(int endpoint, bool in, const uint8_t *data, uint32_t length);
    // The submit of a control transfer: its setup packet, and the OUT data
    // stage (for IN, `length` is wLength).
    PcapSubmitted SubmitControl(const uint8_t (&setup)[8], const uint8_t *data, uint32_t length);
    // Its completion (of either kind): the outcome, the bytes moved, the IN data.
    void Complete(const PcapSubmitted &transfer, LinkOutcome outcome, int32_t systemError, const uint8_t *data,
                  uint32_t actual);

private:
    PcapWriter m_writer;
    std::array<PcapEndpoint, 32> m_endpoints{};  // by number, IN at 16 + number
    std::array<uint16_t, 32> m_maxPacket{};      // likewise; 0: not declared
};

// What the USB backend submits for a read of `asked` bytes from an endpoint
// of this max packet size: whole packets, so that a replay of the trace
// against it matches. 0 (undeclared) leaves it as asked.
uint32_t InTransferLength(uint16_t maxPacket, uint32_t asked);

// The bus and address a capture names the device at `index` by: a USB
// device's own while it is open, else the index stands in for the address.
PcapEndpoint PcapDeviceOf(int32_t index);

// The completion status usbmon gives a transfer of this outcome: 0 or a
// negative errno; `systemError` is the library's, used for Other.
int32_t UsbmonStatus(LinkOutcome outcome, int32_t systemError);
