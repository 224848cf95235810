// Something each packet read is handed to: a capture file, a raw byte file,
// the window's view, the command line's standard output.
#pragma once

#include <cstdint>

class PacketSink {
public:
    virtual ~PacketSink() = default;
    // false when the packet could not be taken (a write failed): the receive
    // path's policy says what follows.
    virtual bool Take(const uint8_t *bytes, uint32_t length) = 0;
};
