// A torn last text is cut off a capture file before it is appended to again,
// and a file that is not ours is never cut.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <limits.h>

#include "CaptureCheck.h"
#include "CaptureFile.h"
#include "CaptureTail.h"
#include "TempDir.h"

namespace {

const CaptureTime kTime{2024, 5, 13, 10, 11, 12, 13};
// As CutTornTail reads it.
constexpr size_t kTailSize = 3 * PIPE_BUF;

std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class CaptureTailTest : public testing::Test {
protected:
    std::string Path(const char *name) const { return m_dir.path() + "/" + name; }

    // Texts written by CaptureFile, and where each ends in the file.
    struct Sample {
        std::string text;
        std::vector<size_t> ends;
    };
    Sample Write(const std::vector<int> &texts)
    {
        const std::string path = Path("sample.log");
        ::unlink(path.c_str());
        Sample sample;
        CaptureFile file;
        EXPECT_TRUE(file.Open(path.c_str()));
        uint64_t recordNo = 0;
        for (const int text : texts) {
            // 0: header, -1: trailer, else a record of that many bytes.
            if (text == 0)
                file.WriteHeader(kTime);
            else if (text < 0)
                file.WriteTrailer();
            else {
                const std::vector<uint8_t> bytes(static_cast<size_t>(text), 0xA5);
                file.WriteRecord(++recordNo, kTime, bytes.data(), bytes.size());
            }
            EXPECT_TRUE(file.Flush());
            sample.ends.push_back(Read(path).size());
        }
        EXPECT_TRUE(file.Close());
        sample.text = Read(path);
        return sample;
    }

    // What CutTornTail keeps of a file holding `text`.
    static size_t Kept(std::string_view text)
    {
        const size_t from = text.size() > kTailSize ? text.size() - kTailSize : 0;
        return from + WholeTextsLength(text.substr(from), from == 0);
    }

    TempDir m_dir{"capture_tail_test"};
};

// Cut at every byte: what is kept ends at the last whole text before the cut.
TEST_F(CaptureTailTest, EveryCutIsTakenBackToTheLastWholeText)
{
    // Two runs, one record of a whole packet, one with no records, one cut short;
    // then the same after enough records that the tail is not the file's start.
    const std::vector<int> runs = {0, 3, 1026, 1, -1, 0, -1, 0, 2, 700};
    std::vector<int> long_runs = {0};
    long_runs.insert(long_runs.end(), 5, 1026);
    long_runs.push_back(-1);
    long_runs.insert(long_runs.end(), runs.begin(), runs.end());
    for (const std::vector<int> &texts : {runs, long_runs}) {
        const Sample sample = Write(texts);
        SCOPED_TRACE(sample.text.size());
        ASSERT_EQ(sample.ends.back(), sample.text.size());
        size_t whole = 0;
        size_t next = 0;
        for (size_t cut = 0; cut <= sample.text.size(); ++cut) {
            while (next < sample.ends.size() && sample.ends[next] <= cut)
                whole = sample.ends[next++];
            ASSERT_EQ(Kept(std::string_view(sample.text).substr(0, cut)), whole) << "cut at " << cut;
        }
    }
}

// Files of other programs, or ours with something else after them, stay whole.
TEST_F(CaptureTailTest, AFileThatIsNotOursIsNeverCut)
{
    const std::string record = "00000001.(10:11:12:013)(0001 B):01 \r\n";
    const std::string lines(kTailSize * 2, 'x');
    const std::string cases[] = {
        "old content",
        "12345",
        "notes\r\n1234",
        std::string(20000, 'a') + "\r\n00000001.(10",
        // Line ends alone prove nothing: a text of CRLF lines ending in digits.
        lines + "\r\nline\r\nline\r\n\r\n00000007.(1",
        record + "not ours",
        std::string("\r\n**2024-05-13:") + "other words\r\n" + record + "0000",
        record + "01 \r\n",
        std::string("\x00\x01\x02\r\n", 5),
    };
    for (const std::string &text : cases) {
        SCOPED_TRACE(text.substr(text.size() > 40 ? text.size() - 40 : 0));
        EXPECT_EQ(Kept(text), text.size());
        const std::string path = Path("foreign.log");
        ::Write(path, text);
        CaptureFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(Read(path), text);
    }
}

// A file a killed writer tore is cut when opened, so the next run's header
// starts on a text of its own and the file reads as sound.
TEST_F(CaptureTailTest, OpeningCutsATornTailAndTheNextRunFollowsSoundly)
{
    const Sample sample = Write({0, 3, 1026, -1, 0, 5});
    const size_t headerEnd = sample.ends[0];
    const size_t trailerEnd = sample.ends[3];
    const struct {
        const char *what;
        size_t cut;
        size_t kept;
    } cases[] = {
        {"inside a record's prefix", sample.ends[1] + 12, sample.ends[1]},
        {"inside a record's dump", sample.ends[1] + 500, sample.ends[1]},
        {"before a record's line end", sample.ends[2] - 1, sample.ends[1]},
        {"a header's first line end only", trailerEnd + 2, trailerEnd},
        {"inside a header", trailerEnd + 9, trailerEnd},
        {"half a trailer", sample.ends[2] + 1, sample.ends[2]},
        {"inside the first header", headerEnd - 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("torn.log");
        ::Write(path, sample.text.substr(0, c.cut));
        CaptureFile file;
        ASSERT_TRUE(file.Open(path.c_str()));
        file.WriteHeader(kTime);
        const std::vector<uint8_t> bytes = {0x42};
        file.WriteRecord(1, kTime, bytes.data(), bytes.size());
        file.WriteTrailer();
        EXPECT_TRUE(file.Close());
        const std::string text = Read(path);
        EXPECT_EQ(text.substr(0, c.kept), sample.text.substr(0, c.kept));
        EXPECT_EQ(text.substr(c.kept, 4), "\r\n**") << "the new run's header follows what was kept";
        CaptureCheckOptions options;
        options.shared = true;
        options.allowUnterminated = true;
        const CaptureCheckResult check = CheckCaptureText(text, options);
        EXPECT_TRUE(check.ok) << DescribeCaptureCheck(check);
    }
}

}  // namespace
