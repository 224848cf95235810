// What the fields of a control request mean, in the words both front ends
// show, and the comparison of a reply with what was expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// "0xC0 = 设备到主机，厂商请求，接收者：设备".
std::string RequestTypeText(uint8_t requestType);

// Where a reply first differs from what was expected: the byte's offset and
// the two values (nothing on the side that ended first).
struct ReplyMismatch {
    size_t offset = 0;
    std::optional<uint8_t> got;
    std::optional<uint8_t> wanted;
};
std::optional<ReplyMismatch> FirstMismatch(const std::vector<uint8_t> &got, const std::vector<uint8_t> &wanted);
std::string MismatchText(const ReplyMismatch &mismatch);
