/*
 * Turns the flat lists of decoded descriptors into a tree of configurations, alternate settings
 * and endpoints. The tree points into the layout's own sources, so that vector must not change
 * once the tree is built. The path functions name a place in the tree, each extending the path of
 * the level above.
 */
#include "DeviceLayout.h"

#include <algorithm>
#include <cstdio>

uint32_t DescriptorByte(const Descriptor &d, size_t at)
{
    return at < d.raw.size() ? d.raw[at] : 0;
}

uint32_t DescriptorWord(const Descriptor &d, size_t at)
{
    // Low byte first: bytes 00 02 read as 0x0200. If only the low byte exists, the high one counts
    // as 0.
    return DescriptorByte(d, at) | DescriptorByte(d, at + 1) << 8;
}

std::vector<uint8_t> DeviceLayout::InterfaceNumbers(const ConfigurationAt &configuration)
{
    std::vector<uint8_t> numbers;
    // Each alternate setting repeats its interface's number: 0, 1, 1, 2 gives 0, 1, 2.
    for (const AlternateAt &a : configuration.alternates)
        if (std::find(numbers.begin(), numbers.end(), a.number) == numbers.end())
            numbers.push_back(a.number);
    return numbers;
}

void BuildDeviceLayout(DeviceLayout &layout, std::vector<DescriptorSource> sources)
{
    layout = {};
    // The sources must be in their final place before any pointer to them is taken below.
    layout.sources = std::move(sources);
    for (const DescriptorSource &source : layout.sources) {
        if (source.kind == "device")
            layout.device = &source;
        else if (source.kind == "bos")
            layout.bos = &source;
        else if (source.kind == "qualifier")
            layout.qualifier = &source;
        // The empty case must be skipped because front() needs at least one descriptor.
        if (source.kind != "configuration" || source.descriptors.empty())
            continue;
        ConfigurationAt c;
        c.source = &source;
        c.descriptor = &source.descriptors.front();
        c.value = uint8_t(DescriptorByte(*c.descriptor, 5));
        // Order decides ownership: an endpoint belongs to the last interface descriptor before it,
        // and one that comes before any interface is dropped.
        for (const Descriptor &d : source.descriptors) {
            if (d.kind == "interface") {
                c.alternates.push_back({&d, uint8_t(DescriptorByte(d, 2)), uint8_t(DescriptorByte(d, 3)),
                                        uint8_t(DescriptorByte(d, 4)), {}});
            } else if (d.kind == "endpoint" && !c.alternates.empty()) {
                c.alternates.back().endpoints.push_back({&d, uint8_t(DescriptorByte(d, 2)),
                                                         uint8_t(DescriptorByte(d, 3)),
                                                         uint16_t(DescriptorWord(d, 4)), uint8_t(DescriptorByte(d, 6))});
            } else if (d.kind == "interface_association") {
                c.associations.push_back(&d);
            }
        }
        layout.configurations.push_back(std::move(c));
    }
}

std::string ConfigurationPath(const ConfigurationAt &c)
{
    // Uses the number of the source, not the configuration value in c.value.
    return "configuration " + std::to_string(c.source->number);
}

std::string AlternatePath(const ConfigurationAt &c, const AlternateAt &a)
{
    return ConfigurationPath(c) + "/interface " + std::to_string(a.number) + " alt " + std::to_string(a.alternate);
}

std::string EndpointPath(const ConfigurationAt &c, const AlternateAt &a, const EndpointAt &e)
{
    char address[8];
    std::snprintf(address, sizeof address, "0x%02x", e.address);
    return AlternatePath(c, a) + "/endpoint " + address;
}
