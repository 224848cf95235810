#include "NumberText.h"

namespace {
bool IsBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || (u >= '\t' && u <= '\r');
}
bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}
}  // namespace

bool ReadNumberText(QStringView text, uint32_t &value)
{
    text = text.left(NUMBER_TEXT_LIMIT);
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size() || !IsDigit(text[i]))
        return false;
    uint32_t number = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        number = number * 10u + static_cast<uint32_t>(text[i].unicode() - '0');
    value = negative ? 0u - number : number;
    return true;
}
