// A device's descriptors as the check walks them: each configuration with
// its interfaces' alternate settings and their endpoints, pointing back at
// the decoded descriptors they came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceDescriptors.h"

struct EndpointAt {
    const Descriptor *descriptor = nullptr;
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t maxPacketSize = 0;  // with the high-bandwidth bits
    uint8_t interval = 0;
    uint8_t Type() const { return attributes & 0x03; }
};

struct AlternateAt {
    const Descriptor *descriptor = nullptr;
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t declaredEndpoints = 0;  // bNumEndpoints
    std::vector<EndpointAt> endpoints;
};

struct ConfigurationAt {
    const DescriptorSource *source = nullptr;
    const Descriptor *descriptor = nullptr;  // the configuration descriptor itself
    uint8_t value = 0;  // bConfigurationValue
    std::vector<AlternateAt> alternates;
    std::vector<const Descriptor *> associations;
};

// Points into itself: moved, never copied.
struct DeviceLayout {
    DeviceLayout() = default;
    DeviceLayout(const DeviceLayout &) = delete;
    DeviceLayout &operator=(const DeviceLayout &) = delete;
    DeviceLayout(DeviceLayout &&) = default;
    DeviceLayout &operator=(DeviceLayout &&) = default;

    std::vector<DescriptorSource> sources;
    const DescriptorSource *device = nullptr;  // null: none could be had
    const DescriptorSource *bos = nullptr;
    const DescriptorSource *qualifier = nullptr;
    std::vector<ConfigurationAt> configurations;

    // The interface numbers of a configuration, each once, in order.
    static std::vector<uint8_t> InterfaceNumbers(const ConfigurationAt &configuration);
};

// Walks what ReadDeviceDescriptors gives.
void BuildDeviceLayout(DeviceLayout &layout, std::vector<DescriptorSource> sources);

// A little-endian field of a descriptor's bytes; 0 past its end.
uint32_t DescriptorByte(const Descriptor &d, size_t at);
uint32_t DescriptorWord(const Descriptor &d, size_t at);

// Paths for findings.
std::string ConfigurationPath(const ConfigurationAt &c);
std::string AlternatePath(const ConfigurationAt &c, const AlternateAt &a);
std::string EndpointPath(const ConfigurationAt &c, const AlternateAt &a, const EndpointAt &e);
