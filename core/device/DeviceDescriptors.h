// Every descriptor of a listed device, read as bytes through the library
// (from the device when open, else what the system keeps), in the order
// lsusb -v shows them: the device, each configuration with what is in it,
// the BOS and its capabilities, the qualifier, then the strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DescriptorDecode.h"

struct DescriptorSource {
    std::string kind;  // "device", "configuration", "bos", "qualifier", "string"
    int number = 0;  // the configuration's index, the string's index
    uint16_t language = 0;  // strings: the language; 0 for the list of languages
    std::vector<uint8_t> bytes;
    std::vector<Descriptor> descriptors;
};

// Empty when nothing is listed at index or its device descriptor cannot be had.
// With everyKind, the BOS and the qualifier are asked for also when bcdUSB
// does not announce them (to tell whether it says the truth).
std::vector<DescriptorSource> ReadDeviceDescriptors(int32_t index, bool everyKind = false);
