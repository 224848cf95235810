/*
 * Collects a device's descriptors as a list of sources, each holding its raw bytes and their
 * decoded form. The device descriptor comes first because it supplies the configuration count, the
 * USB version and the first string indexes; the configurations add more indexes, and the strings
 * are read last, once per language. Without a complete device descriptor the list is empty, while
 * later reads that fail are just left out.
 */
#include "DeviceDescriptors.h"

#include <set>

#include "zq645.h"

namespace {

bool Read(int32_t index, uint8_t type, uint8_t number, uint16_t language, std::vector<uint8_t> &bytes)
{
    bytes.assign(ZQ645_MAX_CONTROL, 0);
    int32_t n = ZQ645GetRawDescriptor(index, type, number, language, bytes.data(), uint32_t(bytes.size()));
    // A result larger than the buffer is taken as the full length, so the buffer grows and the
    // read is repeated once.
    if (n > int32_t(bytes.size())) {
        bytes.resize(size_t(n));
        n = ZQ645GetRawDescriptor(index, type, number, language, bytes.data(), uint32_t(bytes.size()));
    }
    if (n < 2 || n > int32_t(bytes.size()))
        return false;
    bytes.resize(size_t(n));
    return true;
}

void Add(std::vector<DescriptorSource> &sources, const char *kind, int number, uint16_t language,
         std::vector<uint8_t> bytes)
{
    DescriptorSource source{kind, number, language, std::move(bytes), {}};
    // Decodes source.bytes because the parameter has already been moved from.
    source.descriptors = DecodeDescriptors(source.bytes);
    sources.push_back(std::move(source));
}

}  // namespace

std::vector<DescriptorSource> ReadDeviceDescriptors(int32_t index, bool everyKind)
{
    std::vector<DescriptorSource> sources;
    std::vector<uint8_t> bytes;
    if (!Read(index, ZQ645_DESCRIPTOR_DEVICE, 0, 0, bytes) || bytes.size() < 18)
        return sources;
    // These values are copied out now, since later reads overwrite bytes.
    const uint16_t bcdUsb = uint16_t(bytes[2] | bytes[3] << 8);
    const uint8_t configurations = bytes[17];
    std::set<uint8_t> strings;
    for (size_t at : {14, 15, 16})
        strings.insert(bytes[at]);
    Add(sources, "device", 0, 0, bytes);
    for (uint8_t k = 0; k < configurations; ++k) {
        if (!Read(index, ZQ645_DESCRIPTOR_CONFIGURATION, k, 0, bytes))
            continue;
        Add(sources, "configuration", k, 0, bytes);
        for (const Descriptor &d : sources.back().descriptors)
            for (const DescriptorField &f : d.fields)
                if (f.format == FieldFormat::StringIndex)
                    strings.insert(uint8_t(f.value));
    }
    if ((everyKind || bcdUsb >= 0x0201) && Read(index, ZQ645_DESCRIPTOR_BOS, 0, 0, bytes))
        Add(sources, "bos", 0, 0, bytes);
    if ((everyKind || bcdUsb >= 0x0200) && Read(index, ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, bytes))
        Add(sources, "qualifier", 0, 0, bytes);
    // Index 0 means no string, and reading number 0 returns the language list instead.
    strings.erase(0);
    if (strings.empty() || !Read(index, ZQ645_DESCRIPTOR_STRING, 0, 0, bytes))
        return sources;
    std::vector<uint16_t> languages;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2)
        languages.push_back(uint16_t(bytes[at] | bytes[at + 1] << 8));
    Add(sources, "string", 0, 0, bytes);
    for (uint16_t language : languages)
        for (uint8_t number : strings)
            if (Read(index, ZQ645_DESCRIPTOR_STRING, number, language, bytes))
                Add(sources, "string", number, language, bytes);
    return sources;
}
