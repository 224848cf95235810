// HexToBytes with any text and any count. The first four bytes are the
// count; the buffer holds the rest, repeated when the count asks for more
// characters than were given (the caller always supplies `count` of them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PayloadText.h"

namespace {

int Nibble(char c)
{
    const char *upper = "0123456789ABCDEF";
    const char *lower = "0123456789abcdef";
    const char *at = c ? std::strchr(upper, c) : nullptr;
    if (at)
        return static_cast<int>(at - upper);
    at = c ? std::strchr(lower, c) : nullptr;
    return at ? static_cast<int>(at - lower) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    int32_t count;
    std::memcpy(&count, data, 4);
    const uint8_t *text = data + 4;
    const size_t textSize = size - 4;
    // Keep memory bounded while still reaching far past the 4095-byte limit.
    if (count > (1 << 16))
        count = count % (1 << 16);
    const size_t characters = count > 0 ? static_cast<size_t>(count) : 0;
    const size_t bufferSize = characters > textSize ? characters : textSize;
    std::vector<char> buffer(bufferSize);
    for (size_t i = 0; i < bufferSize; ++i)
        buffer[i] = textSize ? static_cast<char>(text[i % textSize]) : '0';
    const std::vector<char> before = buffer;

    // Exactly the characters given: any read past them is caught.
    char *exact = bufferSize ? new char[bufferSize] : nullptr;
    if (bufferSize)
        std::memcpy(exact, buffer.data(), bufferSize);
    if (HexToBytes(exact, count) != exact)
        __builtin_trap();

    size_t converted = characters / 2;
    if (converted > 4095)
        converted = 4095;
    for (size_t i = 0; i < converted; ++i) {
        const int expected = Nibble(before[2 * i]) << 4 | Nibble(before[2 * i + 1]);
        if (static_cast<uint8_t>(exact[i]) != expected)
            __builtin_trap();
    }
    // Past the converted bytes nothing changes, except that a terminating
    // zero may follow them.
    for (size_t i = converted; i < bufferSize; ++i) {
        if (exact[i] != before[i] && !(i == converted && exact[i] == 0))
            __builtin_trap();
    }
    delete[] exact;
    return 0;
}
