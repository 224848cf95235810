/*
 * Walks a buffer of USB descriptors by their length bytes and turns each into a Descriptor with a
 * title, a tree depth and named fields. DecodeDescriptors picks a Layout by the type byte,
 * AddFields cuts the raw bytes by that layout's table, and a last step adds texts such as a
 * current in mA or a class name. The tree depth and the current interface's class carry over from
 * one descriptor to the next, so the order of the bytes matters.
 */
#include "DescriptorDecode.h"

#include <cstdio>
#include <initializer_list>

namespace {

// One row of a layout table. Rows carry no offset: a field begins where the sizes before it end,
// so row order and sizes must match the bytes exactly.
struct FieldShape {
    const char *name;
    uint8_t size;
    FieldFormat format;
};

using F = FieldFormat;
// The sizes add up to 18 bytes: the three string indexes land at 14 to 16 and bNumConfigurations
// at 17, offsets that ReadDeviceDescriptors reads directly.
constexpr FieldShape kDevice[] = {
    {"bLength", 1, F::Decimal},         {"bDescriptorType", 1, F::Decimal}, {"bcdUSB", 2, F::Bcd},
    {"bDeviceClass", 1, F::Decimal},    {"bDeviceSubClass", 1, F::Decimal}, {"bDeviceProtocol", 1, F::Decimal},
    {"bMaxPacketSize0", 1, F::Decimal}, {"idVendor", 2, F::Hex},            {"idProduct", 2, F::Hex},
    {"bcdDevice", 2, F::Bcd},           {"iManufacturer", 1, F::StringIndex}, {"iProduct", 1, F::StringIndex},
    {"iSerial", 1, F::StringIndex},     {"bNumConfigurations", 1, F::Decimal},
};
constexpr FieldShape kConfiguration[] = {
    {"bLength", 1, F::Decimal},       {"bDescriptorType", 1, F::Decimal},     {"wTotalLength", 2, F::Hex},
    {"bNumInterfaces", 1, F::Decimal}, {"bConfigurationValue", 1, F::Decimal}, {"iConfiguration", 1, F::StringIndex},
    {"bmAttributes", 1, F::Hex},      {"MaxPower", 1, F::Decimal},
};
// bInterfaceClass lands at offset 5, the byte DecodeDescriptors remembers for later class-specific
// descriptors. It is also looked up by name there, so renaming it would lose its text.
constexpr FieldShape kInterface[] = {
    {"bLength", 1, F::Decimal},          {"bDescriptorType", 1, F::Decimal},    {"bInterfaceNumber", 1, F::Decimal},
    {"bAlternateSetting", 1, F::Decimal}, {"bNumEndpoints", 1, F::Decimal},      {"bInterfaceClass", 1, F::Decimal},
    {"bInterfaceSubClass", 1, F::Decimal}, {"bInterfaceProtocol", 1, F::Decimal}, {"iInterface", 1, F::StringIndex},
};
// A 7-byte endpoint fills the first six rows; a 9-byte one fills all eight.
constexpr FieldShape kEndpoint[] = {
    {"bLength", 1, F::Decimal},     {"bDescriptorType", 1, F::Decimal}, {"bEndpointAddress", 1, F::Hex},
    {"bmAttributes", 1, F::Decimal}, {"wMaxPacketSize", 2, F::Hex},      {"bInterval", 1, F::Decimal},
    // Audio endpoints carry two more.
    {"bRefresh", 1, F::Decimal},    {"bSynchAddress", 1, F::Decimal},
};
constexpr FieldShape kAssociation[] = {
    {"bLength", 1, F::Decimal},         {"bDescriptorType", 1, F::Decimal},   {"bFirstInterface", 1, F::Decimal},
    {"bInterfaceCount", 1, F::Decimal}, {"bFunctionClass", 1, F::Decimal},    {"bFunctionSubClass", 1, F::Decimal},
    {"bFunctionProtocol", 1, F::Decimal}, {"iFunction", 1, F::StringIndex},
};
constexpr FieldShape kCompanion[] = {
    {"bLength", 1, F::Decimal},  {"bDescriptorType", 1, F::Decimal}, {"bMaxBurst", 1, F::Decimal},
    {"bmAttributes", 1, F::Hex}, {"wBytesPerInterval", 2, F::Decimal},
};
constexpr FieldShape kQualifier[] = {
    {"bLength", 1, F::Decimal},         {"bDescriptorType", 1, F::Decimal}, {"bcdUSB", 2, F::Bcd},
    {"bDeviceClass", 1, F::Decimal},    {"bDeviceSubClass", 1, F::Decimal}, {"bDeviceProtocol", 1, F::Decimal},
    {"bMaxPacketSize0", 1, F::Decimal}, {"bNumConfigurations", 1, F::Decimal}, {"bReserved", 1, F::Decimal},
};
constexpr FieldShape kBos[] = {
    {"bLength", 1, F::Decimal}, {"bDescriptorType", 1, F::Decimal}, {"wTotalLength", 2, F::Hex},
    {"bNumDeviceCaps", 1, F::Decimal},
};
constexpr FieldShape kUsb2Extension[] = {
    {"bLength", 1, F::Decimal}, {"bDescriptorType", 1, F::Decimal}, {"bDevCapabilityType", 1, F::Decimal},
    {"bmAttributes", 4, F::Hex},
};
constexpr FieldShape kSuperSpeed[] = {
    {"bLength", 1, F::Decimal},        {"bDescriptorType", 1, F::Decimal},       {"bDevCapabilityType", 1, F::Decimal},
    {"bmAttributes", 1, F::Hex},       {"wSpeedsSupported", 2, F::Hex},          {"bFunctionalitySupport", 1, F::Decimal},
    {"bU1DevExitLat", 1, F::Decimal},  {"wU2DevExitLat", 2, F::Decimal},
};
constexpr FieldShape kContainerId[] = {
    {"bLength", 1, F::Decimal}, {"bDescriptorType", 1, F::Decimal}, {"bDevCapabilityType", 1, F::Decimal},
    {"bReserved", 1, F::Decimal}, {"ContainerID", 16, F::Bytes},
};
constexpr FieldShape kCapability[] = {
    {"bLength", 1, F::Decimal}, {"bDescriptorType", 1, F::Decimal}, {"bDevCapabilityType", 1, F::Decimal},
};
constexpr FieldShape kHeader[] = {{"bLength", 1, F::Decimal}, {"bDescriptorType", 1, F::Decimal}};

struct Layout {
    const char *kind;
    const char *title;
    const FieldShape *fields;
    size_t count;
};
// Taking the table as an array reference makes the compiler supply N, so the count follows when
// rows are added. The Layout only points at the table, which must outlive it.
template <size_t N>
constexpr Layout Make(const char *kind, const char *title, const FieldShape (&fields)[N])
{
    return {kind, title, fields, N};
}

// Keeps a running offset and stops at the first field that does not fit whole, so a short
// descriptor gets fewer fields instead of a read past its end. Bytes beyond the table stay in raw
// only, and raw must be filled before the call.
void AddFields(Descriptor &d, const Layout &layout)
{
    size_t at = 0;
    for (size_t i = 0; i < layout.count && at + layout.fields[i].size <= d.raw.size(); ++i) {
        const FieldShape &shape = layout.fields[i];
        DescriptorField field{shape.name, 0, shape.size, shape.format, {}};
        // Sixteen bytes cannot fit the 64-bit value, so a Bytes field becomes hex text in the
        // order received and its value stays 0.
        if (shape.format == F::Bytes) {
            char pair[4];
            for (size_t k = 0; k < shape.size; ++k) {
                std::snprintf(pair, sizeof pair, "%02X", d.raw[at + k]);
                field.text += pair;
            }
        } else {
            // The low byte comes first: 09 12 gives 0x09 | 0x12 << 8 = 0x1209. Widening before the
            // shift keeps a fourth byte from overflowing an int.
            for (size_t k = 0; k < shape.size; ++k)
                field.value |= uint64_t{d.raw[at + k]} << (8 * k);
        }
        d.fields.push_back(field);
        at += shape.size;
    }
}

Layout CapabilityLayout(uint8_t capability)
{
    switch (capability) {
    case 0x02: return Make("usb2_extension", "USB 2.0 扩展", kUsb2Extension);
    case 0x03: return Make("superspeed_usb", "超高速 USB 能力", kSuperSpeed);
    case 0x04: return Make("container_id", "容器 ID", kContainerId);
    default: return Make("capability", "设备能力", kCapability);
    }
}

}  // namespace

const char *ClassKey(int classCode)
{
    switch (classCode) {
    case 0x01: return "audio";
    case 0x02: return "communications";
    case 0x03: return "hid";
    case 0x05: return "physical";
    case 0x06: return "image";
    case 0x07: return "printer";
    case 0x08: return "mass_storage";
    case 0x09: return "hub";
    case 0x0A: return "cdc_data";
    case 0x0B: return "smart_card";
    case 0x0D: return "content_security";
    case 0x0E: return "video";
    case 0x0F: return "personal_healthcare";
    case 0x10: return "audio_video";
    case 0xDC: return "diagnostic";
    case 0xE0: return "wireless";
    case 0xEF: return "miscellaneous";
    case 0xFE: return "application_specific";
    case 0xFF: return "vendor_specific";
    default: return "unknown";
    }
}

// Takes an int because DecodeDescriptors passes -1 while no interface class is known; that, like 0
// or an unlisted code, ends in the default. The cases match ClassKey's, so a new code belongs in
// both.
const char *ClassText(int classCode)
{
    switch (classCode) {
    case 0x01: return "音频";
    case 0x02: return "通信";
    case 0x03: return "HID";
    case 0x05: return "物理";
    case 0x06: return "图像";
    case 0x07: return "打印机";
    case 0x08: return "大容量存储";
    case 0x09: return "集线器";
    case 0x0A: return "CDC 数据";
    case 0x0B: return "智能卡";
    case 0x0D: return "内容安全";
    case 0x0E: return "视频";
    case 0x0F: return "个人医疗";
    case 0x10: return "音视频";
    case 0xDC: return "诊断";
    case 0xE0: return "无线控制器";
    case 0xEF: return "杂项";
    case 0xFE: return "特定应用";
    case 0xFF: return "厂商自定义";
    default: return "未知类";
    }
}

std::string StringDescriptorText(const std::vector<uint8_t> &bytes)
{
    std::string text;
    // Appends one code point as UTF-8, the lead byte carrying the high bits and each later byte
    // six more: 0x4E2D becomes E4 B8 AD.
    auto put = [&](uint32_t c) {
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
    };
    // Starts after the length and type bytes, and drops an odd last byte, which is only half a
    // unit. Two bytes or fewer give an empty text.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t c = bytes[i] | bytes[i + 1] << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low = bytes[i + 2] | bytes[i + 3] << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra
                // step of i skips the low half, which would otherwise be decoded again as a lone
                // surrogate.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A lone surrogate is no character: written as such it is not UTF-8.
        if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        put(c);
    }
    return text;
}

std::string FieldValueText(const DescriptorField &field)
{
    char text[32];
    switch (field.format) {
    case F::Hex:
        std::snprintf(text, sizeof text, "0x%0*llx", field.size * 2, static_cast<unsigned long long>(field.value));
        return text;
    case F::Bcd:
        // BCD digits are nibbles, so hex formatting prints them as they stand: 0x0110 becomes
        // 1.10.
        std::snprintf(text, sizeof text, "%x.%02x", static_cast<unsigned>(field.value >> 8),
                      static_cast<unsigned>(field.value & 0xFF));
        return text;
    case F::Bytes:
        return field.text;
    default:
        return std::to_string(field.value);
    }
}

std::vector<Descriptor> DecodeDescriptors(const std::vector<uint8_t> &bytes, int depth)
{
    std::vector<Descriptor> out;
    int classCode = -1;  // of the interface the bytes are in now
    // Stays fixed as the level of the top-level kinds, while depth moves with the walk and places
    // the descriptors that have no level of their own.
    int base = depth;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = bytes[at];
        Descriptor d;
        d.offset = at;
        // A length of 0 would never advance the loop, 1 leaves no type byte, and one past the end
        // would read outside the buffer. Without a usable length the next start is unknown, so the
        // rest goes out as one piece: a final 09 04 00 becomes three malformed bytes.
        if (length < 2 || at + length > bytes.size()) {
            d.kind = "malformed";
            d.title = "无法解析的字节";
            d.depth = depth;
            d.raw.assign(bytes.begin() + long(at), bytes.end());
            out.push_back(std::move(d));
            break;
        }
        d.raw.assign(bytes.begin() + long(at), bytes.begin() + long(at + length));
        const uint8_t type = bytes[at + 1];
        Layout layout = Make("unknown", "未知描述符", kHeader);
        switch (type) {
        case 0x01:
            layout = Make("device", "设备描述符", kDevice);
            d.depth = base;
            break;
        case 0x02:
        case 0x07:
            layout = Make(type == 0x02 ? "configuration" : "other_speed_configuration",
                          type == 0x02 ? "配置描述符" : "其他速度配置描述符", kConfiguration);
            d.depth = base;
            depth = base + 1;
            break;
        case 0x03:
            layout = Make("string", "字符串描述符", kHeader);
            d.depth = base;
            break;
        case 0x04:
            layout = Make("interface", "接口描述符", kInterface);
            d.depth = base + 1;
            // With base 0, a class-specific descriptor right after an interface goes to depth 2,
            // and one after an endpoint to depth 3.
            depth = base + 2;
            classCode = length > 5 ? bytes[at + 5] : -1;
            break;
        case 0x05:
            layout = Make("endpoint", "端点描述符", kEndpoint);
            d.depth = base + 2;
            depth = base + 3;
            break;
        case 0x06:
            layout = Make("qualifier", "设备限定描述符", kQualifier);
            d.depth = base;
            break;
        case 0x0B:
            layout = Make("interface_association", "接口关联描述符", kAssociation);
            d.depth = base + 1;
            break;
        case 0x0F:
            layout = Make("bos", "BOS 描述符", kBos);
            d.depth = base;
            depth = base + 1;
            break;
        case 0x10:
            layout = CapabilityLayout(length > 2 ? bytes[at + 2] : 0);
            d.depth = base + 1;
            break;
        case 0x30:
            layout = Make("superspeed_endpoint_companion", "超高速端点伴随描述符", kCompanion);
            d.depth = base + 3;
            break;
        default:
            // Only this range takes the interface's class: 0x21 after an interface of class 0x03
            // is titled as HID. A type such as 0x31 matches neither range and stays unknown, with
            // just the two header fields.
            if (type >= 0x20 && type <= 0x2F) {
                layout = Make("class_specific", "类专用描述符", kHeader);
                d.classCode = classCode;
            } else if (type >= 0x40) {
                layout = Make("vendor_specific", "厂商描述符", kHeader);
            }
            d.depth = depth;
            break;
        }
        d.kind = layout.kind;
        d.title = layout.title;
        AddFields(d, layout);
        if (type == 0x02 || type == 0x07) {
            // MaxPower counts units of 2 mA.
            for (DescriptorField &f : d.fields)
                if (f.name == "MaxPower")
                    f.text = std::to_string(f.value * 2) + "mA";
        }
        // Class 0 gets an empty text; in a device descriptor it means that the interfaces state
        // their own classes.
        if (type == 0x04 || type == 0x01)
            for (DescriptorField &f : d.fields)
                if (f.name == "bInterfaceClass" || f.name == "bDeviceClass")
                    f.text = f.value ? ClassText(int(f.value)) : "";
        if (d.kind == "class_specific")
            d.title = std::string(ClassText(classCode)) + "类专用描述符";
        out.push_back(std::move(d));
        at += length;
    }
    return out;
}
