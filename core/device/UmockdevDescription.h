// A device as umockdev's device description text gives it (the format
// umockdev-record writes): its sysfs path, device node, udev properties,
// sysfs attributes and raw descriptors, so that umockdev-run can stand it up
// for the USB backend, e.g. to replay a pcap of its transfers against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zq645.h"

struct UmockdevDevice {
    ZQ645_DEVICE_INFO info{};
    uint8_t address = 1;  // the device number on its bus
    // The device descriptor, then each configuration whole, as sysfs's
    // `descriptors` file holds them.
    std::vector<uint8_t> descriptors;
};

// The device listed at `index`, through the library. Its address is the one
// a pcap of it names (PcapDeviceOf): open the device first for a USB
// device's own. False when nothing is listed there or its device
// descriptor cannot be read.
bool ReadUmockdevDevice(int32_t index, UmockdevDevice &device);

// The description text of one device.
std::string UmockdevDescription(const UmockdevDevice &device);

// What a replay needs back from a description: where the device sits in
// sysfs (with /sys in front, as umockdev-run's --pcap takes it) and its ids.
struct UmockdevDescribed {
    std::string sysfsPath;
    uint8_t bus = 0;
    uint8_t address = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// Reads a description back; what is missing or wrong, empty when nothing is.
std::string ParseUmockdevDescription(const std::string &text, UmockdevDescribed &described);
