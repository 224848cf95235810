/*
 * Translates what libusb and sysfs report about a device into the library's own structs and UTF-8
 * strings. Facts and endpoints come from descriptors libusb already holds, so they need no open
 * handle. Strings have two sources: ReadStrings asks the device over a handle, using the first
 * language it lists, while ReadKernelStrings finds the device's sysfs directory by bus and address
 * and reads the kernel's copies.
 */
#include "usb_device_facts.h"

#include "usb_device_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zq645usb {
namespace {

int32_t SpeedOf(libusb_device *device)
{
    switch (libusb_get_device_speed(device)) {
    case LIBUSB_SPEED_LOW:
        return ZQ645_SPEED_LOW;
    case LIBUSB_SPEED_FULL:
        return ZQ645_SPEED_FULL;
    case LIBUSB_SPEED_HIGH:
        return ZQ645_SPEED_HIGH;
    case LIBUSB_SPEED_UNKNOWN:
        return ZQ645_SPEED_UNKNOWN;
    default:
        // Speeds above high all count as super, which is what sends PacketsPerInterval to the
        // companion descriptor.
        return ZQ645_SPEED_SUPER;
    }
}

// The range of c picks one to four bytes; the lead byte holds the top bits and each later byte six
// more. U+20AC becomes E2 82 AC. Surrogates are not checked here, so the caller replaces them
// first.
void AppendUtf8(std::string &text, uint32_t c)
{
    if (c < 0x80) {
        text += char(c);
    } else if (c < 0x800) {
        text += char(0xC0 | c >> 6);
        text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += char(0xE0 | c >> 12);
        text += char(0x80 | (c >> 6 & 0x3F));
        text += char(0x80 | (c & 0x3F));
    } else {
        text += char(0xF0 | c >> 18);
        text += char(0x80 | (c >> 12 & 0x3F));
        text += char(0x80 | (c >> 6 & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
}

// A string descriptor holds UTF-16LE; a lone surrogate becomes U+FFFD.
std::string FromUtf16(const unsigned char *units, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        uint32_t c = units[2 * i] | units[2 * i + 1] << 8;
        // The i + 1 < count test keeps the read of the second unit inside the buffer when the text
        // ends in a high surrogate.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            const uint32_t low = units[2 * i + 2] | units[2 * i + 3] << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The low half is then skipped, being used up.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // Still a surrogate here means no partner was found; the unit after it is decoded on its
        // own.
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        AppendUtf8(text, c);
    }
    return text;
}

std::string ReadString(libusb_device_handle *handle, uint8_t index, uint16_t language)
{
    // Index 0 in a device descriptor means there is no such string; asking for it would return the
    // language table.
    if (index == 0)
        return {};
    unsigned char bytes[255];
    const int got = libusb_get_string_descriptor(handle, index, language, bytes, sizeof bytes);
    if (got < 2 || bytes[1] != LIBUSB_DT_STRING)
        return {};
    // Trusts the smaller of what arrived and what the descriptor declares: 12 bytes received with
    // a declared 10 give 4 units. A declared 0 or 1 gives a count of at most zero, so an empty
    // string, and an odd last byte is dropped.
    const int length = std::min<int>(got, bytes[0]);
    return FromUtf16(bytes + 2, (length - 2) / 2);
}

// Wide enough for what a malformed companion declares: a burst of 256, times 3.
uint16_t PacketsPerInterval(libusb_context *context, libusb_device *device, const libusb_endpoint_descriptor &ep)
{
    const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
    if (SpeedOf(device) == ZQ645_SPEED_SUPER) {
        libusb_ss_endpoint_companion_descriptor *companion = nullptr;
        if (libusb_get_ss_endpoint_companion_descriptor(context, &ep, &companion) != 0)
            return 1;
        // bMaxBurst is stored less one, as are the isochronous multiplier bits: a burst field of 3
        // with multiplier bits of 2 gives 4 * 3 = 12 packets.
        int packets = companion->bMaxBurst + 1;
        if (type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS)
            packets *= (companion->bmAttributes & 0x3) + 1;
        libusb_free_ss_endpoint_companion_descriptor(companion);
        return uint16_t(packets);
    }
    // At high speed, bits 11 and 12 hold the extra transactions per microframe: 0x1400 means 2
    // extra, so 3 packets of 1024 bytes.
    if (SpeedOf(device) == ZQ645_SPEED_HIGH
        && (type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS || type == LIBUSB_TRANSFER_TYPE_INTERRUPT))
        return uint16_t(((ep.wMaxPacketSize >> 11) & 0x3) + 1);
    return 1;
}

}  // namespace

void ReadFacts(libusb_device *device, int interfaceNumber, ZQ645_DEVICE_INFO *info)
{
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(device, &descriptor);
    info->vendor_id = descriptor.idVendor;
    info->product_id = descriptor.idProduct;
    info->bus_number = libusb_get_bus_number(device);
    const int depth = libusb_get_port_numbers(device, info->port_path, ZQ645_MAX_PORTS);
    // A negative libusb error becomes an empty path instead of wrapping to a large count.
    info->port_count = uint8_t(depth > 0 ? depth : 0);
    info->speed = SpeedOf(device);
    info->interface_number = interfaceNumber;
    info->alternate_setting = 0;
}

int32_t ReadEndpoints(libusb_context *context, libusb_device *device, int interfaceNumber, ZQ645_ENDPOINT_INFO *endpoints,
                      int32_t capacity)
{
    libusb_config_descriptor *config = Configuration(device);
    if (!config)
        return 0;
    int32_t count = 0;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        if (config->interface[i].num_altsetting < 1)
            continue;
        const libusb_interface_descriptor &setting = config->interface[i].altsetting[0];
        if (setting.bInterfaceNumber != interfaceNumber)
            continue;
        for (int e = 0; e < setting.bNumEndpoints; ++e, ++count) {
            // Counting goes on past the capacity without writing, so the caller learns the full
            // number: 3 endpoints with room for 2 fill two entries and return 3.
            if (count >= capacity)
                continue;
            const libusb_endpoint_descriptor &ep = setting.endpoint[e];
            ZQ645_ENDPOINT_INFO &out = endpoints[count];
            out.address = ep.bEndpointAddress;
            out.number = ep.bEndpointAddress & LIBUSB_ENDPOINT_ADDRESS_MASK;
            out.is_in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
            out.type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
            // Only the low 11 bits are the size; the bits above go into packets_per_interval.
            out.max_packet_size = ep.wMaxPacketSize & 0x7FF;
            out.packets_per_interval = PacketsPerInterval(context, device, ep);
            out.interval = ep.bInterval;
        }
        break;
    }
    libusb_free_config_descriptor(config);
    return count;
}

DeviceStrings ReadStrings(libusb_device_handle *handle, libusb_device *device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return {};
    if (!descriptor.iManufacturer && !descriptor.iProduct && !descriptor.iSerialNumber)
        return {};
    // Descriptor 0 lists the languages; the first is the device's own.
    unsigned char languages[255];
    const int got = libusb_get_string_descriptor(handle, 0, 0, languages, sizeof languages);
    // Two header bytes and one language id make four, the least that can be used.
    if (got < 4 || languages[1] != LIBUSB_DT_STRING)
        return {};
    const uint16_t language = uint16_t(languages[2] | languages[3] << 8);
    return {ReadString(handle, descriptor.iManufacturer, language),
            ReadString(handle, descriptor.iProduct, language),
            ReadString(handle, descriptor.iSerialNumber, language)};
}

namespace {

// A sysfs attribute's text without its closing newline; false when absent.
bool ReadAttribute(const std::filesystem::path &file, std::string &text)
{
    std::ifstream in(file);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return true;
}

}  // namespace

bool ReadKernelStrings(libusb_device *device, DeviceStrings &strings)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0)
        return false;
    // Compared as text, since sysfs prints both numbers in plain decimal.
    const std::string bus = std::to_string(libusb_get_bus_number(device));
    const std::string address = std::to_string(libusb_get_device_address(device));
    std::error_code error;
    // With the error code given, a directory that cannot be opened yields no entries instead of
    // throwing, and the result is false.
    for (const auto &entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", error)) {
        std::string busnum, devnum;
        // Interface entries such as 1-2:1.0 have no busnum file and drop out here.
        if (!ReadAttribute(entry.path() / "busnum", busnum) || busnum != bus ||
            !ReadAttribute(entry.path() / "devnum", devnum) || devnum != address)
            continue;
        // Filled apart from the caller's strings, which stay untouched when an attribute is
        // missing.
        DeviceStrings read;
        const auto take = [&](uint8_t index, const char *name, std::string &text) {
            // A string the device does not name counts as held and stays empty.
            return index == 0 || ReadAttribute(entry.path() / name, text);
        };
        if (!take(descriptor.iManufacturer, "manufacturer", read.manufacturer) ||
            !take(descriptor.iProduct, "product", read.product) ||
            !take(descriptor.iSerialNumber, "serial", read.serial))
            return false;
        strings = std::move(read);
        return true;
    }
    return false;
}

}  // namespace zq645usb
