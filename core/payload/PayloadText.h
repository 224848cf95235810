// The two text forms of payload bytes (hex pairs typed by the user, hex dump
// lines shown and saved) and the random packets of the download worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The digits of the hex forms, upper case as they are written.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";
// A hex digit's value, either case; -1 for any other character.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Hex pairs typed for a request, spaces between them allowed, as bytes: false
// for anything else or for more than `most` bytes. (The download box reads
// any text with HexToBytes instead.)
bool ParseHexBytes(std::string_view text, size_t most, std::vector<uint8_t> &bytes);
// A number in decimal, or in hex after 0x, blanks around it allowed; false
// when it is neither or above `high`.
bool ParseNumberText(std::string_view text, uint64_t high, uint64_t &value);

// Converts the first `count` characters of `buffer` (pairs of hex digits,
// any other character counting as 0) to count/2 bytes at the start of
// `buffer`. At most 4095 bytes are converted. Returns `buffer`.
char *HexToBytes(char *buffer, int count);

// Characters of the dump line of `length` bytes, without the terminating zero.
constexpr size_t DumpLineLength(size_t length) { return 3 * length + 2; }

// Writes "%02X " per byte and "\r\n", then a terminating zero, into `line`,
// which must hold DumpLineLength(length) + 1 characters. Returns the
// characters written, the zero not counted.
size_t FormatDumpLine(const uint8_t *bytes, size_t length, char *line);

// The random generator of the calling thread.
void SeedRandom(uint32_t seed);
int DrawRandom();  // 0 ... 32767

// Size of the text buffer a random packet is written into.
constexpr size_t RANDOM_TEXT_SIZE = 202;
constexpr int MAX_RANDOM_VALUES = 64;

// Draws a random packet of 0 ... 64 values: the low 8 bits of g_nRandSeq
// (which then steps on), then values 1 ... 255. Writes them into `text` as
// two hex digits each with no separator, so that HexToBytes gives back
// exactly these bytes. Returns the number of values.
int MakeRandomPacket(char (&text)[RANDOM_TEXT_SIZE]);
