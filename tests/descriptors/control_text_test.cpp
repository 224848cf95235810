/*
 * Pins the exact Chinese wording for a request type byte and for the first difference between a
 * reply and what was expected.
 */
#include <gtest/gtest.h>

#include "ControlText.h"

namespace {

TEST(ControlText, RequestTypesInWords)
{
    // Bit 7 is the direction, bits 6 and 5 the type, the low five the recipient: 0x63 is OUT, type
    // 3, recipient 3.
    EXPECT_EQ(RequestTypeText(0xC0), "0xC0 = 设备到主机，厂商请求，接收者：设备");
    EXPECT_EQ(RequestTypeText(0x21), "0x21 = 主机到设备，类请求，接收者：接口");
    EXPECT_EQ(RequestTypeText(0x82), "0x82 = 设备到主机，标准请求，接收者：端点");
    EXPECT_EQ(RequestTypeText(0x63), "0x63 = 主机到设备，保留类型，接收者：其他");
    EXPECT_EQ(RequestTypeText(0x1F), "0x1F = 主机到设备，标准请求，接收者：保留");
}

TEST(ControlText, TheFirstDifferenceOfAReply)
{
    // Offsets count from 0. When one side is shorter, the difference lies at its length.
    struct Case {
        std::vector<uint8_t> got, wanted;
        std::optional<size_t> offset;
        const char *text;
    } cases[] = {
        {{0x12, 0x01}, {0x12, 0x01}, std::nullopt, ""},
        {{0x12, 0x01}, {0x12, 0x02}, 1, "回复与预期不同：第 1 字节为 01，应为 02"},
        {{0x12}, {0x12, 0x01}, 1, "回复与预期不同：回复只有 1 字节，第 1 字节应为 01"},
        {{0x12, 0x01, 0xFF}, {0x12, 0x01}, 2, "回复与预期不同：回复比预期长，多出的第 2 字节为 FF"},
        {{}, {}, std::nullopt, ""},
        {{0x00}, {0x80}, 0, "回复与预期不同：第 0 字节为 00，应为 80"},
    };
    for (const Case &c : cases) {
        const auto m = FirstMismatch(c.got, c.wanted);
        ASSERT_EQ(m.has_value(), c.offset.has_value());
        if (m) {
            EXPECT_EQ(m->offset, *c.offset);
            EXPECT_EQ(MismatchText(*m), c.text);
        }
    }
}

}  // namespace
