// The window's random packet as bytes: drawn as text, then converted, the
// way the download worker sends it.
#pragma once

#include <cstdint>
#include <cstring>

#include "PayloadText.h"

// Writes the packet into `bytes`; returns its length (0 to 64).
inline uint32_t DrawRandomPacket(uint8_t *bytes)
{
    char text[RANDOM_TEXT_SIZE];
    const int count = MakeRandomPacket(text);
    HexToBytes(text, 2 * count);
    std::memcpy(bytes, text, static_cast<size_t>(count));
    return static_cast<uint32_t>(count);
}
