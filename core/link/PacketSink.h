// Something each packet read is handed to: a capture file, a raw byte file,
// the window's view, the command line's standard output.
#pragma once

#include <cstdint>
#include <string>

class PacketSink {
public:
    virtual ~PacketSink() = default;
    // false when the packet could not be taken (a write failed): the receive
    // path's policy says what follows.
    virtual bool Take(const uint8_t *bytes, uint32_t length) = 0;
};

// A sink that is a file of its own, which a front end opens by name.
class FileSink : public PacketSink {
public:
    // Creates the file, or empties it; false (Error tells why) when it cannot.
    virtual bool Open(const char *path) = 0;
    // Ends the file; false when a packet was not written whole, or it was never open.
    virtual bool Close() = 0;
    virtual std::string Error() const = 0;
};
