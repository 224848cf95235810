// What the receive view keeps: the text exactly as appended, hex dump lines
// at the size of their bytes, the newest lines when over the limit, and
// nothing from before a clear.
#include "ReceiveView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <string>
#include <vector>


namespace {

void append(ReceiveView &view, const std::string &text)
{
    view.appendText(text.data(), text.size());
}

struct RoundTripCase {
    const char *name;
    std::vector<std::string> appends;
};

void PrintTo(const RoundTripCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReceiveViewRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ReceiveViewRoundTrip, TextComesBackExactlyAsAppended)
{
    ReceiveView view;
    std::string all;
    for (const std::string &piece : GetParam().appends) {
        append(view, piece);
        all += piece;
    }
    const QString expected = QString::fromUtf8(all);
    EXPECT_EQ(view.toPlainText(), expected);
    EXPECT_EQ(view.textLength(), size_t(expected.size()));
}

std::vector<uint8_t> everyByte()
{
    std::vector<uint8_t> bytes(1026);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReceiveViewRoundTrip,
    testing::Values(
        RoundTripCase{"DumpLine", {"01 02 03 \r\n"}},
        RoundTripCase{"OneZeroByte", {"00 \r\n"}},
        RoundTripCase{"LongestPacket", {dumpLine(everyByte())}},
        RoundTripCase{"EmptyLine", {"\r\n", "\r\n"}},
        RoundTripCase{"SeveralLinesInOneAppend", {"01 \r\nAB CD \r\nfree text\r\nEF \r\n"}},
        RoundTripCase{"LowerCaseHex", {"0a 0b \r\n"}},
        RoundTripCase{"NoBlankAfterLastByte", {"01 02\r\n"}},
        RoundTripCase{"LineFeedOnly", {"01 02 \n", "03 \n"}},
        RoundTripCase{"LoneCarriageReturn", {"01 \r02 \r\n", "a\rb"}},
        RoundTripCase{"DumpSplitAcrossAppends", {"01 02 ", "\r\n", "03 \r\n"}},
        RoundTripCase{"LineWithoutEndContinues", {"hello", " world", "\r\n", "01 \r\n", "tail"}},
        RoundTripCase{"OpenTextThenDump", {"abc", "01 02 \r\n", "03 \r\n"}},
        RoundTripCase{"Utf8", {"接收数据\r\n", "上传", "完成\r\n"}},
        RoundTripCase{"NothingAppended", {"", ""}}),
    [](const testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

class ReceiveViewStorage : public testing::Test {};

TEST_F(ReceiveViewStorage, DumpLinesAreKeptAsTheirBytes)
{
    ReceiveView view;
    const int lines = 1000;
    for (int i = 0; i < lines; ++i)
        append(view, dumpLine(taggedPacket(1, uint32_t(i), 64)));
    EXPECT_EQ(view.textLength(), size_t(lines) * (3 * 64 + 2));
    // As text the lines would weigh 388 bytes each.
    EXPECT_LE(view.retainedBytes(), size_t(lines) * (64 + 16));
    EXPECT_GE(view.retainedBytes(), size_t(lines) * 64);
}

// A packet handed as bytes is the same as its dump line handed as text,
// also where the line joins an open text line.
TEST_F(ReceiveViewStorage, APacketAppendsWhatItsDumpLineWould)
{
    const std::vector<uint8_t> packets[] = {{0x01, 0xAB}, {}, everyByte(), {0x00}};
    for (const char *before : {"", "open text", "text line\r\n"}) {
        ReceiveView asText;
        ReceiveView asBytes;
        append(asText, before);
        append(asBytes, before);
        for (const std::vector<uint8_t> &packet : packets) {
            append(asText, dumpLine(packet));
            asBytes.appendPacket(packet.data(), packet.size());
        }
        EXPECT_EQ(asBytes.toPlainText(), asText.toPlainText()) << before;
        EXPECT_EQ(asBytes.textLength(), asText.textLength()) << before;
        EXPECT_EQ(asBytes.retainedBytes(), asText.retainedBytes()) << before;
    }
}

// Also after a clear: what was dropped before it weighs nothing after it.
TEST_F(ReceiveViewStorage, OverTheLimitTheOldestLinesGoAndAtLeastTheLimitStays)
{
    ReceiveView view;
    const size_t limit = 4096;
    view.setRetainedBytesLimit(limit);
    const uint32_t packets = 1000;
    for (const bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "after a clear" : "from the start");
        if (cleared)
            view.clear();
        for (uint32_t i = 0; i < packets; ++i)
            append(view, dumpLine(taggedPacket(1, i, 64)));

        const QStringList lines = linesOf(view.toPlainText());
        expectNewestRun(lines, packets - 1);
        EXPECT_GE(size_t(lines.size()) * 64, limit);
        EXPECT_LE(size_t(lines.size()) * 64, 2 * limit);
        EXPECT_EQ(view.textLength(), size_t(lines.size()) * (3 * 64 + 2));
    }
}

// The chunks dropped are used again: what comes back is only the lines kept,
// whatever the dropped ones held, also across a clear.
TEST_F(ReceiveViewStorage, ReusedRoomHoldsOnlyTheNewLines)
{
    // Line i as a packet (appended as bytes) or as text.
    struct Line {
        std::vector<uint8_t> packet;
        std::string text;
    };
    const auto packet = [](uint32_t i) { return Line{taggedPacket(3, i, 4 + i % 61), {}}; };
    const auto text = [](uint32_t i) { return Line{{}, "text " + std::to_string(i) + std::string(i % 37, 'x') + "\r\n"}; };
    struct Case {
        const char *name;
        std::function<Line(uint32_t)> line;
    } cases[] = {
        {"packets", packet},
        {"text lines", text},
        {"both in turn", [&](uint32_t i) { return i % 3 ? packet(i) : text(i); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveView view;
        view.setRetainedBytesLimit(2048);
        for (uint32_t round = 0; round < 2; ++round) {
            view.clear();
            std::vector<std::string> shown;
            for (uint32_t i = 0; i < 3000; ++i) {
                const Line line = c.line(i + 7 * round);
                if (line.text.empty()) {
                    view.appendPacket(line.packet.data(), line.packet.size());
                    shown.push_back(dumpLine(line.packet));
                } else {
                    append(view, line.text);
                    shown.push_back(line.text);
                }
            }
            const QString all = view.toPlainText();
            const size_t kept = size_t(linesOf(all).size());
            ASSERT_GT(kept, 10u);
            ASSERT_LT(kept, shown.size());
            std::string expected;
            for (size_t i = shown.size() - kept; i < shown.size(); ++i)
                expected += shown[i];
            EXPECT_EQ(all, QString::fromStdString(expected)) << "round " << round;
            EXPECT_EQ(view.textLength(), expected.size());
        }
    }
}

TEST_F(ReceiveViewStorage, ALoweredLimitDropsTheOldLinesAndKeepsAnOpenLine)
{
    ReceiveView view;
    uint32_t sequence = 0;
    for (; sequence < 2000; ++sequence)
        append(view, dumpLine(taggedPacket(2, sequence, 16)));
    view.setRetainedBytesLimit(1024);
    for (; sequence < 2200; ++sequence)
        append(view, dumpLine(taggedPacket(2, sequence, 16)));
    append(view, "open line");

    QStringList lines = linesOf(view.toPlainText());
    ASSERT_EQ(lines.back(), QStringLiteral("open line"));
    lines.pop_back();
    expectNewestRun(lines, sequence - 1);
    EXPECT_GE(size_t(lines.size()) * 16, 1024u);
    EXPECT_LE(size_t(lines.size()) * 16, 2048u);

    append(view, " goes on\r\n");
    EXPECT_TRUE(view.toPlainText().endsWith(QStringLiteral("open line goes on\r\n")));
}

TEST_F(ReceiveViewStorage, ClearRemovesWhatCameBeforeIt)
{
    ReceiveView view;
    append(view, "01 02 \r\nfirst");
    view.clear();
    EXPECT_EQ(view.textLength(), 0u);
    EXPECT_EQ(view.toPlainText(), QString());
    append(view, "second\r\n03 \r\n");
    EXPECT_EQ(view.toPlainText(), QStringLiteral("second\r\n03 \r\n"));
}

} // namespace
