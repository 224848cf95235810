/*
 * Picks the USB devices to show and the interface to open on each, then puts them in a steady
 * order. ListDevices passes every device libusb reports to IsListed, which matches ids or, without
 * filters, relies on DataInterface finding a vendor-specific interface. Accepted devices get a
 * reference of their own and are sorted by their place on the bus.
 */
#include "usb_device_list.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace zq645usb {
namespace {

bool HasDataEndpoint(const libusb_interface_descriptor &setting)
{
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const int type = setting.endpoint[e].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        if (type == LIBUSB_TRANSFER_TYPE_BULK || type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
            return true;
    }
    return false;
}

// Unused ports stay 0, so a hub sorts ahead of the devices behind it: ports 2 come before 2.4, and
// those before 3.
struct PortKey {
    uint8_t bus;
    std::array<uint8_t, 8> ports{};
    int depth;
    bool operator<(const PortKey &other) const
    {
        return std::tie(bus, ports, depth) < std::tie(other.bus, other.ports, other.depth);
    }
};

PortKey KeyOf(libusb_device *device)
{
    PortKey key{libusb_get_bus_number(device), {}, 0};
    // An error is negative and becomes depth 0, the same as a device without a port path.
    key.depth = std::max(0, libusb_get_port_numbers(device, key.ports.data(), int(key.ports.size())));
    return key;
}

}  // namespace

libusb_config_descriptor *Configuration(libusb_device *device)
{
    libusb_config_descriptor *config = nullptr;
    // An unconfigured device has no active configuration; its first one is what it would get.
    if (libusb_get_active_config_descriptor(device, &config) != 0
        && libusb_get_config_descriptor(device, 0, &config) != 0)
        return nullptr;
    return config;
}

int DataInterface(libusb_device *device, bool vendorSpecificOnly)
{
    libusb_config_descriptor *config = Configuration(device);
    if (!config)
        return -1;
    int fallback = -1;
    int chosen = -1;
    // The first vendor-specific match ends the loop, while a fallback does not: with HID on
    // interface 0 and vendor-specific on 1, both with interrupt endpoints, the result is 1.
    for (int i = 0; i < config->bNumInterfaces && chosen < 0; ++i) {
        if (config->interface[i].num_altsetting < 1)
            continue;
        const libusb_interface_descriptor &setting = config->interface[i].altsetting[0];
        if (!HasDataEndpoint(setting))
            continue;
        if (setting.bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC)
            chosen = setting.bInterfaceNumber;
        else if (fallback < 0)
            fallback = setting.bInterfaceNumber;
    }
    libusb_free_config_descriptor(config);
    if (chosen >= 0 || vendorSpecificOnly)
        return chosen;
    return fallback;
}

bool IsListed(libusb_device *device, const std::vector<IdFilter> &filters, int *interfaceNumber)
{
    if (filters.empty()) {
        *interfaceNumber = DataInterface(device, true);
        return *interfaceNumber >= 0;
    }
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return false;
    const bool wanted = std::any_of(filters.begin(), filters.end(), [&](const IdFilter &f) {
        return f.vendor == descriptor.idVendor && f.product == descriptor.idProduct;
    });
    if (!wanted)
        return false;
    *interfaceNumber = DataInterface(device, false);
    // An id match is listed even when the interface is -1; UsbSession::open then refuses it.
    return true;
}

std::vector<ListedDevice> ListDevices(libusb_context *context, const std::vector<IdFilter> &filters)
{
    std::vector<std::pair<PortKey, ListedDevice>> found;
    libusb_device **devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    for (ssize_t i = 0; i < count; ++i) {
        int interfaceNumber = -1;
        if (IsListed(devices[i], filters, &interfaceNumber))
            found.push_back({KeyOf(devices[i]), {libusb_ref_device(devices[i]), interfaceNumber}});
    }
    // This drops the list's own references; the one taken above keeps each listed device alive. A
    // negative count means no list was made, so there is nothing to free.
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    // Compares keys alone, as ListedDevice has no order; equal keys keep libusb's order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // Copies the pointers without taking new references, so the one each entry holds passes to the
    // caller.
    std::vector<ListedDevice> listed;
    for (const auto &entry : found)
        listed.push_back(entry.second);
    return listed;
}

}  // namespace zq645usb
