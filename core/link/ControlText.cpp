/*
 * Words parts of a control transfer for messages: what a request type byte means, and where a
 * reply departs from the expected one. FirstMismatch finds the place and MismatchText phrases it.
 */
#include "ControlText.h"

#include <cstdio>

#include "zq645.h"

std::string RequestTypeText(uint8_t requestType)
{
    static const char *const kTypes[] = {"标准请求", "类请求", "厂商请求", "保留类型"};
    static const char *const kRecipients[] = {"设备", "接口", "端点", "其他"};
    // The low five bits name the recipient and the next two the type: 0xC0 is a vendor request to
    // the device.
    const uint8_t recipient = requestType & 0x1F;
    char text[160];
    std::snprintf(text, sizeof text, "0x%02X = %s，%s，接收者：%s", requestType,
                  requestType & ZQ645_REQUEST_IN ? "设备到主机" : "主机到设备", kTypes[requestType >> 5 & 3],
                  recipient < 4 ? kRecipients[recipient] : "保留");
    return text;
}

std::optional<ReplyMismatch> FirstMismatch(const std::vector<uint8_t> &got, const std::vector<uint8_t> &wanted)
{
    // Runs to the longer length. Past the end of one side its optional stays empty and so differs
    // from any byte: two bytes against three, equal so far, give offset 2.
    for (size_t i = 0; i < got.size() || i < wanted.size(); ++i) {
        ReplyMismatch m{i, std::nullopt, std::nullopt};
        if (i < got.size())
            m.got = got[i];
        if (i < wanted.size())
            m.wanted = wanted[i];
        if (m.got != m.wanted)
            return m;
    }
    return std::nullopt;
}

std::string MismatchText(const ReplyMismatch &m)
{
    char text[160];
    // A mismatch has at least one side, so the last branch can rely on got.
    if (m.got && m.wanted)
        std::snprintf(text, sizeof text, "回复与预期不同：第 %zu 字节为 %02X，应为 %02X", m.offset, *m.got, *m.wanted);
    else if (m.wanted)
        std::snprintf(text, sizeof text, "回复与预期不同：回复只有 %zu 字节，第 %zu 字节应为 %02X", m.offset, m.offset,
                      *m.wanted);
    else
        std::snprintf(text, sizeof text, "回复与预期不同：回复比预期长，多出的第 %zu 字节为 %02X", m.offset, *m.got);
    return text;
}
