#include "CapturePrint.h"

#include <cerrno>

#include <iconv.h>

namespace {

// CR LF to LF; a CR elsewhere is kept, as it is not a line end.
std::string WithLfLines(const std::string &text)
{
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
            lines += text[i];
    return lines;
}

}  // namespace

CapturePrintResult CaptureTextAsUtf8(std::string_view gbk)
{
    CapturePrintResult result;
    iconv_t convert = iconv_open("UTF-8", "GBK");
    if (convert == reinterpret_cast<iconv_t>(-1))
        return result;
    std::string utf8;
    char *in = const_cast<char *>(gbk.data());
    size_t inLeft = gbk.size();
    char buffer[4096];
    bool ok = true;
    while (inLeft > 0) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(convert, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<size_t>(out - buffer));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;  // EILSEQ, or EINVAL: a character cut off at the end
            break;
        }
    }
    iconv_close(convert);
    result.ok = ok;
    result.faultOffset = gbk.size() - inLeft;
    result.text = WithLfLines(utf8);
    return result;
}
