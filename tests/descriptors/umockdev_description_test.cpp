// The device description record writes for umockdev, and what replay reads
// back from it.
#include <gtest/gtest.h>

#include <cstring>

#include "UmockdevDescription.h"

namespace {

// A device on bus 3 behind ports 1 and 4, hence the name 3-1.4. Its descriptor bytes are an
// 18-byte device descriptor followed by a 9-byte configuration.
UmockdevDevice Device()
{
    UmockdevDevice device;
    device.info.vendor_id = 0x04d8;
    device.info.product_id = 0xfe3c;
    device.info.bus_number = 3;
    device.info.port_count = 2;
    device.info.port_path[0] = 1;
    device.info.port_path[1] = 4;
    device.info.speed = ZQ645_SPEED_SUPER;
    // The product name holds a backslash and a newline so that the escaping is put to work.
    std::strcpy(device.info.product, "a\\b\nc");
    device.address = 7;
    device.descriptors = {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0xd8, 0x04, 0x3c, 0xfe, 0x34, 0x12, 0, 0, 0, 1,
                          9,  2, 18,   0,    1,    1, 0, 0x80, 50};
    return device;
}

bool HasLine(const std::string &text, const std::string &line)
{
    // The added newline lets the first line match like the others, and only whole lines count.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(UmockdevDescription, NamesTheDeviceAsSysfsAndUdevDo)
{
    const std::string text = UmockdevDescription(Device());
    // rfind with position 0 looks only at the start: the path line has to come first.
    EXPECT_EQ(text.rfind("P: /devices/pci0000:00/usb3/3-1.4\n", 0), 0u) << text;
    // Bus and address have three digits in the node name and E: lines but none of the padding in
    // the A: attributes. The numbers from the descriptors are turned round from low byte first: 34
    // 12 becomes bcdDevice 1234.
    for (const char *line : {"N: bus/usb/003/007", "E: DEVNAME=/dev/bus/usb/003/007", "E: BUSNUM=003", "E: DEVNUM=007",
                             "A: busnum=3\\n", "A: devnum=7\\n", "A: speed=5000\\n", "A: idVendor=04d8\\n",
                             "A: idProduct=fe3c\\n", "A: bcdDevice=1234\\n", "A: bDeviceClass=ff\\n",
                             "A: bNumConfigurations=1\\n", "A: bConfigurationValue=1\\n",
                             // Backslash and newline escaped, as the format has them.
                             "A: product=a\\\\b\\nc\\n",
                             "H: descriptors=12010002ff000040d8043cfe34120000000109021200010100803"
                             "2"})
        EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
    // No strings declared: no attribute for them.
    EXPECT_EQ(text.find("manufacturer"), std::string::npos) << text;

    UmockdevDescribed described;
    // An empty error means success. The parsed values must be those Device() was built with.
    ASSERT_EQ(ParseUmockdevDescription(text, described), "");
    EXPECT_EQ(described.sysfsPath, "/sys/devices/pci0000:00/usb3/3-1.4");
    EXPECT_EQ(described.bus, 3);
    EXPECT_EQ(described.address, 7);
    EXPECT_EQ(described.vendor, 0x04d8);
    EXPECT_EQ(described.product, 0xfe3c);
}

TEST(UmockdevDescription, ABrokenDescriptionIsRefusedSayingWhat)
{
    const std::string good = UmockdevDescription(Device());
    // Removes the whole line starting at the prefix, newline included. A prefix that does not
    // occur makes erase throw, so a case cannot pass by leaving the text intact.
    auto without = [&](const std::string &prefix) {
        std::string text = good;
        const size_t at = text.find(prefix);
        return text.erase(at, text.find('\n', at) + 1 - at);
    };
    // Replaces the first occurrence, and throws like the helper above when there is none.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string text = good;
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        std::string text;
        const char *named;
    };
    // Each case breaks one thing. Among them, address 0 is refused, 04d8a has a digit too many for
    // 16 bits, and dropping one digit from the descriptors leaves an odd number of them.
    const Case cases[] = {
        {"", "空"},
        {without("P: "), "P:"},
        {replaced("P: /devices/", "P: /elsewhere/"), "/devices/"},
        {good + "\nP: /devices/other\n", "一个设备"},
        {without("N: "), "N:"},
        {without("E: BUSNUM="), "BUSNUM"},
        {replaced("E: DEVNUM=007", "E: DEVNUM=0"), "DEVNUM"},
        {replaced("E: BUSNUM=003", "E: BUSNUM=x3"), "BUSNUM"},
        {without("A: idProduct="), "idProduct"},
        {replaced("idVendor=04d8", "idVendor=04d8a"), "idVendor"},
        {without("H: descriptors="), "descriptors"},
        {replaced("H: descriptors=12", "H: descriptors=1"), "descriptors"},
        {replaced("H: descriptors=12", "H: descriptors=zz"), "descriptors"},
        {replaced("E: SUBSYSTEM=usb", "E:SUBSYSTEM=usb"), "格式不对"},
    };
    for (const Case &c : cases) {
        UmockdevDescribed described;
        const std::string error = ParseUmockdevDescription(c.text, described);
        // Only the name of the culprit is looked for, so the wording may change. An empty error
        // fails too, as it contains no name.
        EXPECT_NE(error.find(c.named), std::string::npos) << c.named << ": " << error << "\n" << c.text;
    }
}

}  // namespace
