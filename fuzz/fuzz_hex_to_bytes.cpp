// HexToBytes with any text and any count. The first four bytes are the
// count; the buffer holds the rest, repeated when the count asks for more
// characters than were given (the caller always supplies `count` of them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PayloadText.h"

namespace {

// Digit values by character, built from the digit strings rather than by
// the ranges the converter tests.
struct NibbleTable {
    uint8_t value[256] = {};
    NibbleTable()
    {
        const char *upper = "0123456789ABCDEF";
        const char *lower = "0123456789abcdef";
        for (uint8_t i = 0; i < 16; ++i) {
            value[static_cast<uint8_t>(upper[i])] = i;
            value[static_cast<uint8_t>(lower[i])] = i;
        }
    }
};

int Nibble(char c)
{
    static const NibbleTable table;
    return table.value[static_cast<uint8_t>(c)];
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
    if (count > 12000)
        count = count % 12000;
    const size_t characters = count > 0 ? static_cast<size_t>(count) : 0;
    const size_t bufferSize = characters > textSize ? characters : textSize;
    std::vector<char> before(bufferSize + 1);
    for (size_t i = 0; i < bufferSize; ++i)
        before[i] = textSize ? static_cast<char>(text[i % textSize]) : '0';

    // Exactly the characters given, so any read past them is caught (a
    // caller's buffer is never null, so an empty one still gets a byte).
    char *exact = new char[bufferSize ? bufferSize : 1];
    std::memcpy(exact, before.data(), bufferSize);
    if (HexToBytes(exact, count) != exact)
        __builtin_trap();

    size_t converted = characters / 2;
    if (converted > 4095)
        converted = 4095;
    // Whole-block compares keep the fuzzer's per-comparison hooks out of
    // the check.
    std::vector<char> expected(converted + 1);
    for (size_t i = 0; i < converted; ++i)
        expected[i] = static_cast<char>(Nibble(before[2 * i]) << 4 | Nibble(before[2 * i + 1]));
    if (std::memcmp(exact, expected.data(), converted) != 0)
        __builtin_trap();
    // Past the converted bytes nothing changes, except that a terminating
    // zero may follow them.
    if (converted < bufferSize) {
        if (exact[converted] != before[converted] && exact[converted] != 0)
            __builtin_trap();
        if (std::memcmp(exact + converted + 1, before.data() + converted + 1, bufferSize - converted - 1) != 0)
            __builtin_trap();
    }
    delete[] exact;
    return 0;
}
