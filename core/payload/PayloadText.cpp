/*
 * Turns payload bytes into text and back, parses typed numbers and makes random hex packets. Dump
 * lines are built from a table or, where the processor has SSSE3, sixteen bytes at a time with the
 * table taking the tail; both ways write the same characters. The hex readers differ in
 * strictness: HexToBytes takes a bad digit as 0, while ParseHexBytes refuses the text. Random
 * draws use a per-thread state, so SeedRandom affects only the calling thread.
 */
#include "PayloadText.h"

#include <array>
#include <charconv>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "RecordState.h"

namespace {

// A typed character that is no hex digit counts as 0.
int DigitValue(char c)
{
    const int value = HexDigitValue(c);
    return value < 0 ? 0 : value;
}

// "XX " for every byte value, and one spare byte: a byte of the dump line is
// one four-byte store, whose spare byte the next one overwrites.
constexpr std::array<std::array<char, 4>, 256> MakeDumpTable()
{
    std::array<std::array<char, 4>, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = {kHexDigits[i >> 4], kHexDigits[i & 15], ' ', 0};
    return table;
}
constexpr auto kDumpTable = MakeDumpTable();

// The bytes one at a time from the table; returns where the line goes on.
char *FormatDumpBytes(const uint8_t *bytes, size_t length, char *out)
{
    // The last spare byte lands where the line end goes.
    for (size_t i = 0; i < length; ++i, out += 3)
        std::memcpy(out, kDumpTable[bytes[i]].data(), 4);
    return out;
}

#if defined(__x86_64__)
// Sixteen bytes a step: their digits by table lookup in a register, spread
// into three 16-character stores with the spaces between (SSSE3's shuffle).
__attribute__((target("ssse3"))) char *FormatDumpBlocks(const uint8_t *bytes, size_t length, char *out)
{
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kHexDigits));
    const __m128i low4 = _mm_set1_epi8(0x0F);
    // Character j of the 48: pair j / 3, digit j % 3 (2: a space); -1 takes none.
    const __m128i first = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i middleA = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i middleB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, 2, 3, -1, 4, 5);
    const __m128i last = _mm_setr_epi8(-1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15, -1);
    const __m128i spacesFirst = _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
    const __m128i spacesMiddle = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
    const __m128i spacesLast = _mm_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
    for (; length >= 16; bytes += 16, length -= 16, out += 48) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
        // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask
        // drops them.
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(in, 4), low4));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(in, low4));
        const __m128i pairs0 = _mm_unpacklo_epi8(high, low);  // bytes 0..7
        const __m128i pairs1 = _mm_unpackhi_epi8(high, low);  // bytes 8..15
        const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(pairs0, first), spacesFirst);
        const __m128i out1 = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(pairs0, middleA), _mm_shuffle_epi8(pairs1, middleB)), spacesMiddle);
        const __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(pairs1, last), spacesLast);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), out2);
    }
    return FormatDumpBytes(bytes, length, out);
}

// FormatDumpBlocks may be called only when this holds; without SSSE3 its shuffle is an illegal
// instruction.
const bool kHasShuffle = __builtin_cpu_supports("ssse3");
#endif

// A thread that never seeds starts at 1, so two such threads draw the same numbers, 41 first.
thread_local uint32_t t_randomState = 1;

}  // namespace

// Decodes in place: "12G4" with count 4 becomes 0x12, 0x04. An odd last character is dropped, a
// count of zero or less decodes nothing, and at most 4095 bytes are written. No terminator reaches
// the buffer and old text remains after the bytes, so the caller must know the length.
char *HexToBytes(char *buffer, int count)
{
    constexpr int kScratchSize = 4096;
    char scratch[kScratchSize];
    int bytes = count > 0 ? count / 2 : 0;
    if (bytes > kScratchSize - 1)
        bytes = kScratchSize - 1;
    for (int i = 0; i < bytes; ++i)
        scratch[i] = static_cast<char>(DigitValue(buffer[2 * i]) << 4 | DigitValue(buffer[2 * i + 1]));
    scratch[bytes] = 0;
    std::memcpy(buffer, scratch, bytes);
    return buffer;
}

// The line needs room for 3 * length + 3 characters; the result leaves out the terminator. Bytes
// 0x12, 0x34 give "12 34 " and the line end: 8 returned, 9 stored.
size_t FormatDumpLine(const uint8_t *bytes, size_t length, char *line)
{
#if defined(__x86_64__)
    char *out = kHasShuffle ? FormatDumpBlocks(bytes, length, line) : FormatDumpBytes(bytes, length, line);
#else
    char *out = FormatDumpBytes(bytes, length, line);
#endif
    *out++ = '\r';
    *out++ = '\n';
    *out = 0;
    return out - line;
}

void SeedRandom(uint32_t seed)
{
    t_randomState = seed;
}

int DrawRandom()
{
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 0x7FFF);
}

int MakeRandomPacket(char (&text)[RANDOM_TEXT_SIZE])
{
    std::memset(text, 0, sizeof text);
    const int n = DrawRandom() % (MAX_RANDOM_VALUES + 1);
    char *out = text;
    for (int i = 0; i < n; ++i) {
        // The first value comes from the shared sequence and may be 00; later ones are 1 to 255.
        // An empty packet leaves the sequence where it was.
        const int value = i == 0 ? g_nRandSeq.fetch_add(1) & 0xFF : DrawRandom() % 255 + 1;
        *out++ = kHexDigits[value >> 4];
        *out++ = kHexDigits[value & 15];
    }
    return n;
}

bool ParseHexBytes(std::string_view text, size_t most, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    int high = -1;  // the first digit of a pair under way
    for (const char c : text) {
        // Spaces may stand only between pairs: "12 34" passes, "1 2" fails.
        if (c == ' ' && high < 0)
            continue;
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
            continue;
        }
        if (bytes.size() == most)
            return false;
        bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
        high = -1;
    }
    // A digit without its partner fails the text; bytes then still holds the pairs read before it.
    return high < 0;
}

bool ParseNumberText(std::string_view text, uint64_t high, uint64_t &value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up, so "12z" fails although value already holds 12; value counts
    // only when the result is true.
    return error == std::errc() && end == text.data() + text.size() && value <= high;
}
