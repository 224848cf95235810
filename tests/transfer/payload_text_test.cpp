/*
 * Checks the text and random-data helpers against independent answers: fixed tables, snprintf
 * output, published sequences and a second generator written out here. Hex text is converted in
 * place, so Convert works on its own copy and hands back just the converted front. The dump-line
 * tests compare a formatted line with one built by snprintf and look for writes past its end. The
 * random-packet test ties the parts together: it predicts each draw, then turns the packet's text
 * back into bytes through Convert. The state behind DrawRandom outlives a test, so a test seeds it
 * before drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BlockRandom.h"
#include "PayloadText.h"
#include "RecordState.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the text by value because HexToBytes writes its bytes over the characters it reads. The
// result is cut to count / 2 bytes: a count of 3 gives one, and a negative count gives none rather
// than an iterator before the start.
Bytes Convert(std::string text, int count)
{
    char *result = HexToBytes(text.data(), count);
    EXPECT_EQ(result, text.data());
    const int n = count > 0 ? count / 2 : 0;
    return Bytes(text.begin(), text.begin() + n);
}

TEST(HexToBytes, ConvertsPairsWithEveryOtherCharacterAsZero)
{
    struct Case {
        const char *text;
        // Characters to convert, not bytes: "A1B2C3D4" with 4 stops after two bytes, and the odd
        // last digit of "123" is dropped.
        int count;
        Bytes bytes;
    } cases[] = {
        {"", 0, {}},
        {"0A1b", 4, {0x0A, 0x1B}},
        {"0 12", 4, {0x00, 0x12}},
        // Just outside each digit range, as the high and as the low digit
        // (after a 2: a low digit misread as 16 would show as 0x30).
        {"/1:1@1G1`1g1", 12, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01}},
        {"2/2:2@2G2`2g", 12, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20}},
        {"fFaA", 4, {0xFF, 0xAA}},
        {"\r\n-9", 4, {0x00, 0x09}},
        {"A1B2C3D4", 4, {0xA1, 0xB2}},
        {"123", 3, {0x12}},
        {"12", -2, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Convert(c.text, c.count), c.bytes) << '"' << c.text << "\" count " << c.count;
}

TEST(HexToBytes, LeavesTheRestOfTheTextAlone)
{
    // Two bytes overwrite the first two characters, so from index 2 the old text is still there:
    // the digits "02", already read, then "XY" beyond the count. A zero written after the bytes
    // would show here.
    char text[] = "0102XY";
    HexToBytes(text, 4);
    EXPECT_EQ(std::string(text + 2), "02XY");
}

TEST(HexToBytes, ConvertsAtMost4095Bytes)
{
    // 10000 digits would make 5000 bytes, but conversion stops at 4095, each pair "11" giving
    // 0x11. Index 4095 still holds its '1', so nothing is written at the limit itself.
    std::string text(10000, '1');
    HexToBytes(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(text.find_first_not_of('\x11'), 4095u);
    EXPECT_EQ(text[4095], '1');
}

TEST(DumpLine, FormatsEachByteAndEndsTheLine)
{
    struct Case {
        Bytes bytes;
        const char *line;
    } cases[] = {
        {{}, "\r\n"},
        {{0x00}, "00 \r\n"},
        {{0x01, 0xAB}, "01 AB \r\n"},
        {{0x01, 0x02, 0x03}, "01 02 03 \r\n"},
    };
    for (const Case &c : cases) {
        char line[64];
        // The returned length leaves out the closing zero, which is checked on its own. Each byte
        // takes three characters and the line end two, so three bytes give 11.
        const size_t length = FormatDumpLine(c.bytes.data(), c.bytes.size(), line);
        EXPECT_EQ(std::string(line, length), c.line);
        EXPECT_EQ(line[length], 0);
    }
}

TEST(DumpLine, MatchesPrintfForEveryByteValueInALongPacket)
{
    Bytes bytes(1026);
    // 7 shares no factor with 256, so 256 bytes in a row hold every value once.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    std::string expected;
    for (uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        expected += hex;
    }
    expected += "\r\n";

    std::vector<char> line(DumpLineLength(bytes.size()) + 1);
    const size_t length = FormatDumpLine(bytes.data(), bytes.size(), line.data());
    // 1026 * 3 + 2; the buffer has one more place for the zero.
    EXPECT_EQ(length, 3080u);
    EXPECT_EQ(std::string(line.data(), length), expected);
}

// The oracle for the test below, one snprintf per byte. hex has room for two digits, the space and
// the zero.
std::string PrintfDumpLine(const uint8_t *bytes, size_t length)
{
    std::string expected;
    for (size_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
        expected += hex;
    }
    return expected + "\r\n";
}

// Every length up to a few wide steps, every byte value in every position of
// a step, from every alignment of the source; nothing written past the zero.
TEST(DumpLine, MatchesPrintfForEveryLengthAlignmentAndByteValue)
{
    constexpr size_t kLongest = 100;
    constexpr char kGuard = '#';
    // The farthest read starts at 15 + 222 and takes 100 bytes, so it ends at 337 of these 372.
    Bytes source(kLongest + 16 + 256);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 5 + 1);
    for (size_t start = 0; start < 16; ++start) {
        for (size_t value = 0; value < 256; value += 37) {
            for (size_t length = 0; length <= kLongest; ++length) {
                const uint8_t *bytes = source.data() + start + value;
                // The 64 guard characters lie behind the zero; a wide store running over the end
                // would change one of them.
                std::vector<char> line(DumpLineLength(length) + 1 + 64, kGuard);
                const size_t written = FormatDumpLine(bytes, length, line.data());
                ASSERT_EQ(written, DumpLineLength(length));
                ASSERT_EQ(std::string(line.data(), written), PrintfDumpLine(bytes, length))
                    << "length " << length << ", from " << start;
                ASSERT_EQ(line[written], 0);
                ASSERT_EQ(std::string(line.begin() + static_cast<long>(written) + 1, line.end()),
                          std::string(64, kGuard))
                    << "length " << length;
            }
        }
    }
    // Every byte value, at every position of a line of them.
    Bytes all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i);
    std::vector<char> line(DumpLineLength(all.size()) + 1);
    FormatDumpLine(all.data(), all.size(), line.data());
    EXPECT_EQ(std::string(line.data(), DumpLineLength(all.size())), PrintfDumpLine(all.data(), all.size()));
}

TEST(BlockRandom, DrawsTheWellKnownSplitMixSequence)
{
    // splitmix64's published first outputs from the state 0.
    BlockRandom random(0);
    EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFu);
    EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4u);
    EXPECT_EQ(random.Next(), 0x06C45D188009454Fu);
}

TEST(BlockRandom, FillsWithTheWordsInOrderAndTheLastCutShort)
{
    for (size_t count : {0u, 1u, 7u, 8u, 9u, 16u, 1025u}) {
        SCOPED_TRACE(count);
        BlockRandom filler(42), words(42);
        // Eight marker bytes after the end reveal a whole word stored where only part of it fits.
        Bytes bytes(count + 8, 0xEE);
        filler.Fill(bytes.data(), count);
        Bytes expected;
        // For 9 bytes this draws two words, and the resize keeps one byte of the second; the other
        // seven are thrown away, not saved for the next fill. For 0 bytes no word is drawn, which
        // the last comparison checks too.
        while (expected.size() < count) {
            const uint64_t word = words.Next();
            const auto *raw = reinterpret_cast<const uint8_t *>(&word);
            expected.insert(expected.end(), raw, raw + sizeof word);
        }
        expected.resize(count);
        expected.insert(expected.end(), 8, 0xEE);
        EXPECT_EQ(bytes, expected);
        // The next fill goes on from the next word.
        EXPECT_EQ(filler.Next(), words.Next());
    }
}

// A loop's packets of one size: none repeats an earlier one, and each byte
// value turns up about as often as any other.
TEST(BlockRandom, PacketsOfOneSizeNeverRepeatAndSpreadOverEveryValue)
{
    constexpr size_t kPackets = 4000, kLength = 1025;
    BlockRandom random(7);
    std::vector<Bytes> packets(kPackets, Bytes(kLength));
    std::vector<size_t> counts(256);
    for (Bytes &packet : packets) {
        random.Fill(packet.data(), kLength);
        for (uint8_t b : packet)
            ++counts[b];
    }
    // Sorting brings equal packets side by side, where adjacent_find sees them.
    std::sort(packets.begin(), packets.end());
    EXPECT_EQ(std::adjacent_find(packets.begin(), packets.end()), packets.end());
    // About 16016 of each value in 4,100,000 bytes, so the 5% margin is some 800 either way. The
    // seed is fixed, so the outcome does not vary from run to run.
    const double mean = double(kPackets * kLength) / 256;
    for (size_t value = 0; value < 256; ++value)
        EXPECT_NEAR(double(counts[value]), mean, mean * 0.05) << value;
}

TEST(RandomGenerator, DrawsTheLinearCongruentialSequence)
{
    // The well-known first draws of this generator after seeding with 1.
    SeedRandom(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(DrawRandom(), value);
}

TEST(RandomGenerator, KeepsOneStatePerThread)
{
    SeedRandom(1);
    EXPECT_EQ(DrawRandom(), 41);
    // Seeds and draws between two draws of the main thread; join makes that order certain. With
    // shared state the next value would follow from seed 7 instead of being 18467, the second draw
    // after seed 1.
    std::thread([] {
        SeedRandom(7);
        DrawRandom();
        DrawRandom();
    }).join();
    EXPECT_EQ(DrawRandom(), 18467);
}

// The generator written out again from its definition, as the test's oracle.
struct ReferenceGenerator {
    uint32_t state;
    int Draw()
    {
        // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From state 1 the
        // new state is 2745024, and shifting that right by 16 gives 41, the first draw expected
        // above.
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7FFF;
    }
};

TEST(RandomPacket, TextConvertsBackToTheValuesDrawnAcrossSequenceWrap)
{
    constexpr uint32_t kSeed = 12345;
    SeedRandom(kSeed);
    ReferenceGenerator reference{kSeed};
    // Starts just below 256 so the first byte wraps early: six packets that are not empty use 250
    // to 255, and the seventh starts with 0 while the counter itself goes on to 256.
    g_nRandSeq = 250;
    int32_t sequence = 250;
    bool sawEmpty = false, sawSingle = false;

    for (int packet = 0; packet < 200; ++packet) {
        char text[RANDOM_TEXT_SIZE];
        const int n = MakeRandomPacket(text);

        const int expectedN = reference.Draw() % 65;
        ASSERT_EQ(n, expectedN);
        Bytes expected;
        // The first byte is the sequence value and costs no draw; later ones are 1 to 255, never
        // 0. An empty packet uses only the length draw and leaves the sequence alone. One draw too
        // many or too few would upset the packets after it.
        for (int i = 0; i < n; ++i)
            expected.push_back(i == 0 ? static_cast<uint8_t>(sequence++) : reference.Draw() % 255 + 1);
        sawEmpty |= n == 0;
        sawSingle |= n == 1;

        ASSERT_EQ(std::strlen(text), static_cast<size_t>(2 * n));
        EXPECT_EQ(Convert(text, 2 * n), expected) << "packet " << packet;
        EXPECT_EQ(g_nRandSeq, sequence);
    }
    EXPECT_GT(sequence, 256 + 100);  // the sequence value wrapped past 255
    EXPECT_TRUE(sawEmpty && sawSingle);
}

}  // namespace

TEST(RequestText, HexPairsAndNumbersAsARequestTakesThem)
{
    struct HexCase {
        const char *text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    // Spaces may stand between pairs but not inside one, so "01 02 ab" passes and "0 1" fails.
    const HexCase hexCases[] = {
        {"", true, {}},           {"0102AB", true, {0x01, 0x02, 0xAB}}, {"01 02 ab", true, {0x01, 0x02, 0xAB}},
        {"010", false, {}},       {"0 1", false, {}},                   {"01G2", false, {}},
        {"0102030405", false, {}},  // more than the four allowed here
    };
    for (const HexCase &c : hexCases) {
        // Filled beforehand to show that a successful parse replaces the content instead of adding
        // to it.
        std::vector<uint8_t> bytes{0xEE};
        EXPECT_EQ(ParseHexBytes(c.text, 4, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    struct NumberCase {
        const char *text;
        bool ok;
        uint64_t value;
    };
    // The limit itself, 65535, is accepted and 65536 refused. Blanks around the number and either
    // case of the 0x prefix pass; a sign, a bare prefix or a trailing letter does not.
    const NumberCase numberCases[] = {
        {"6", true, 6},        {" 0x0100 ", true, 0x100}, {"0X1f", true, 0x1F}, {"65535", true, 65535},
        {"65536", false, 0},   {"0x", false, 0},          {"-1", false, 0},     {"+1", false, 0},
        {"12a", false, 0},     {"", false, 0},            {"0x10000", false, 0},
    };
    for (const NumberCase &c : numberCases) {
        uint64_t value = 0;
        EXPECT_EQ(ParseNumberText(c.text, 0xFFFF, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}
