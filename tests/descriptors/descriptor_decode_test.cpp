/*
 * Checks the decoding of raw USB descriptor bytes into kinds, nesting depths, fields and texts,
 * first on hand-made byte arrays and then on a simulated device. DecodeDescriptors turns a run of
 * bytes into a flat list in which depth expresses the nesting. ReadDeviceDescriptors reads a
 * plugged device and delivers one source per descriptor request, each with its bytes and decoded
 * list. The simulator's state is shared by the whole process, so the test using it resets it
 * before and after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DescriptorDecode.h"
#include "DeviceDescriptors.h"
#include "zq645_sim.h"

namespace {

// Returns the first field of that name, or null when there is none. The pointer leads into d, so d
// must outlive it.
const DescriptorField *FieldOf(const Descriptor &d, const std::string &name)
{
    for (const DescriptorField &f : d.fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

// A composite device's configuration: an association, audio control with
// its class-specific header, an isochronous endpoint with its two audio
// bytes, a second alternate setting, and a SuperSpeed companion.
const std::vector<uint8_t> kComposite = {
    9, 2, 0, 0, 2, 1, 0, 0xC0, 0x32,  // configuration (wTotalLength patched below)
    8, 0x0B, 0, 2, 1, 0, 0, 0,        // association of interfaces 0 and 1
    9, 4, 0, 0, 0, 1, 1, 0, 0,        // audio control
    9, 0x24, 1, 0, 1, 9, 0, 1, 1,     // its class-specific header
    9, 4, 1, 0, 0, 1, 2, 0, 0,        // audio streaming, no bandwidth
    9, 4, 1, 1, 1, 1, 2, 0, 0,        // and with its endpoint
    9, 5, 0x81, 0x05, 0xC0, 0x00, 1, 0, 0,  // isochronous IN, audio's 9 bytes
    6, 0x30, 3, 0, 0x00, 0x04,         // companion: burst 3, 1024 bytes per interval
};

std::vector<uint8_t> Composite()
{
    std::vector<uint8_t> bytes = kComposite;
    // The descriptors add up to 68 bytes, which fits the low byte of wTotalLength, so the high
    // byte stays 0.
    bytes[2] = uint8_t(bytes.size());
    return bytes;
}

TEST(DescriptorDecode, AConfigurationInOrderWithItsNesting)
{
    const std::vector<Descriptor> d = DecodeDescriptors(Composite());
    // Class-specific descriptors and endpoints lie under the interface before them, and the
    // companion under its endpoint. Both alternate settings are siblings at depth 1.
    const std::vector<std::pair<std::string, int>> expected = {
        {"configuration", 0}, {"interface_association", 1}, {"interface", 1}, {"class_specific", 2},
        {"interface", 1}, {"interface", 1}, {"endpoint", 2}, {"superspeed_endpoint_companion", 3},
    };
    ASSERT_EQ(d.size(), expected.size());
    size_t offset = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d[i].kind, expected[i].first);
        EXPECT_EQ(d[i].depth, expected[i].second);
        EXPECT_EQ(d[i].offset, offset) << "each descriptor's offset in its configuration";
        // The first raw byte is bLength, so no descriptor may take more or fewer bytes than it
        // declares.
        EXPECT_EQ(d[i].raw.size(), d[i].raw[0]);
        offset += d[i].raw.size();
    }
    EXPECT_EQ(d[3].classCode, 1) << "the class of the interface it follows";
    EXPECT_EQ(d[3].title, "音频类专用描述符");
    // bMaxPower counts in units of 2 mA at this speed: 0x32 = 50 gives 100 mA.
    EXPECT_EQ(FieldOf(d[0], "MaxPower")->text, "100mA");
    EXPECT_EQ(FieldValueText(*FieldOf(d[0], "bmAttributes")), "0xc0");
    EXPECT_EQ(FieldOf(d[5], "bAlternateSetting")->value, 1u);
    EXPECT_EQ(FieldOf(d[6], "bRefresh")->value, 0u) << "an audio endpoint's ninth byte is decoded too";
    EXPECT_EQ(FieldOf(d[7], "bMaxBurst")->value, 3u);
    EXPECT_EQ(FieldOf(d[7], "wBytesPerInterval")->value, 1024u);
}

TEST(DescriptorDecode, MalformedBytesEndInWhatIsLeft)
{
    // In the first case a 9-byte interface is decoded, then 7 bytes are declared with only 3 left.
    // A length below 2 cannot even cover the length and type bytes, and a length of zero would
    // never advance, so decoding stops there and the rest becomes one last entry.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t decoded;  // before the malformed rest
        size_t rest;
    } cases[] = {
        {"a length past the end", {9, 4, 0, 0, 0, 0xFF, 0, 0, 0, 7, 5, 0x81}, 1, 3},
        {"a length of zero", {9, 4, 0, 0, 0, 0xFF, 0, 0, 0, 0, 5}, 1, 2},
        {"a length of one", {1}, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Descriptor> d = DecodeDescriptors(c.bytes);
        ASSERT_EQ(d.size(), c.decoded + 1);
        EXPECT_EQ(d.back().kind, "malformed");
        EXPECT_EQ(d.back().raw.size(), c.rest);
    }
}

TEST(DescriptorDecode, BosCapabilitiesAndFieldTexts)
{
    // The total length 42 is 5 + 7 + 10 + 20.
    const std::vector<uint8_t> bos = {
        5, 0x0F, 42, 0, 3,
        7, 0x10, 2, 0x1E, 0xF4, 0, 0,                // USB 2.0 extension, BESL
        10, 0x10, 3, 0, 0x0E, 0, 1, 0x0A, 0xFF, 0x07,  // SuperSpeed
        20, 0x10, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  // container ID
    };
    const std::vector<Descriptor> d = DecodeDescriptors(bos);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].kind, "bos");
    EXPECT_EQ(d[1].kind, "usb2_extension");
    // Four bytes, low byte first: 1E F4 00 00 reads 0x0000f41e, padded to the field's full width.
    EXPECT_EQ(FieldValueText(*FieldOf(d[1], "bmAttributes")), "0x0000f41e");
    EXPECT_EQ(d[2].kind, "superspeed_usb");
    EXPECT_EQ(FieldOf(d[2], "wU2DevExitLat")->value, 0x07FFu);
    EXPECT_EQ(d[3].kind, "container_id");
    // The container ID is shown in the order its bytes arrive, without swapping.
    EXPECT_EQ(FieldOf(d[3], "ContainerID")->text, "0102030405060708090A0B0C0D0E0F10");
    for (size_t i = 1; i < d.size(); ++i)
        EXPECT_EQ(d[i].depth, 1);
    DescriptorField bcd{"bcdUSB", 0x0210, 2, FieldFormat::Bcd, {}};
    EXPECT_EQ(FieldValueText(bcd), "2.10");
    // Length 10 leaves four UTF-16 units after the two header bytes: z, 0x6A21, and the surrogate
    // pair D83D DE00, which makes one character.
    EXPECT_EQ(StringDescriptorText({10, 3, 'z', 0, 0x21, 0x6A, 0x3D, 0xD8, 0x00, 0xDE}), "z模😀");
    // Lone surrogates, high then low, as the replacement character.
    EXPECT_EQ(StringDescriptorText({8, 3, 0x3D, 0xD8, 'a', 0, 0x00, 0xDE}), "\uFFFDa\uFFFD");
}

// The simulated device read whole as the command line and the window read it.
TEST(DeviceDescriptors, EverySourceOfTheSimulatedDeviceInOrder)
{
    zq645_sim_reset();
    ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    ASSERT_TRUE(zq645_sim_set_strings(0, "zq645", ZQ645_SIM_PRODUCT, "SIM00"));
    const std::vector<DescriptorSource> sources = ReadDeviceDescriptors(0);
    std::vector<std::string> kinds;
    // Strings are labelled index/language, because the same index occurs once per language. 0/0 is
    // the list of languages, 1033 is US English and 2052 Simplified Chinese.
    for (const DescriptorSource &s : sources)
        kinds.push_back(s.kind + (s.kind == "string" ? " " + std::to_string(s.number) + "/" + std::to_string(s.language) : ""));
    const std::vector<std::string> expected = {
        "device", "configuration", "bos", "qualifier", "string 0/0",
        "string 1/1033", "string 2/1033", "string 3/1033", "string 4/1033", "string 5/1033",
        "string 1/2052", "string 2/2052", "string 3/2052", "string 4/2052", "string 5/2052",
    };
    EXPECT_EQ(kinds, expected);
    ASSERT_GE(sources.size(), 2u);
    // Source 11 is string 2 in language 2052: four descriptors, the language list and five English
    // strings come first, then string 1.
    EXPECT_EQ(StringDescriptorText(sources[11].bytes), ZQ645_SIM_PRODUCT_CHINESE);
    // Nothing the standard defines is left undecoded in the configuration.
    for (const Descriptor &d : sources[1].descriptors)
        EXPECT_NE(d.kind, "unknown");
    // No device is plugged at index 1, so nothing is read and the result is empty.
    EXPECT_TRUE(ReadDeviceDescriptors(1).empty());
    zq645_sim_reset();
}

}  // namespace
