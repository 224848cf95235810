#include "PayloadText.h"

#include <array>
#include <charconv>
#include <cstring>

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

thread_local uint32_t t_randomState = 1;

}  // namespace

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

size_t FormatDumpLine(const uint8_t *bytes, size_t length, char *line)
{
    char *out = line;
    // The last spare byte lands where the line end goes.
    for (size_t i = 0; i < length; ++i, out += 3)
        std::memcpy(out, kDumpTable[bytes[i]].data(), 4);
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
    return error == std::errc() && end == text.data() + text.size() && value <= high;
}
