// The descriptors of a simulated loopback device, as bytes a real board of
// the kind would send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq645sim {

struct DeclaredFacts {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    int32_t speed = 0;
    std::string manufacturer, product, serial;
};

// The alternate settings interface 0 has: 0 with the data endpoints, 1 with none.
inline constexpr uint8_t kAlternateSettings = 2;

// The descriptor of a type (ZQ645_DESCRIPTOR_*), index and language;
// nothing when the device has none such.
std::optional<std::vector<uint8_t>> Descriptor(const DeclaredFacts &facts, uint8_t type, uint8_t index,
                                               uint16_t language);

}  // namespace zq645sim
