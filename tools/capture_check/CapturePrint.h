// A capture file as a UTF-8 terminal shows it: the file is GBK text with
// CR LF line ends, whatever the locale of the tool that wrote it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct CapturePrintResult {
    bool ok = false;
    std::string text;        // UTF-8, LF line ends; what was converted when !ok
    size_t faultOffset = 0;  // byte offset of the first byte that is not GBK, when !ok
};

CapturePrintResult CaptureTextAsUtf8(std::string_view gbk);
