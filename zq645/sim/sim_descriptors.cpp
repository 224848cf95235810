/*
 * Builds the descriptor bytes a simulated device answers with, from the facts it declares.
 * Descriptor picks a builder by type and returns nothing for a type, index or language the device
 * lacks. The device descriptor, the string lookup and the configuration refer to each other by
 * string index, so those numbers must stay in step: 1 to 3 for the declared strings, 4 for the
 * configuration and 5 for the interface.
 */
#include "sim_descriptors.h"

#include "zq645.h"
#include "zq645_sim.h"

namespace zq645sim {
namespace {

// USB sends words low byte first, so 0x0201 becomes 01 02.
void PutWord(std::vector<uint8_t> &bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> DeviceDescriptor(const DeclaredFacts &f)
{
    // bcdUSB 2.01 and up tells the host there is a BOS to read.
    std::vector<uint8_t> d = {18, ZQ645_DESCRIPTOR_DEVICE, 0x01, 0x02, 0x00, 0x00, 0x00, 64};
    PutWord(d, f.vendorId);
    PutWord(d, f.productId);
    // String index 0 means "no string". An empty fact is declared that way, which matches Text
    // returning nothing for it.
    d.insert(d.end(), {0x00, 0x01, uint8_t(f.manufacturer.empty() ? 0 : 1), uint8_t(f.product.empty() ? 0 : 2),
                       uint8_t(f.serial.empty() ? 0 : 3), 1});
    return d;
}

std::vector<uint8_t> ConfigurationDescriptor(const DeclaredFacts &f)
{
    // Bytes 2 and 3 hold the total length, filled in at the end once the size is known.
    std::vector<uint8_t> d = {9, ZQ645_DESCRIPTOR_CONFIGURATION, 0, 0, 1, 1, 4, 0x80, 50};
    d.insert(d.end(), {9, 0x04, 0, 0, 2 * ZQ645_MAX_ENDPOINT, 0xFF, 0x00, 0x00, 5});
    // What a vendor's test firmware puts after its interface: its own version and modes.
    d.insert(d.end(), {7, 0x24, 0x01, 0x00, 0x01, 0x03, 0x00});
    // Must agree with the packet size Device::endpoints reports for the same speed.
    const uint16_t maxPacket = f.speed == ZQ645_SPEED_FULL ? 64 : 512;
    for (uint8_t number = 1; number <= ZQ645_MAX_ENDPOINT; ++number) {
        for (uint8_t in : {uint8_t{0}, uint8_t{ZQ645_ENDPOINT_IN}}) {
            d.insert(d.end(), {7, 0x05, uint8_t(number | in), ZQ645_TYPE_BULK});
            PutWord(d, maxPacket);
            d.push_back(0);
        }
    }
    // Alternate setting 1 has no endpoints. It counts towards the total length, so it has to be
    // added before the length is written.
    d.insert(d.end(), {9, 0x04, 0, 1, 0, 0xFF, 0x00, 0x00, 0});
    d[2] = static_cast<uint8_t>(d.size() & 0xFF);
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

std::vector<uint8_t> BosDescriptor()
{
    // One capability: USB 2.0 extension with link power management.
    return {5, ZQ645_DESCRIPTOR_BOS, 12, 0, 1, 7, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00};
}

std::vector<uint8_t> QualifierDescriptor()
{
    return {10, ZQ645_DESCRIPTOR_QUALIFIER, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 1, 0};
}

// UTF-8 to UTF-16LE, as a string descriptor carries text.
std::vector<uint8_t> StringDescriptor(const std::string &text)
{
    std::vector<uint8_t> d = {0, ZQ645_DESCRIPTOR_STRING};
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask drops the length marker of the lead byte. For E5 9B 9E, extra is 2 and the mask
        // 0x0F, giving 5, then 0x15B, then U+56DE.
        uint32_t c = extra ? lead & (0x3F >> extra) : lead;
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        i += static_cast<size_t>(extra) + 1;
        // Code points past 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            PutWord(d, static_cast<uint16_t>(0xD800 | c >> 10));
            c = 0xDC00 | (c & 0x3FF);
        }
        // The length must fit in one byte and each unit takes two, so text stops at 126 units, 254
        // bytes with the header.
        if (d.size() + 2 > 254)
            break;
        PutWord(d, static_cast<uint16_t>(c));
    }
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

std::optional<std::string> Text(const DeclaredFacts &f, uint8_t index, uint16_t language)
{
    const bool chinese = language == ZQ645_SIM_LANGUAGE_CHINESE;
    if (!chinese && language != ZQ645_SIM_LANGUAGE_ENGLISH)
        return std::nullopt;
    const std::string *declared[] = {nullptr, &f.manufacturer, &f.product, &f.serial};
    if (index >= 1 && index <= 3 && !declared[index]->empty()) {
        // The Chinese name stands in only for the default product name. A product set by a test
        // reads the same in both languages.
        if (chinese && index == 2 && f.product == ZQ645_SIM_PRODUCT)
            return std::string(ZQ645_SIM_PRODUCT_CHINESE);
        return *declared[index];
    }
    if (index == 4)
        return std::string(chinese ? "回环配置" : "Loopback configuration");
    if (index == 5)
        return std::string(chinese ? "数据接口" : "Data interface");
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> Descriptor(const DeclaredFacts &facts, uint8_t type, uint8_t index,
                                               uint16_t language)
{
    switch (type) {
    case ZQ645_DESCRIPTOR_DEVICE:
        return DeviceDescriptor(facts);
    case ZQ645_DESCRIPTOR_CONFIGURATION:
        if (index == 0)
            return ConfigurationDescriptor(facts);
        return std::nullopt;
    case ZQ645_DESCRIPTOR_BOS:
        return BosDescriptor();
    case ZQ645_DESCRIPTOR_QUALIFIER:
        return QualifierDescriptor();
    case ZQ645_DESCRIPTOR_STRING:
        // Index 0 lists the supported language ids, 0x0409 and 0x0804, whatever language was asked
        // for.
        if (index == 0)
            return std::vector<uint8_t>{6, ZQ645_DESCRIPTOR_STRING, 0x09, 0x04, 0x04, 0x08};
        if (const auto text = Text(facts, index, language))
            return StringDescriptor(*text);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

}  // namespace zq645sim
