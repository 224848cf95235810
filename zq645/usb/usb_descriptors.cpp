/*
 * Fetches USB descriptors as raw bytes, either by control transfers on an open handle or by
 * slicing the descriptors file Linux exposes in sysfs. The live path asks twice for types that
 * carry a total length: four bytes to learn the size, then the whole. The sysfs path builds the
 * device's directory name from bus and ports, then steps from configuration to configuration by
 * that same length field.
 */
#include "usb_descriptors.h"

#include "zq645.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace zq645usb {
namespace {

constexpr unsigned kTimeoutMs = 1000;

// Little-endian: bytes 0x29 0x01 give 0x0129, or 297. The caller makes sure at + 1 is in range.
uint16_t WordAt(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint16_t(bytes[at] | bytes[at + 1] << 8);
}

// Whole descriptors of these types say their length in bytes 2 and 3.
bool HasTotalLength(uint8_t type)
{
    return type == ZQ645_DESCRIPTOR_CONFIGURATION || type == ZQ645_DESCRIPTOR_BOS;
}

std::optional<std::vector<uint8_t>> Get(libusb_device_handle *handle, uint8_t type, uint8_t index,
                                        uint16_t language, uint16_t length)
{
    std::vector<uint8_t> bytes(length);
    const int got = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                            uint16_t(type << 8 | index), language, bytes.data(), length, kTimeoutMs);
    // Errors are negative, so got < 2 covers them too. It must be tested first, as a length of 0
    // or 1 leaves no bytes[1].
    if (got < 2 || bytes[1] != type)
        return std::nullopt;
    bytes.resize(size_t(got));
    return bytes;
}

std::string SysfsName(libusb_device *device)
{
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(device, ports, int(sizeof ports));
    if (depth <= 0)
        return "usb" + std::to_string(libusb_get_bus_number(device));
    // Bus 1 with ports 2 and 4 becomes 1-2.4.
    std::string name = std::to_string(libusb_get_bus_number(device)) + "-";
    for (int i = 0; i < depth; ++i)
        name += (i ? "." : "") + std::to_string(ports[i]);
    return name;
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadDescriptor(libusb_device_handle *handle, uint8_t type, uint8_t index,
                                                   uint16_t language)
{
    if (!HasTotalLength(type))
        return Get(handle, type, index, language, 255);
    const auto head = Get(handle, type, index, language, 4);
    if (!head || head->size() < 4)
        return std::nullopt;
    return Get(handle, type, index, language, WordAt(*head, 2));
}

std::optional<std::vector<uint8_t>> CachedDescriptor(libusb_device *device, uint8_t type, uint8_t index)
{
    if (type != ZQ645_DESCRIPTOR_DEVICE && type != ZQ645_DESCRIPTOR_CONFIGURATION)
        return std::nullopt;
    std::ifstream file("/sys/bus/usb/devices/" + SysfsName(device) + "/descriptors", std::ios::binary);
    const std::vector<uint8_t> all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that could not be opened leaves the vector empty and ends here.
    if (all.size() < 18 || all[1] != ZQ645_DESCRIPTOR_DEVICE)
        return std::nullopt;
    if (type == ZQ645_DESCRIPTOR_DEVICE)
        return std::vector<uint8_t>(all.begin(), all.begin() + 18);
    // The configurations follow the device descriptor, each whole.
    size_t at = 18;
    for (uint8_t k = 0; at + 4 <= all.size(); ++k) {
        const size_t total = WordAt(all, at + 2);
        // A total of 0 would stall the walk, and one past the end would overrun the copy. With
        // configurations of 32 and 41 bytes, index 1 starts at 18 + 32 = 50 and ends before 91.
        if (total < 4 || at + total > all.size() || all[at + 1] != ZQ645_DESCRIPTOR_CONFIGURATION)
            return std::nullopt;
        if (k == index)
            return std::vector<uint8_t>(all.begin() + long(at), all.begin() + long(at + total));
        at += total;
    }
    return std::nullopt;
}

}  // namespace zq645usb
