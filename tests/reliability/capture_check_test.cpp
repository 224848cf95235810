// The capture checker against hand-built good and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "CaptureCheck.h"
#include "CaptureSamples.h"

namespace {

using namespace capture_samples;

TEST(CaptureCheck, AcceptsGoodFiles)
{
    struct Case {
        const char *name;
        std::string text;
        CaptureCheckOptions options;
        size_t runs, records;
        uint64_t bytes;
    };
    const std::string one = Header("2026-12-22") + Record(1, "10:11:12:013", {1, 2, 3}) +
                            Record(2, "10:11:12:020", {0xFF}) + "**";
    const std::vector<Case> cases = {
        {"two records", one, {}, 1, 2, 4},
        {"empty run", Header("2024-02-29") + "**", {}, 1, 0, 0},
        {"numbering goes on into a second run",
         one + Header("2026-12-23") + Record(3, "00:00:00:000", {0}) + "**", {}, 2, 3, 5},
        {"run without records between runs",
         one + Header("2026-12-23") + "**" + Header("2026-12-23") + Record(3, "23:59:59:999", {7}) + "**",
         {}, 3, 3, 5},
        {"first record of a file may have any number",
         Header("2026-01-31") + Record(41, "01:02:03:004", {9}) + "**", {}, 1, 1, 1},
        {"number past eight digits",
         Header("2026-01-31") + Record(99999999, "01:02:03:004", {9}) + Record(100000000, "01:02:03:005", {9}) + "**",
         {}, 1, 2, 2},
        {"numbers past 2^31 - 1 keep rising",
         Header("2026-01-31") + Record(2147483647, "01:02:03:004", {9}) + Record(2147483648, "01:02:03:005", {9}) +
             Record(2147483649, "01:02:03:006", {9}) + "**",
         {}, 1, 3, 3},
        {"largest number", Header("2026-01-31") + Record(INT64_MAX, "01:02:03:004", {9}) + "**", {}, 1, 1, 1},
        {"largest packet", Header("2026-01-31") + Record(5, "01:02:03:004", std::vector<uint8_t>(1026, 0xAB)) + "**",
         {}, 1, 1, 1026},
        {"shared file restarts numbering in a new run",
         one + Header("2026-12-23") + Record(1, "00:00:00:000", {0}) + "**", {.shared = true}, 2, 3, 5},
        {"killed writer, last record complete",
         Header("2026-12-22") + Record(1, "10:11:12:013", {1, 2}), {.allowUnterminated = true}, 1, 1, 2},
        {"killed writer, right after the header", one + Header("2026-12-22"), {.allowUnterminated = true}, 2, 2, 4},
        {"killed writers, later runs appended: numbering starts afresh after each cut",
         Header("2026-12-22") + Record(1, "10:11:12:013", {1}) + Header("2026-12-22") + Header("2026-12-23") +
             Record(1, "00:00:00:000", {2}) + Record(2, "00:00:00:001", {3}) + Header("2026-12-23") +
             Record(1, "00:00:01:000", {4}) + "**",
         {.allowUnterminated = true}, 4, 4, 4},
    };
    for (const Case &c : cases) {
        const CaptureCheckResult r = CheckCaptureText(c.text, c.options);
        EXPECT_TRUE(r.ok) << c.name << ": " << DescribeCaptureCheck(r);
        EXPECT_EQ(r.runs, c.runs) << c.name;
        EXPECT_EQ(r.records, c.records) << c.name;
        EXPECT_EQ(r.dataBytes, c.bytes) << c.name;
    }
}

TEST(CaptureCheck, NamesTheOffsetOfTheFirstFault)
{
    const std::string header = Header("2026-12-22");  // 2 + 2 + 10 + 1 + 22 + 2 bytes
    const size_t h = header.size();
    ASSERT_EQ(h, 39u);
    const std::string rec1 = Record(1, "10:11:12:013", {1, 2, 3});  // 32 + 9 + 2 bytes
    const size_t r = rec1.size();
    ASSERT_EQ(r, 43u);
    const std::string good = header + rec1 + "**";
    struct Case {
        const char *name;
        std::string text;
        CaptureCheckOptions options;
        size_t offset;
        const char *fault;  // part of the message
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}, 0, "empty"},
        {"no line break before the header", good.substr(2), {}, 0, "run header"},
        {"LF only", "\n" + good.substr(2), {}, 0, "run header"},
        {"month 13", Header("2026-13-01") + "**", {}, 4, "invalid date"},
        {"30 February", Header("2024-02-30") + "**", {}, 4, "invalid date"},
        {"29 February of a common year", Header("2023-02-29") + "**", {}, 4, "invalid date"},
        {"day 00", Header("2026-01-00") + "**", {}, 4, "invalid date"},
        {"header words in UTF-8",
         "\r\n**2026-12-22:\xE5\xBA\x8F\xE5\x8F\xB7.(\xE6\x97\xB6\xE9\x97\xB4)(\xE9\x95\xBF\xE5\xBA\xA6):"
         "\xE6\x95\xB0\xE6\x8D\xAE\r\n**",
         {}, 15, "header words"},
        {"trailer missing", header + rec1, {}, h + r, "trailer"},
        {"trailer missing after an earlier run", good + header, {}, good.size() + h, "trailer"},
        {"unterminated run in the middle", header + rec1 + header + "**", {}, h + r, "record or run trailer"},
        {"cut run in the middle still rises by one within a run",
         header + rec1 + header + Record(5, "10:11:12:014", {1}) + Record(7, "10:11:12:015", {1}) + "**",
         {.allowUnterminated = true}, 2 * h + r + 37, "does not follow"},
        {"record cut short in the middle", header + rec1.substr(0, 38) + header + "**", {.allowUnterminated = true},
         h + 38, "dump holds 2"},
        {"last record cut short", header + rec1.substr(0, 40), {.allowUnterminated = true}, h + 40, "ends inside"},
        {"last record without line end", header + rec1.substr(0, r - 2), {.allowUnterminated = true}, h + r - 2,
         "ends inside"},
        {"CR without LF", header + rec1.substr(0, r - 1) + "**", {}, h + r - 1, "line end"},
        {"number skipped", header + rec1 + Record(3, "10:11:12:014", {1}) + "**", {}, h + r, "does not follow"},
        {"number repeated", header + rec1 + Record(1, "10:11:12:014", {1}) + "**", {}, h + r, "does not follow"},
        {"number gap across runs", good + Header("2026-12-22") + Record(5, "10:11:12:014", {1}) + "**", {},
         good.size() + h, "does not follow"},
        {"shared still rises by one within a run",
         good + Header("2026-12-22") + Record(5, "10:11:12:014", {1}) + Record(7, "10:11:12:015", {1}) + "**",
         {.shared = true}, good.size() + h + 37, "does not follow"},
        {"seven-digit number", header + "0000001" + rec1.substr(8) + "**", {}, h + 7, "digit expected"},
        {"nine digits with a leading zero", header + "0" + rec1 + "**", {}, h, "leading zeros"},
        {"record number past the largest",
         header + "9223372036854775808" + rec1.substr(8) + "**", {}, h, "too large"},
        {"record number 0", header + Record(0, "10:11:12:013", {1}) + "**", {}, h, "record number 0"},
        {"hour 24", header + Record(1, "24:00:00:000", {1}) + "**", {}, h + 10, "invalid time"},
        {"minute 60", header + Record(1, "10:60:00:000", {1}) + "**", {}, h + 10, "invalid time"},
        {"two-digit millisecond", header + "00000001.(10:11:12:13)(0001 B):01 \r\n**", {}, h + 21, "digit"},
        {"length field too small", header + "00000001.(10:11:12:013)(0002 B):01 \r\n**", {}, h + 35, "dump holds 1"},
        {"length field too large", header + "00000001.(10:11:12:013)(0001 B):01 02 \r\n**", {}, h + 35,
         "more bytes"},
        {"length 0", header + "00000001.(10:11:12:013)(0000 B):\r\n**", {}, h + 24, "outside"},
        {"length 1027", header + "00000001.(10:11:12:013)(1027 B):" + Dump(std::vector<uint8_t>(1027, 0)) + "**", {},
         h + 24, "outside"},
        {"three-digit length", header + "00000001.(10:11:12:013)(001 B):01 \r\n**", {}, h + 27, "digit"},
        {"lower-case hex", header + "00000001.(10:11:12:013)(0001 B):ab \r\n**", {}, h + 32, "upper-case"},
        {"missing blank after a byte", header + "00000001.(10:11:12:013)(0002 B):0102 \r\n**", {}, h + 34, "dump"},
        {"garbage after the trailer", good + "x", {}, good.size(), "run header"},
        {"line end after the trailer", good + "\r\n", {}, good.size() + 2, "ends inside"},
    };
    for (const Case &c : cases) {
        const CaptureCheckResult res = CheckCaptureText(c.text, c.options);
        EXPECT_FALSE(res.ok) << c.name;
        EXPECT_EQ(res.faultOffset, c.offset) << c.name << ": " << res.fault;
        EXPECT_NE(res.fault.find(c.fault), std::string::npos) << c.name << ": " << res.fault;
    }
}

TEST(CaptureCheck, ReportsRecordNumbersAndFileProblems)
{
    const std::string text = Header("2026-12-22") + Record(7, "10:11:12:013", {1}) + Record(8, "10:11:12:014", {2}) + "**";
    const CaptureCheckResult r = CheckCaptureText(text);
    ASSERT_TRUE(r.ok) << DescribeCaptureCheck(r);
    EXPECT_EQ(r.firstRecordNo, 7);
    EXPECT_EQ(r.lastRecordNo, 8);
    EXPECT_EQ(DescribeCaptureCheck(r), "ok: 1 runs (1 with trailer), 2 records, 2 bytes");
    const CaptureCheckResult cut = CheckCaptureText(Header("2026-12-22") + Header("2026-12-22") + text,
                                                    {.allowUnterminated = true});
    EXPECT_EQ(DescribeCaptureCheck(cut), "ok: 3 runs (1 with trailer, 2 cut short), 2 records, 2 bytes");

    const CaptureCheckResult missing = CheckCaptureFile("/nonexistent/capture.log");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.fault.find("cannot open"), std::string::npos);
    const CaptureCheckResult directory = CheckCaptureFile("/");
    EXPECT_FALSE(directory.ok);
}

std::string WriteTemp(const std::string &name, const std::string &text)
{
    const std::string path = testing::TempDir() + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

// Exit status and first output line of the command.
std::pair<int, std::string> RunTool(const std::string &arguments)
{
    const std::string command = std::string(CAPTURE_CHECK_TOOL) + " " + arguments + " 2>&1";
    std::FILE *p = popen(command.c_str(), "r");
    char line[512] = "";
    if (!std::fgets(line, sizeof line, p))
        line[0] = '\0';
    while (std::fgetc(p) != EOF) {
    }
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, line};
}

TEST(CaptureCheckTool, ExitCodeAndMessage)
{
    const std::string good = WriteTemp("good.log", Header("2026-12-22") + Record(1, "10:11:12:013", {1}) + "**");
    const std::string open = WriteTemp("open.log", Header("2026-12-22") + Record(1, "10:11:12:013", {1}));
    auto [status, line] = RunTool(good);
    EXPECT_EQ(status, 0) << line;
    EXPECT_NE(line.find("ok: 1 runs"), std::string::npos) << line;

    std::tie(status, line) = RunTool(open);
    EXPECT_EQ(status, 1);
    EXPECT_NE(line.find("offset 76: file ends without the run trailer"), std::string::npos) << line;
    std::tie(status, line) = RunTool("--allow-unterminated " + open);
    EXPECT_EQ(status, 0) << line;
    const std::string twiceCut = WriteTemp("twice_cut.log", Header("2026-12-22") + Record(1, "10:11:12:013", {1}) +
                                                                Header("2026-12-23") + Record(1, "10:11:12:013", {1}));
    std::tie(status, line) = RunTool("--allow-unterminated " + twiceCut);
    EXPECT_EQ(status, 0) << line;
    EXPECT_NE(line.find("2 runs (0 with trailer, 2 cut short)"), std::string::npos) << line;
    std::tie(status, line) = RunTool(good + " " + open);
    EXPECT_EQ(status, 1) << "one bad file fails the whole check";

    EXPECT_EQ(RunTool("").first, 2);
    EXPECT_EQ(RunTool("--bogus " + good).first, 2);
}

// Exit status and whole standard output of a shell command.
std::pair<int, std::string> RunShell(const std::string &command)
{
    std::FILE *p = popen(command.c_str(), "r");
    std::string output;
    for (int c; (c = std::fgetc(p)) != EOF;)
        output += static_cast<char>(c);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(CaptureCheckTool, PrintsTheFileAsIconvAndLfLinesDo)
{
    const std::string text = Header("2026-12-22") + Record(1, "10:11:12:013", {1, 0xAB}) +
                             Record(2, "10:11:12:020", {0xFF}) + "**" + Header("2026-12-23") + "**";
    const std::string good = WriteTemp("print.log", text);
    const auto [status, printed] = RunShell(std::string(CAPTURE_CHECK_TOOL) + " --print " + good);
    EXPECT_EQ(status, 0);
    const auto [iconvStatus, converted] = RunShell("iconv -f GBK -t UTF-8 " + good + " | sed 's/\r$//'");
    ASSERT_EQ(iconvStatus, 0);
    EXPECT_EQ(printed, converted);
    EXPECT_NE(printed.find("序号.(时间)(长度):数据\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), std::count(text.begin(), text.end(), '\n'));

    struct Case {
        const char *name;
        std::string arguments;
        int status;
    };
    const std::string notGbk = WriteTemp("not_gbk.log", Header("2026-12-22") + "\xFF\xFF**");
    const std::string cutCharacter = WriteTemp("cut_character.log", Header("2026-12-22") + "\xD0");
    const std::vector<Case> cases = {
        {"a byte pair that is no GBK character", notGbk, 1},
        {"a character cut off at the end", cutCharacter, 1},
        {"no such file", "/nonexistent/capture.log", 1},
        {"a folder", "/", 1},
        {"two files", good + " " + good, 2},
        {"with a check option", "--shared " + good, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunShell(std::string(CAPTURE_CHECK_TOOL) + " --print " + c.arguments + " 2>/dev/null").first,
                  c.status);
    }
    // What could be converted is still shown, up to the fault.
    const std::string head = RunShell(std::string(CAPTURE_CHECK_TOOL) + " --print " + notGbk + " 2>/dev/null").second;
    EXPECT_EQ(head, "\n**2026-12-22:序号.(时间)(长度):数据\n");
}

}  // namespace
