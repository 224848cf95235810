// Descriptors as the standard lays them out: raw bytes split into
// descriptors, each with its fields named and valued; what the standard does
// not define (class-specific, vendor) stays raw, named by the class it
// belongs to. For both front ends: the command line prints them, the link
// window shows them as a tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FieldFormat : uint8_t { Decimal, Hex, Bcd, StringIndex, Bytes };

struct DescriptorField {
    std::string name;  // as the standard names it: bLength, idVendor ...
    uint64_t value = 0;
    uint8_t size = 1;  // bytes
    FieldFormat format = FieldFormat::Decimal;
    std::string text;  // what it means, where there is more to say (a string's text, a class)
};

struct Descriptor {
    std::string kind;  // stable ASCII: "device", "configuration", "interface", "endpoint", ...
    std::string title;  // Chinese, one line
    int depth = 0;  // in the tree: device 0, configuration 1, interface 2, endpoint 3
    size_t offset = 0;  // in the bytes it came with (a configuration whole, the BOS whole)
    std::vector<uint8_t> raw;
    std::vector<DescriptorField> fields;
    int classCode = -1;  // class-specific: the class of the interface it follows
};

// The descriptors of a device descriptor, a configuration whole, a BOS
// whole, a qualifier, or a string; `depth` is where the first of them goes.
// Malformed bytes end in one "malformed" descriptor holding what is left.
std::vector<Descriptor> DecodeDescriptors(const std::vector<uint8_t> &bytes, int depth = 0);

// The text of a string descriptor (UTF-16LE to UTF-8).
std::string StringDescriptorText(const std::vector<uint8_t> &bytes);

// A class code's name: its stable key and its words.
const char *ClassKey(int classCode);
const char *ClassText(int classCode);

// A field's value as lsusb-like text: decimal, 0x hex to its width, BCD as 2.01.
std::string FieldValueText(const DescriptorField &field);
