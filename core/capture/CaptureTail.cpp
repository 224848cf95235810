#include "CaptureTail.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The header's column words in GBK: 序号.(时间)(长度):数据
constexpr std::string_view kHeaderWords =
    "\xD0\xF2\xBA\xC5.(\xCA\xB1\xBC\xE4)(\xB3\xA4\xB6\xC8):\xCA\xFD\xBE\xDD";

// A text is at most PIPE_BUF bytes: enough of the end to hold the torn text
// and a whole one before it.
constexpr size_t kTailSize = 3 * PIPE_BUF;
// The first line ends of the tail tried as the place where a text begins.
constexpr int kTriedLineEnds = 4;

enum class Match { kWhole, kCut, kForeign };

// Reads one text of ours at `pos`, moving `pos` past it when whole.
class TextReader {
public:
    explicit TextReader(std::string_view text) : m_text(text) {}

    // `headerNext`: at the file's start or after a trailer only a header may come.
    Match Read(size_t &pos, bool headerNext)
    {
        m_pos = pos;
        Match match = Match::kForeign;
        if (At('\r'))
            match = Header();
        else if (!headerNext && At('*'))
            match = Literal("**");
        else if (!headerNext && Digit())
            match = Record();
        if (match == Match::kWhole)
            pos = m_pos;
        return match;
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    bool At(char c) const { return !AtEnd() && m_text[m_pos] == c; }
    bool Digit() const { return !AtEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }
    bool Hex() const { return Digit() || (!AtEnd() && m_text[m_pos] >= 'A' && m_text[m_pos] <= 'F'); }

    // kWhole when the next bytes are `literal`, kCut when the text ends inside it.
    Match Literal(std::string_view literal)
    {
        for (const char c : literal) {
            if (AtEnd())
                return Match::kCut;
            if (m_text[m_pos] != c)
                return Match::kForeign;
            ++m_pos;
        }
        return Match::kWhole;
    }

    Match Digits(size_t least)
    {
        size_t count = 0;
        for (; Digit(); ++m_pos)
            ++count;
        if (AtEnd())
            return Match::kCut;
        return count >= least ? Match::kWhole : Match::kForeign;
    }

    Match FixedDigits(size_t count)
    {
        for (size_t i = 0; i < count; ++i, ++m_pos) {
            if (AtEnd())
                return Match::kCut;
            if (!Digit())
                return Match::kForeign;
        }
        return Match::kWhole;
    }

    Match Header()
    {
        Match m = Literal("\r\n**");
        m = m == Match::kWhole ? FixedDigits(4) : m;
        m = m == Match::kWhole ? Literal("-") : m;
        m = m == Match::kWhole ? FixedDigits(2) : m;
        m = m == Match::kWhole ? Literal("-") : m;
        m = m == Match::kWhole ? FixedDigits(2) : m;
        m = m == Match::kWhole ? Literal(":") : m;
        m = m == Match::kWhole ? Literal(kHeaderWords) : m;
        return m == Match::kWhole ? Literal("\r\n") : m;
    }

    Match Record()
    {
        Match m = Digits(8);
        m = m == Match::kWhole ? Literal(".(") : m;
        for (const int width : {2, 2, 2}) {
            m = m == Match::kWhole ? FixedDigits(width) : m;
            m = m == Match::kWhole ? Literal(":") : m;
        }
        m = m == Match::kWhole ? FixedDigits(3) : m;
        m = m == Match::kWhole ? Literal(")(") : m;
        m = m == Match::kWhole ? Digits(4) : m;
        m = m == Match::kWhole ? Literal(" B):") : m;
        if (m != Match::kWhole)
            return m;
        size_t bytes = 0;
        while (Hex()) {
            m = FixedHex();
            m = m == Match::kWhole ? Literal(" ") : m;
            if (m != Match::kWhole)
                return m;
            ++bytes;
        }
        if (AtEnd())
            return Match::kCut;
        if (bytes == 0)
            return Match::kForeign;
        return Literal("\r\n");
    }

    Match FixedHex()
    {
        for (int i = 0; i < 2; ++i, ++m_pos) {
            if (AtEnd())
                return Match::kCut;
            if (!Hex())
                return Match::kForeign;
        }
        return Match::kWhole;
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// From `start`, a text's beginning, to the end: the end of the last whole
// text when the tail ends inside one of ours, npos when it is not ours.
size_t ReadTexts(std::string_view tail, size_t start, bool atFileStart, bool &anyWhole)
{
    TextReader reader(tail);
    size_t pos = start;
    bool headerNext = atFileStart;
    anyWhole = false;
    while (pos < tail.size()) {
        const bool trailer = tail[pos] == '*';
        switch (reader.Read(pos, headerNext)) {
        case Match::kWhole:
            anyWhole = anyWhole || !trailer;
            headerNext = trailer;
            break;
        case Match::kCut:
            return pos;
        case Match::kForeign:
            return std::string_view::npos;
        }
    }
    return pos;
}

}  // namespace

size_t WholeTextsLength(std::string_view tail, bool atFileStart)
{
    bool anyWhole = false;
    if (atFileStart) {
        const size_t end = ReadTexts(tail, 0, true, anyWhole);
        return end == std::string_view::npos ? tail.size() : end;
    }
    // Not at the file's start the tail is ours only when a whole header or
    // record stands before the cut: a line end alone proves nothing.
    size_t lineEnd = 0;
    for (int tried = 0; tried < kTriedLineEnds; ++tried, lineEnd += 2) {
        lineEnd = tail.find("\r\n", lineEnd);
        if (lineEnd == std::string_view::npos)
            break;
        // A line end starts a header or ends the text before the next one.
        for (const size_t start : {lineEnd, lineEnd + 2}) {
            const size_t end = ReadTexts(tail, start, false, anyWhole);
            if (end != std::string_view::npos && anyWhole)
                return end;
        }
    }
    return tail.size();
}

void CutTornTail(int fd)
{
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
        return;
    const off_t from = info.st_size > static_cast<off_t>(kTailSize) ? info.st_size - kTailSize : 0;
    char bytes[kTailSize];
    const size_t size = static_cast<size_t>(info.st_size - from);
    if (::pread(fd, bytes, size, from) != static_cast<ssize_t>(size))
        return;
    const size_t keep = WholeTextsLength(std::string_view(bytes, size), from == 0);
    if (keep < size) {
        // Nothing better to do when it fails: the next text then follows the torn one.
        [[maybe_unused]] const int cut = ::ftruncate(fd, from + static_cast<off_t>(keep));
    }
}
