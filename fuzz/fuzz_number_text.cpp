// The form's number reading with any text (the input as UTF-16).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <QString>

#include "NumberText.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::u16string text(size / 2, u'\0');
    if (!text.empty())
        std::memcpy(text.data(), data, text.size() * 2);
    QStringView view(text.data(), static_cast<qsizetype>(text.size()));

    uint32_t value = 0xDEADBEEF;
    const bool ok = ReadNumberText(view, value);

    // Where the number would start, within the characters read.
    const size_t limit = text.size() < NUMBER_TEXT_LIMIT ? text.size() : NUMBER_TEXT_LIMIT;
    size_t i = 0;
    while (i < limit && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < limit && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    const bool hasDigit = i < limit && IsDigit(text[i]);
    if (ok != hasDigit)
        __builtin_trap();
    if (!ok) {
        if (value != 0xDEADBEEF)  // a failed read leaves the value alone
            __builtin_trap();
        return 0;
    }
    // Modulo 2^32 by digit-wise long arithmetic on 64 bits.
    uint64_t expected = 0;
    for (; i < limit && IsDigit(text[i]); ++i)
        expected = (expected * 10 + (text[i] - u'0')) % (uint64_t{1} << 32);
    if (negative)
        expected = ((uint64_t{1} << 32) - expected) % (uint64_t{1} << 32);
    if (value != expected)
        __builtin_trap();

    // Text past the limit never matters.
    std::u16string longer = text + u"123";
    uint32_t again = 0;
    if (text.size() >= NUMBER_TEXT_LIMIT &&
        (!ReadNumberText(QStringView(longer.data(), static_cast<qsizetype>(longer.size())), again) || again != value))
        __builtin_trap();
    return 0;
}
