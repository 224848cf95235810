// One event of a usbmon pcap, as the writer and the reader of those files
// both lay it out.
#pragma once

#include <cstdint>

// The 64-byte event header of the usbmon binary interface, in host order as
// the kernel hands it out (readers take the order from the file header).
struct UsbmonHeader {
    uint64_t id;
    uint8_t type;  // 'S' submit, 'C' completion
    uint8_t transferType;
    uint8_t endpoint;  // number, 0x80 for IN
    uint8_t device;
    uint16_t bus;
    char setupFlag;  // 0: the setup packet follows; '-': none
    char dataFlag;   // 0: data follow; '<' or '>': none in this event
    int64_t seconds;
    int32_t microseconds;
    int32_t status;
    uint32_t length;
    uint32_t captured;
    uint8_t setup[8];
    int32_t interval;
    int32_t startFrame;
    uint32_t transferFlags;
    uint32_t isoDescriptors;
};
static_assert(sizeof(UsbmonHeader) == 64, "usbmon's layout");
