// Outside text on the terminal: what could steer it is shown escaped, and
// every character that cannot is left as it is.
#include <gtest/gtest.h>

#include "TerminalText.h"

TEST(TerminalText, EscapesWhatCouldSteerTheTerminalAndKeepsTheRest)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"ZQ645 Loopback", "ZQ645 Loopback"},
        {"调试板 ✓ 😀", "调试板 ✓ 😀"},                                        // any real character
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},            // clear screen, window title
        {"x\nFAKE 1209:0001\r", "x\\x0aFAKE 1209:0001\\x0d"},                 // a forged line
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "31m", "\\u009b31m"},                                     // the one-character CSI
        {"caf\xe9", "caf\\xe9"},                                              // not UTF-8
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},                                  // an overlong form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                                  // a surrogate
        {"cut \xe4\xb8", "cut \\xe4\\xb8"},                                   // a character cut short
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TerminalText(c.in), c.out) << c.out;
}
