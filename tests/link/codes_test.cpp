#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "DescriptorCodes.h"
#include "LinkText.h"
#include "OpenCodes.h"
#include "OpenFailureText.h"
#include "TransferCodes.h"

namespace {

// The keys are what JSON readers match on: they never change.
TEST(TransferCodes, EachResultCountsAsItsKindUnderItsKey)
{
    struct Case {
        int32_t result;
        LinkOutcome outcome;
        const char *key;
    };
    const Case cases[] = {
        {ZQ645_RESULT_COMPLETE, LinkOutcome::Complete, "complete"},
        {ZQ645_RESULT_SHORT, LinkOutcome::Short, "short"},
        {ZQ645_RESULT_STALL, LinkOutcome::Stalled, "stalled"},
        {ZQ645_RESULT_OVERFLOW, LinkOutcome::Overflow, "overflow"},
        {ZQ645_RESULT_NO_DEVICE, LinkOutcome::DeviceGone, "device_gone"},
        {ZQ645_RESULT_ABORTED, LinkOutcome::Aborted, "aborted"},
        {ZQ645_RESULT_NO_ENDPOINT, LinkOutcome::NoEndpoint, "no_endpoint"},
        {ZQ645_RESULT_FAILED, LinkOutcome::Other, "other"},
        {ZQ645_RESULT_TIMEOUT, LinkOutcome::TimedOut, "timeout"},
        // No transfer yet, or a result newer than the table.
        {ZQ645_RESULT_NONE, LinkOutcome::Other, "other"},
        {99, LinkOutcome::Other, "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(TransferCodeOfResult(c.result).outcome, c.outcome);
        EXPECT_STREQ(TransferCodeOf(c.outcome).key, c.key);
        EXPECT_EQ(TransferCodeOf(c.outcome).outcome, c.outcome);
    }
    std::set<std::string> texts;
    for (const TransferCode &code : kTransferCodes)
        texts.insert(code.text);
    EXPECT_EQ(texts.size(), kLinkOutcomeCount);
}

TEST(OpenCodes, EachReasonHasItsKeyAndOnlyTheFixableOnesReachTheStatusLine)
{
    struct Case {
        int32_t reason;
        const char *key;
        const char *statusLine;  // the window's, byte for byte
    };
    const Case cases[] = {
        {ZQ645_OPEN_OK, "ok", nullptr},
        {ZQ645_OPEN_NO_DEVICE, "no_device", nullptr},
        {ZQ645_OPEN_ALREADY_OPEN, "already_open", nullptr},
        {ZQ645_OPEN_NO_PERMISSION, "no_permission", "无权限访问设备，请安装 udev 规则（见 README）"},
        {ZQ645_OPEN_BUSY, "busy", "设备接口被占用（内核驱动或其他程序）"},
        {ZQ645_OPEN_FAILED, "failed", nullptr},
        {42, "failed", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_STREQ(OpenCodeOf(c.reason).key, c.key);
        EXPECT_STREQ(OpenFailureText(c.reason), c.statusLine);
        // The command line says the status line's words where the window has them.
        if (c.statusLine) {
            EXPECT_STREQ(OpenCodeOf(c.reason).text, c.statusLine);
        }
        EXPECT_NE(std::strlen(OpenCodeOf(c.reason).text), 0u);
    }
}

TEST(DescriptorCodes, SpeedsAndTypesHaveTheirKeysAndUnknownForTheRest)
{
    const std::pair<int32_t, const char *> speeds[] = {{ZQ645_SPEED_UNKNOWN, "unknown"}, {ZQ645_SPEED_LOW, "low"},
                                                        {ZQ645_SPEED_FULL, "full"},       {ZQ645_SPEED_HIGH, "high"},
                                                        {ZQ645_SPEED_SUPER, "super"},     {9, "unknown"}};
    for (const auto &[speed, key] : speeds)
        EXPECT_STREQ(SpeedCodeOf(speed).key, key) << speed;
    EXPECT_STREQ(SpeedCodeOf(ZQ645_SPEED_HIGH).text, "高速（480 Mbit/s）");
    const std::pair<uint8_t, const char *> types[] = {{ZQ645_TYPE_CONTROL, "control"},
                                                       {ZQ645_TYPE_ISOCHRONOUS, "isochronous"},
                                                       {ZQ645_TYPE_BULK, "bulk"},
                                                       {ZQ645_TYPE_INTERRUPT, "interrupt"},
                                                       {7, "unknown"}};
    for (const auto &[type, key] : types)
        EXPECT_STREQ(EndpointTypeCodeOf(type).key, key) << int(type);
    EXPECT_STREQ(EndpointTypeCodeOf(ZQ645_TYPE_BULK).text, "批量");
}

// The window's last failure and the command line's failure say the system's
// error in the same words.
TEST(TransferFailureText, TheSystemsErrorIsSaidOneWay)
{
    const std::string withCode = std::string("其他错误（系统错误码 5：") + std::strerror(5) + "）";
    EXPECT_EQ(TransferFailureText(LinkOutcome::Other, 5), withCode);
    EXPECT_EQ(TransferFailureText(LinkOutcome::Stalled, 0), "端点停止(STALL)");

    TransferCounters counters;
    counters.Record(LinkOutcome::Other, 0, 5);
    const std::string last = LastFailureText(counters.Read());
    ASSERT_GT(last.size(), withCode.size());
    EXPECT_EQ(last.substr(last.size() - withCode.size()), withCode);
    EXPECT_TRUE(std::regex_match(last.substr(0, 9), std::regex("\\d\\d:\\d\\d:\\d\\d "))) << last;
}

// The time shown is when the transfer failed, not when the figures are read.
TEST(TransferFailureText, TheLastFailureShowsTheTimeItHappened)
{
    std::tm then{};
    then.tm_year = 2021 - 1900;
    then.tm_mon = 4;
    then.tm_mday = 6;
    then.tm_hour = 3;
    then.tm_min = 4;
    then.tm_sec = 5;
    then.tm_isdst = -1;
    TransferFigures figures;
    figures.hasFailure = true;
    figures.lastFailure = LinkOutcome::Stalled;
    figures.lastFailureTime = std::chrono::system_clock::from_time_t(std::mktime(&then));
    EXPECT_EQ(LastFailureText(figures), "03:04:05 端点停止(STALL)");
}

TEST(DeviceFactLines, AbsentStringsAndPortsShowOneWord)
{
    ZQ645_DEVICE_INFO info{};
    info.vendor_id = 0x1209;
    info.product_id = 0x0001;
    info.speed = ZQ645_SPEED_FULL;
    const std::vector<std::string> lines = DeviceFactLines(info);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "厂商ID 1209，设备ID 0001");
    EXPECT_EQ(lines[1], "厂商：（无）；产品：（无）；序列号：（无）");
    EXPECT_EQ(lines[2], "总线 0，端口 （无）；速度：全速（12 Mbit/s）");
    EXPECT_EQ(PortNumbersText(info), "");
    info.port_count = 3;
    info.port_path[0] = 1;
    info.port_path[1] = 4;
    info.port_path[2] = 2;
    EXPECT_EQ(PortNumbersText(info), "1.4.2");
}

}  // namespace
