/*
 * Reads an id pair by moving one pointer through digits, colon, digits and end. The chain stops at
 * the first part that fails, so vendor may already be set when the result is false.
 */
#include "UsbIdText.h"

#include <cctype>

namespace {

// Reads one to four hex digits from `text`, advancing it.
bool ReadHexField(const char *&text, uint16_t &value)
{
    unsigned digits = 0;
    unsigned result = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
        // A fifth digit fails here, before value is written.
        if (digits == 4)
            return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
        result = result * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    value = static_cast<uint16_t>(result);
    return digits > 0;
}

}  // namespace

bool ReadUsbIdText(const char *text, uint16_t &vendor, uint16_t &product)
{
    return ReadHexField(text, vendor) && *text++ == ':' && ReadHexField(text, product) && *text == 0;
}
