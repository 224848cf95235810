// The form's rule for reading a number out of a box.
#include <gtest/gtest.h>

#include <QString>

#include "NumberText.h"

namespace {
struct NumberCase {
    const char *text;
    bool ok;
    uint32_t value;
};

void PrintTo(const NumberCase &c, std::ostream *out)
{
    *out << '"' << c.text << '"';
}

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, ReadsAsTheFormDoes)
{
    const NumberCase &c = GetParam();
    uint32_t value = 0xDEADBEEF;
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(ReadNumberText(text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 0xDEADBEEFu) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTextTest,
    ::testing::Values(NumberCase{"12abc", true, 12}, NumberCase{"0", true, 0},
                      NumberCase{"  \t\n42", true, 42}, NumberCase{"\r1", true, 1},
                      NumberCase{"\v2", true, 2}, NumberCase{"\f3", true, 3}, NumberCase{"+5", true, 5},
                      NumberCase{"-1", true, 4294967295u}, NumberCase{"-0", true, 0},
                      NumberCase{"4294967295", true, 4294967295u},
                      NumberCase{"4294967296", true, 0},       // wraps modulo 2^32
                      NumberCase{"4294967301", true, 5},
                      NumberCase{"99999999999999999999", true, 1661992959u},
                      NumberCase{"007", true, 7}, NumberCase{"5 6", true, 5},
                      NumberCase{"", false, 0}, NumberCase{"   ", false, 0},
                      NumberCase{"abc", false, 0}, NumberCase{"+", false, 0},
                      NumberCase{"- 1", false, 0}, NumberCase{"+-1", false, 0},
                      NumberCase{"\xEF\xBC\x91", false, 0},  // full-width digit one
                      NumberCase{"１2", false, 0}));

TEST(NumberTextLimit, OnlyTheFirst63CharactersCount)
{
    uint32_t value = 0;
    // 62 blanks then "7": the digit is the 63rd character and still counts.
    EXPECT_TRUE(ReadNumberText(QString(62, u' ') + QStringLiteral("78"), value));
    EXPECT_EQ(value, 7u);
    // 63 blanks push the digits out of the part that is read.
    EXPECT_FALSE(ReadNumberText(QString(63, u' ') + QStringLiteral("7"), value));
}
}  // namespace
