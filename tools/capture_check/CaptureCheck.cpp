#include "CaptureCheck.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The header's column words in GBK: 序号.(时间)(长度):数据
constexpr std::string_view kHeaderWords =
    "\xD0\xF2\xBA\xC5.(\xCA\xB1\xBC\xE4)(\xB3\xA4\xB6\xC8):\xCA\xFD\xBE\xDD";
constexpr uint32_t kMaxPacket = 1026;
// The writer counts on without wrapping; a number needs more digits as it grows.
constexpr int64_t kMaxRecordNo = INT64_MAX;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // lower case is not what the writer produces
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

class Parser {
public:
    Parser(std::string_view text, const CaptureCheckOptions &options) : m_text(text), m_options(options) {}

    CaptureCheckResult Run()
    {
        if (m_text.empty())
            Fail(0, "empty file, no capture run");
        while (!m_failed && m_pos < m_text.size())
            ParseRun();
        m_result.ok = !m_failed;
        return m_result;
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }

    void Fail(size_t offset, std::string what)
    {
        if (m_failed)
            return;
        m_failed = true;
        m_result.faultOffset = offset;
        m_result.fault = std::move(what);
    }

    // Consumes literal or fails at the first byte that differs.
    bool Expect(std::string_view literal, const char *what)
    {
        for (size_t i = 0; i < literal.size(); ++i) {
            if (m_pos + i >= m_text.size()) {
                Fail(m_pos + i, std::string("file ends inside ") + what);
                return false;
            }
            if (m_text[m_pos + i] != literal[i]) {
                Fail(m_pos + i, std::string("unexpected byte in ") + what);
                return false;
            }
        }
        m_pos += literal.size();
        return true;
    }

    // Exactly `width` digits.
    bool FixedNumber(size_t width, const char *what, int &value)
    {
        value = 0;
        for (size_t i = 0; i < width; ++i) {
            if (m_pos >= m_text.size()) {
                Fail(m_pos, std::string("file ends inside ") + what);
                return false;
            }
            if (!IsDigit(m_text[m_pos])) {
                Fail(m_pos, std::string("digit expected in ") + what);
                return false;
            }
            value = value * 10 + (m_text[m_pos] - '0');
            ++m_pos;
        }
        return true;
    }

    // At least `width` digits, zero-filled only up to that width (as %0*d
    // prints a non-negative value), at most `max`.
    bool PaddedNumber(size_t width, int64_t max, const char *what, int64_t &value)
    {
        const size_t start = m_pos;
        value = 0;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) {
            const int digit = m_text[m_pos] - '0';
            if (value > (max - digit) / 10) {
                Fail(start, std::string(what) + " too large");
                return false;
            }
            value = value * 10 + digit;
            ++m_pos;
        }
        const size_t digits = m_pos - start;
        if (digits < width) {
            Fail(m_pos, m_pos >= m_text.size() ? std::string("file ends inside ") + what
                                               : std::string("digit expected in ") + what);
            return false;
        }
        if (digits > width && m_text[start] == '0') {
            Fail(start, std::string(what) + " has extra leading zeros");
            return false;
        }
        return true;
    }

    void ParseRun()
    {
        if (!Expect("\r\n**", "run header"))
            return;
        const size_t dateStart = m_pos;
        int year, month, day;
        if (!FixedNumber(4, "header year", year) || !Expect("-", "header date") ||
            !FixedNumber(2, "header month", month) || !Expect("-", "header date") ||
            !FixedNumber(2, "header day", day))
            return;
        if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
            Fail(dateStart, "invalid date in run header");
            return;
        }
        if (!Expect(":", "run header") || !Expect(kHeaderWords, "run header words") ||
            !Expect("\r\n", "run header line end"))
            return;
        ++m_result.runs;
        m_recordInRun = false;

        while (!AtEnd() && IsDigit(m_text[m_pos])) {
            if (!ParseRecord())
                return;
        }
        if (AtEnd()) {
            if (!m_options.allowUnterminated)
                Fail(m_pos, "file ends without the run trailer \"**\"");
            m_afterCutRun = true;
            return;
        }
        m_afterCutRun = m_options.allowUnterminated && m_text.substr(m_pos).starts_with("\r\n");
        if (m_afterCutRun)
            return;  // the next run's header follows
        if (!Expect("**", "record or run trailer"))
            return;
        ++m_result.terminatedRuns;
        // The trailer has no line end; another run or the end follows.
    }

    bool ParseRecord()
    {
        const size_t numberStart = m_pos;
        int64_t number;
        if (!PaddedNumber(8, kMaxRecordNo, "record number", number))
            return false;
        if (number < 1) {
            Fail(numberStart, "record number 0");
            return false;
        }
        const bool follows = m_recordInRun || !(m_options.shared || m_afterCutRun);
        if (m_result.records > 0 && follows && number != m_result.lastRecordNo + 1) {
            Fail(numberStart, "record number " + std::to_string(number) + " does not follow " +
                                  std::to_string(m_result.lastRecordNo));
            return false;
        }
        if (!Expect(".(", "record prefix"))
            return false;
        const size_t timeStart = m_pos;
        int hour, minute, second, milli;
        if (!FixedNumber(2, "record hour", hour) || !Expect(":", "record time") ||
            !FixedNumber(2, "record minute", minute) || !Expect(":", "record time") ||
            !FixedNumber(2, "record second", second) || !Expect(":", "record time") ||
            !FixedNumber(3, "record millisecond", milli))
            return false;
        if (hour > 23 || minute > 59 || second > 59) {
            Fail(timeStart, "invalid time in record");
            return false;
        }
        if (!Expect(")(", "record prefix"))
            return false;
        const size_t lengthStart = m_pos;
        int64_t length;
        if (!PaddedNumber(4, 9999, "record length", length))
            return false;
        if (length < 1 || length > kMaxPacket) {
            Fail(lengthStart, "record length " + std::to_string(length) + " outside 1..1026");
            return false;
        }
        if (!Expect(" B):", "record prefix"))
            return false;

        for (int64_t i = 0; i < length; ++i) {
            if (m_pos < m_text.size() && m_text[m_pos] == '\r') {
                Fail(m_pos, "dump holds " + std::to_string(i) + " bytes, length field says " +
                                std::to_string(length));
                return false;
            }
            for (int nibble = 0; nibble < 2; ++nibble) {
                if (m_pos >= m_text.size()) {
                    Fail(m_pos, "file ends inside a record");
                    return false;
                }
                if (HexValue(m_text[m_pos]) < 0) {
                    Fail(m_pos, "upper-case hex digit expected in dump");
                    return false;
                }
                ++m_pos;
            }
            if (!Expect(" ", "dump"))
                return false;
        }
        if (!AtEnd() && m_text[m_pos] != '\r') {
            Fail(m_pos, "dump holds more bytes than the length field's " + std::to_string(length));
            return false;
        }
        if (!Expect("\r\n", "record line end"))
            return false;

        if (m_result.records == 0)
            m_result.firstRecordNo = number;
        m_result.lastRecordNo = number;
        ++m_result.records;
        m_result.dataBytes += static_cast<uint64_t>(length);
        m_recordInRun = true;
        return true;
    }

    std::string_view m_text;
    CaptureCheckOptions m_options;
    CaptureCheckResult m_result;
    size_t m_pos = 0;
    bool m_failed = false;
    bool m_recordInRun = false;
    bool m_afterCutRun = false;  // the run before this one has no trailer
};

}  // namespace

CaptureCheckResult CheckCaptureText(std::string_view bytes, const CaptureCheckOptions &options)
{
    return Parser(bytes, options).Run();
}

bool ReadCaptureBytes(const std::string &path, std::string &bytes, std::string &error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

CaptureCheckResult CheckCaptureFile(const std::string &path, const CaptureCheckOptions &options)
{
    CaptureCheckResult failed;
    std::string bytes;
    if (!ReadCaptureBytes(path, bytes, failed.fault))
        return failed;
    return CheckCaptureText(bytes, options);
}

std::string DescribeCaptureCheck(const CaptureCheckResult &result)
{
    if (!result.ok)
        return "offset " + std::to_string(result.faultOffset) + ": " + result.fault;
    const size_t cut = result.runs - result.terminatedRuns;
    return "ok: " + std::to_string(result.runs) + " runs (" + std::to_string(result.terminatedRuns) +
           " with trailer" + (cut > 0 ? ", " + std::to_string(cut) + " cut short" : std::string()) + "), " +
           std::to_string(result.records) + " records, " +
           std::to_string(result.dataBytes) + " bytes";
}
