/*
 * Turns a listed device into umockdev description text and reads such text back.
 * ReadUmockdevDevice gathers the listing entry, the address and the raw descriptors, and
 * UmockdevDescription writes them as tagged lines, the P: line first and the descriptors last.
 * ParseUmockdevDescription goes the other way but keeps only the path, bus, address and ids, and
 * answers with an error text or an empty string.
 */
#include "UmockdevDescription.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "PcapTrace.h"

namespace {

constexpr size_t kDeviceDescriptorLength = 18;

std::string Format(const char *format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Hex(const std::vector<uint8_t> &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// A sysfs text attribute: the kernel ends it with a newline; the format
// escapes backslashes and newlines.
std::string Attribute(const std::string &name, const std::string &value)
{
    std::string line = "A: " + name + "=";
    for (char c : value) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    // The first \\n is a backslash and an n, the value's own newline in escaped form; the second
    // is the real end of the line.
    return line + "\\n\n";
}

// As the kernel's sysfs `speed` attribute words it.
const char *SpeedText(int32_t speed)
{
    // A speed outside these cases gives null, and the description then has no speed attribute.
    switch (speed) {
    case ZQ645_SPEED_LOW: return "1.5";
    case ZQ645_SPEED_FULL: return "12";
    case ZQ645_SPEED_HIGH: return "480";
    case ZQ645_SPEED_SUPER: return "5000";
    default: return nullptr;
    }
}

uint16_t Word(const std::vector<uint8_t> &bytes, size_t at)
{
    // Little-endian, as USB descriptors are: bytes 00 02 read as 0x0200. The caller makes sure
    // that at + 1 is within the vector.
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

bool ReadHex(const std::string &text, unsigned &value)
{
    // Four digits at most keep the value within 0xFFFF, so the caller's cast to 16 bits loses
    // nothing.
    if (text.empty() || text.size() > 4)
        return false;
    value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

bool ReadDecimal(const std::string &text, unsigned high, unsigned &value)
{
    // Three digits at most keep the sum far from overflow before the range check. Leading zeros
    // are accepted, as they must be to read back the "001" that %03u writes.
    if (text.empty() || text.size() > 3)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= high;
}

}  // namespace

bool ReadUmockdevDevice(int32_t index, UmockdevDevice &device)
{
    device = {};
    if (!ZQ645GetDeviceInfo(index, &device.info))
        return false;
    device.address = PcapDeviceOf(index).address;
    // One buffer serves every read, so each result is copied out before the next read overwrites
    // it.
    std::vector<uint8_t> bytes(ZQ645_MAX_CONTROL);
    const int32_t length =
        ZQ645GetRawDescriptor(index, ZQ645_DESCRIPTOR_DEVICE, 0, 0, bytes.data(), uint32_t(bytes.size()));
    if (length < int32_t(kDeviceDescriptorLength))
        return false;
    // Exactly 18 bytes are kept, even if more were returned, because UmockdevDescription expects
    // the first configuration to begin at offset 18.
    device.descriptors.assign(bytes.begin(), bytes.begin() + kDeviceDescriptorLength);
    const uint8_t configurations = device.descriptors[17];
    for (uint8_t i = 0; i < configurations; ++i) {
        const int32_t total =
            ZQ645GetRawDescriptor(index, ZQ645_DESCRIPTOR_CONFIGURATION, i, 0, bytes.data(), uint32_t(bytes.size()));
        // A configuration that cannot be read ends the gathering but not the call: those read so
        // far stay, and the result is still true.
        if (total <= 0)
            break;
        // The reported length is capped at the buffer's size, so the copy cannot run past its end.
        device.descriptors.insert(device.descriptors.end(), bytes.begin(),
                                  bytes.begin() + std::min<size_t>(size_t(total), bytes.size()));
    }
    return true;
}

std::string UmockdevDescription(const UmockdevDevice &device)
{
    const ZQ645_DEVICE_INFO &info = device.info;
    std::string ports;
    // Ports 1 and 4 on bus 3 become "1.4" and, in the P: line, "3-1.4". The second bound keeps the
    // loop inside port_path whatever port_count says.
    for (uint8_t i = 0; i < info.port_count && i < ZQ645_MAX_PORTS; ++i)
        ports += (i ? "." : "") + std::to_string(info.port_path[i]);
    // A device with no port path still needs something after the dash, so it gets "0".
    if (ports.empty())
        ports = "0";
    const std::string bus = std::to_string(info.bus_number);
    // Padded to three digits for the node path and the E: properties; the sysfs attributes busnum
    // and devnum take the plain numbers.
    const std::string busnum = Format("%03u", info.bus_number), devnum = Format("%03u", device.address);
    const std::string node = "bus/usb/" + busnum + "/" + devnum;

    std::string text = "P: /devices/pci0000:00/usb" + bus + "/" + bus + "-" + ports + "\n";
    text += "N: " + node + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    text += "E: DEVNAME=/dev/" + node + "\n";
    text += "E: BUSNUM=" + busnum + "\nE: DEVNUM=" + devnum + "\n";
    text += Attribute("busnum", bus);
    text += Attribute("devnum", std::to_string(device.address));
    if (const char *speed = SpeedText(info.speed))
        text += Attribute("speed", speed);
    text += Attribute("idVendor", Format("%04x", info.vendor_id));
    text += Attribute("idProduct", Format("%04x", info.product_id));
    const std::vector<uint8_t> &d = device.descriptors;
    // The indexes are fixed offsets in the device descriptor: class at 4, endpoint zero's packet
    // size at 7, release at 12, configuration count at 17. The configuration's value is at offset
    // 5 of its own 9-byte header, hence byte 23 of the whole, and is written only when that header
    // is complete.
    if (d.size() >= kDeviceDescriptorLength) {
        text += Attribute("bcdDevice", Format("%04x", Word(d, 12)));
        text += Attribute("bDeviceClass", Format("%02x", d[4]));
        text += Attribute("bMaxPacketSize0", std::to_string(d[7]));
        text += Attribute("bNumConfigurations", std::to_string(d[17]));
        // The first configuration is taken as the active one.
        if (d.size() >= kDeviceDescriptorLength + 9)
            text += Attribute("bConfigurationValue", std::to_string(d[kDeviceDescriptorLength + 5]));
    }
    if (info.manufacturer[0])
        text += Attribute("manufacturer", info.manufacturer);
    if (info.product[0])
        text += Attribute("product", info.product);
    if (info.serial[0])
        text += Attribute("serial", info.serial);
    text += "H: descriptors=" + Hex(d) + "\n";
    return text;
}

std::string ParseUmockdevDescription(const std::string &text, UmockdevDescribed &described)
{
    // Cleared first, then filled as lines are read, so after an error it can hold some values
    // already. Only an empty return means it is complete.
    described = {};
    std::istringstream lines(text);
    std::string line, devicePath, descriptors;
    bool node = false, vendor = false, product = false, bus = false, address = false;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        if (line.size() < 3 || line[1] != ':' || line[2] != ' ')
            return "设备描述有一行格式不对：" + line.substr(0, 60);
        const char tag = line[0];
        const std::string body = line.substr(3);
        if (devicePath.empty() && tag != 'P')
            return "设备描述须以 P: 行开头";
        // Splits at the first equals sign, so a value may contain others. A body without one is
        // all key, with an empty value.
        const size_t equals = body.find('=');
        const std::string key = body.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : body.substr(equals + 1);
        // Takes off the escaped newline that ends an attribute, two characters, so that the number
        // readers see "1209" and not "1209\n".
        if (tag == 'A' && value.size() >= 2 && value.compare(value.size() - 2, 2, "\\n") == 0)
            value.resize(value.size() - 2);
        unsigned number = 0;
        if (tag == 'P') {
            if (!devicePath.empty())
                return "设备描述只能描述一个设备";
            if (body.rfind("/devices/", 0) != 0)
                return "设备描述的 P: 行须是 /devices/ 下的路径";
            devicePath = body;
        } else if (tag == 'N') {
            node = !body.empty();
        } else if (tag == 'E' && key == "BUSNUM") {
            if (!(bus = ReadDecimal(value, 255, number)))
                return "设备描述的 BUSNUM 不是总线号：" + value;
            described.bus = static_cast<uint8_t>(number);
        } else if (tag == 'E' && key == "DEVNUM") {
            // && binds before =, so address becomes true only for a number from 1 to 127, the
            // range of USB device addresses.
            if (!(address = ReadDecimal(value, 127, number) && number > 0))
                return "设备描述的 DEVNUM 不是设备号：" + value;
            described.address = static_cast<uint8_t>(number);
        } else if (tag == 'A' && (key == "idVendor" || key == "idProduct")) {
            if (!ReadHex(value, number))
                return "设备描述的 " + key + " 不是四位十六进制数：" + value;
            (key == "idVendor" ? vendor : product) = true;
            (key == "idVendor" ? described.vendor : described.product) = static_cast<uint16_t>(number);
        } else if (tag == 'H' && key == "descriptors") {
            // Only stored here; its length and digits are checked once all lines are read.
            descriptors = value;
        }
    }
    if (devicePath.empty())
        return "设备描述是空的";
    if (!node)
        return "设备描述缺少 N: 行（设备节点）";
    if (!bus || !address)
        return "设备描述缺少 BUSNUM 或 DEVNUM";
    if (!vendor || !product)
        return "设备描述缺少 idVendor 或 idProduct";
    // Two digits a byte, so at least 36 of them for a whole device descriptor, and an even count.
    if (descriptors.size() < 2 * kDeviceDescriptorLength || descriptors.size() % 2 != 0 ||
        descriptors.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return "设备描述缺少描述符（H: descriptors=）或其十六进制不完整";
    described.sysfsPath = "/sys" + devicePath;
    return {};
}
