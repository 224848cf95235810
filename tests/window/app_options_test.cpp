// The command line of the tool.
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {
struct OptionsCase {
    QStringList arguments;
    bool ok;
    bool simulate;
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;
};

TEST(AppOptions, ParsesBackendAndIdFilters)
{
    const auto run = [](QStringList rest) { return QStringList{"ZQ640DebugTool"} + rest; };
    const OptionsCase cases[] = {
        {run({}), true, false, {}},
        {run({"--simulate"}), true, true, {}},
        {run({"--usb-id", "1209:0001", "--usb-id=abcd:EF"}), true, false, {{0x1209, 0x0001}, {0xABCD, 0x00EF}}},
        {run({"--usb-id", "12090:0001"}), false, false, {}},
        {run({"--usb-id", "1209"}), false, false, {}},
        {run({"--usb-id", "xyz:0001"}), false, false, {}},
        {run({"--usb-id", "1209:"}), false, false, {}},
        {run({"--usb-id", ":0001"}), false, false, {}},
        {run({"--usb-id", "1209:0001x"}), false, false, {}},
        {run({"--usb-id", "1209:00012"}), false, false, {}},
        {run({"--usb-id"}), false, false, {}},
        {run({"--simulat"}), false, false, {}},
        {run({"extra"}), false, false, {}},
        {run({"-simulate"}), false, false, {}},
        {run({"--help", "--simulate"}), false, false, {}},
        {run({"--version"}), false, false, {}},
    };
    for (const OptionsCase &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        AppOptions options;
        QString error;
        EXPECT_EQ(ParseAppOptions(c.arguments, options, error), c.ok);
        EXPECT_EQ(error.isEmpty(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(options.simulate, c.simulate);
        EXPECT_EQ(options.usbIds, c.usbIds);
    }
}
}  // namespace
