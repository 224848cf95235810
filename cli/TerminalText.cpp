/*
 * Copies text byte by byte or character by character, replacing control characters with visible
 * escapes. Printable ASCII passes directly; from 0x80 up SequenceLength decides whether a whole
 * sequence is copied or one byte is escaped.
 */
#include "TerminalText.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence at `text`, 0 when it is not one.
size_t SequenceLength(std::string_view text)
{
    // char may be signed; without the cast the comparisons with 0x80 and above would fail.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    const size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // Checked before the loop, so a sequence cut off by the end is not read past it.
    if (length == 0 || text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and what lies past U+10FFFF are no characters.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

}  // namespace

std::string TerminalText(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    char escape[8];
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown += text[i++];
            continue;
        }
        const size_t length = c >= 0x80 ? SequenceLength(text.substr(i)) : 0;
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            shown += escape;
        } else if (length > 0) {
            shown.append(text.substr(i, length));
        } else {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
            i += 1;
            continue;
        }
        i += length;
    }
    return shown;
}
