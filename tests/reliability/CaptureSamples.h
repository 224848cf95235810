// Capture file pieces built by hand, for feeding the checker.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace capture_samples {

inline std::string Header(const char *date)
{
    return std::string("\r\n**") + date + ":\xD0\xF2\xBA\xC5.(\xCA\xB1\xBC\xE4)(\xB3\xA4\xB6\xC8):\xCA\xFD\xBE\xDD\r\n";
}

inline std::string Dump(const std::vector<uint8_t> &bytes)
{
    std::string text;
    char pair[4];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", b);
        text += pair;
    }
    return text + "\r\n";
}

inline std::string Record(long long number, const char *time, const std::vector<uint8_t> &bytes)
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%08lld.(%s)(%04d B):", number, time, static_cast<int>(bytes.size()));
    return prefix + Dump(bytes);
}

}  // namespace capture_samples
