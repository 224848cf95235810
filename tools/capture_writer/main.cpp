// zq640-capture BELL REPLIES FILE RING: the writer of a capture file, started
// by the tool with these four descriptors open. Its own program, so that it
// holds none of the tool's memory.
#include <cstdlib>

#include "CaptureWriterLoop.h"

namespace {

constexpr int kCannotStart = 5;

bool ReadDescriptor(const char *text, int &fd)
{
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1 << 20)
        return false;
    fd = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int fds[4];
    if (argc != 5)
        return kCannotStart;
    for (int i = 0; i < 4; ++i)
        if (!ReadDescriptor(argv[i + 1], fds[i]))
            return kCannotStart;
    capture_ring::Mapping ring = capture_ring::Map(fds[3]);
    if (!ring.shared)
        return kCannotStart;
    const int code = RunCaptureWriter(fds[0], fds[1], fds[2], ring);
    capture_ring::Unmap(ring);
    return code;
}
