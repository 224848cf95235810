// Endpoint 0 of the simulated device: its table of standard requests, its
// descriptors and what tests script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContractBus.h"
#include "ContractSupport.h"
#include "zq645_sim.h"

namespace {

// Sends standard and vendor requests to a simulated device at index 0 and checks the reply bytes
// as well as the state that later requests report. The fixture builds a fresh device and opens a
// channel, and the in and out helpers send requests on it. Most tests change something, by a
// request or a simulator call, and then read it back with in. The simulator's state outlives a
// test, so the fixture resets it at both ends.
constexpr uint8_t kIn = ZQ645_REQUEST_IN;
constexpr uint8_t kToEndpoint = ZQ645_RECIPIENT_ENDPOINT;
constexpr uint8_t kToInterface = ZQ645_RECIPIENT_INTERFACE;
constexpr uint8_t kVendorIn = ZQ645_REQUEST_IN | ZQ645_REQUEST_VENDOR;

class SimEndpoint0 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first because an earlier test may have left devices behind. The serial
        // SIM00 set below also fixes the 12-byte length that the descriptor table expects.
        zq645_sim_reset();
        ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
        ASSERT_TRUE(zq645_sim_set_strings(0, "zq645", ZQ645_SIM_PRODUCT, "SIM00"));
        ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
        m_channel = OpenChannelOn(0);
    }
    void TearDown() override { zq645_sim_reset(); }

    // The reply bytes, or nothing when the request failed.
    std::optional<std::vector<uint8_t>> in(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                           uint32_t length = 255)
    {
        std::vector<uint8_t> bytes(length);
        // n carries the buffer's size into the transfer and the count of received bytes out. A
        // success without data therefore gives an empty vector, which is not the same as nullopt.
        uint32_t n = length;
        if (!ZQ645ControlTransfer(m_channel, type, request, value, index, bytes.data(), &n, 0))
            return std::nullopt;
        bytes.resize(n);
        return bytes;
    }
    bool out(uint8_t type, uint8_t request, uint16_t value, uint16_t index)
    {
        // There is no data stage: a null buffer goes with a length of 0, and only success or
        // failure comes back.
        uint32_t n = 0;
        return ZQ645ControlTransfer(m_channel, type, request, value, index, nullptr, &n, 0);
    }
    ZQ645_HANDLE m_channel = INVALID_CHANNEL;
};

// Decodes a string descriptor by joining its bytes into 16-bit units and writing each unit as one,
// two or three UTF-8 bytes.
std::string Utf8OfString(const std::vector<uint8_t> &d)
{
    std::u16string units;
    // The first two bytes are the descriptor's length and type. Units are little-endian, and the
    // test on i + 1 keeps a lone last byte from being read as half a unit.
    for (size_t i = 2; i + 1 < d.size(); i += 2)
        units += char16_t(d[i] | d[i + 1] << 8);
    std::string text;
    for (char16_t c : units) {
        if (c < 0x80) {
            text += char(c);
        } else if (c < 0x800) {
            text += char(0xC0 | c >> 6);
            text += char(0x80 | (c & 0x3F));
        } else {
            // For example 0x4E2D splits into 4, 0x38 and 0x2D and becomes E4 B8 AD.
            text += char(0xE0 | c >> 12);
            text += char(0x80 | (c >> 6 & 0x3F));
            text += char(0x80 | (c & 0x3F));
        }
    }
    return text;
}

TEST_F(SimEndpoint0, EveryDescriptorKindItHasAndNoOther)
{
    struct Case {
        const char *what;
        // The high byte is the descriptor type and the low byte its index, so 0x0303 asks for
        // string 3.
        uint16_t value;
        uint16_t language;
        std::optional<size_t> length;  // nothing: it stalls
    } cases[] = {
        {"device", 0x0100, 0, 18},
        {"configuration 0", 0x0200, 0, 9 + 9 + 7 + 16 * 7 + 9},
        {"configuration 1", 0x0201, 0, std::nullopt},
        {"BOS", 0x0F00, 0, 12},
        {"qualifier", 0x0600, 0, 10},
        {"languages", 0x0300, 0, 6},
        {"serial", 0x0303, 0x0409, 12},
        {"string in an unknown language", 0x0301, 0x0407, std::nullopt},
        {"string 9", 0x0309, 0x0409, std::nullopt},
        {"other speed configuration", 0x0700, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 4096 exceeds every length in the table, so the size that comes back is the descriptor's
        // own and not a cut. Configuration 0 has 146 bytes, and the serial 2 + 5 * 2 = 12.
        const auto got = in(kIn, 6, c.value, c.language, 4096);
        ASSERT_EQ(got.has_value(), c.length.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->size(), *c.length);
        EXPECT_EQ((*got)[1], c.value >> 8);
        std::vector<uint8_t> raw(4096);
        const int32_t n = ZQ645GetRawDescriptor(0, uint8_t(c.value >> 8), uint8_t(c.value), c.language, raw.data(), 4096);
        // A missing descriptor gives -1, which resize cannot take. Clamped to 0 it becomes an
        // empty vector, and the comparison below fails.
        raw.resize(size_t(std::max(n, 0)));
        EXPECT_EQ(raw, *got) << "the raw descriptor differs from what endpoint 0 sends";
    }
}

TEST_F(SimEndpoint0, StringsInBothLanguages)
{
    // Length 6 and type 3 come first, then the language codes 0x0409 and 0x0804, low byte first.
    EXPECT_EQ(in(kIn, 6, 0x0300, 0), (std::vector<uint8_t>{6, 3, 0x09, 0x04, 0x04, 0x08}));
    EXPECT_EQ(Utf8OfString(*in(kIn, 6, 0x0302, ZQ645_SIM_LANGUAGE_ENGLISH)), ZQ645_SIM_PRODUCT);
    EXPECT_EQ(Utf8OfString(*in(kIn, 6, 0x0302, ZQ645_SIM_LANGUAGE_CHINESE)), ZQ645_SIM_PRODUCT_CHINESE);
    EXPECT_EQ(Utf8OfString(*in(kIn, 6, 0x0301, ZQ645_SIM_LANGUAGE_CHINESE)), "zq645");
}

TEST_F(SimEndpoint0, HaltFeatureActsOnTheDataEndpoints)
{
    // Request 0 reads the endpoint's status as two bytes, with the halt in bit 0 of the first.
    // 0x81 is the IN side of endpoint 1 and 0x01 its OUT side.
    EXPECT_EQ(in(kIn | kToEndpoint, 0, 0, 0x81, 2), (std::vector<uint8_t>{0, 0}));
    ASSERT_TRUE(out(kToEndpoint, 3 /* SET_FEATURE */, 0, 0x81));
    EXPECT_EQ(in(kIn | kToEndpoint, 0, 0, 0x81, 2), (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(ReadNow(m_channel, 1, 64).result, ZQ645_RESULT_STALL);
    // The packet written here waits in the device while reads stall, and the read after the clear
    // returns it.
    EXPECT_TRUE(Write(m_channel, 1, Packet(4, 1)).ok) << "only the IN side was halted";
    ASSERT_TRUE(out(kToEndpoint, 1 /* CLEAR_FEATURE */, 0, 0x81));
    EXPECT_EQ(ReadNow(m_channel, 1, 64).data, Packet(4, 1));
    // zq645_sim_stall is the same halt.
    ASSERT_TRUE(zq645_sim_stall(0, 0x02));
    EXPECT_EQ(in(kIn | kToEndpoint, 0, 0, 0x02, 2), (std::vector<uint8_t>{1, 0}));
    EXPECT_FALSE(out(kToEndpoint, 1, 0, 0x09)) << "no endpoint 9";
    EXPECT_FALSE(out(kToEndpoint, 1, 1 /* not the halt */, 0x81));
}

// Requests to clear: 1 clears at once, 2 on the second, 0 never; through
// ZQ645ClearHalt and CLEAR_FEATURE alike.
TEST_F(SimEndpoint0, HaltClearsAfterTheRequestsItNeeds)
{
    struct Case {
        uint32_t needs;
        // Entry i is the expected state after i + 1 clear requests.
        bool clearedAfter[3];
    };
    // With 2 needed, the first request succeeds but the status stays 1, the second brings it to 0,
    // and the third succeeds with nothing left to clear.
    const Case cases[] = {{1, {true, true, true}}, {2, {false, true, true}}, {0, {false, false, false}}};
    for (const Case &c : cases) {
        for (const bool byControl : {false, true}) {
            SCOPED_TRACE(testing::Message() << "needs " << c.needs << (byControl ? " CLEAR_FEATURE" : " ClearHalt"));
            ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x81, c.needs));
            ASSERT_TRUE(out(kToEndpoint, 3 /* SET_FEATURE */, 0, 0x81));
            for (const bool cleared : c.clearedAfter) {
                ASSERT_TRUE(byControl ? out(kToEndpoint, 1 /* CLEAR_FEATURE */, 0, 0x81)
                                      : ZQ645ClearHalt(m_channel, 0x81));
                EXPECT_EQ(in(kIn | kToEndpoint, 0, 0, 0x81, 2), (std::vector<uint8_t>{uint8_t(cleared ? 0 : 1), 0}));
            }
        }
        // A new halt counts its requests afresh.
        ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x81, 1));
        ASSERT_TRUE(ZQ645ClearHalt(m_channel, 0x81));
    }
    EXPECT_EQ(in(kIn | kToEndpoint, 0, 0, 0x01, 2), (std::vector<uint8_t>{0, 0})) << "only 0x81 was halted";
    // Setting an interface or configuration ends halts, also one that no request clears.
    for (const auto &[request, value] : {std::pair{0x0B, 0}, std::pair{0x09, 1}}) {
        // 0 rules out clearing by request, so a status of 0 afterwards comes from the interface or
        // configuration request.
        ASSERT_TRUE(zq645_sim_set_halt_clear_requests(0, 0x02, 0));
        ASSERT_TRUE(zq645_sim_stall(0, 0x02));
        // 0x0B goes to the interface with alternate setting 0, and 9 goes to the device with
        // configuration 1, so the recipient bits depend on the request.
        ASSERT_TRUE(out(uint8_t(request == 0x0B ? kToInterface : 0), uint8_t(request), uint16_t(value), 0));
        EXPECT_EQ(in(kIn | kToEndpoint, 0, 0, 0x02, 2), (std::vector<uint8_t>{0, 0})) << "request " << request;
    }
    EXPECT_FALSE(zq645_sim_set_halt_clear_requests(0, 0x89, 1)) << "no endpoint 9";
    EXPECT_FALSE(zq645_sim_set_halt_clear_requests(3, 0x81, 1)) << "no device at 3";
}

// A replaced descriptor is what both ways of reading give; NULL takes it away.
TEST_F(SimEndpoint0, ReplacedDescriptorsAreWhatTheDeviceSends)
{
    // Five bytes leave the last character with half a unit, so equality shows that the bytes are
    // passed on as given and not rebuilt from text.
    const std::vector<uint8_t> odd = {5, 3, 'A', 0, 'B'};
    ASSERT_TRUE(zq645_sim_set_descriptor(0, ZQ645_DESCRIPTOR_STRING, 1, ZQ645_SIM_LANGUAGE_ENGLISH, odd.data(), 5));
    EXPECT_EQ(in(kIn, 6, 0x0301, ZQ645_SIM_LANGUAGE_ENGLISH), odd);
    EXPECT_EQ(Utf8OfString(*in(kIn, 6, 0x0301, ZQ645_SIM_LANGUAGE_CHINESE)), "zq645") << "only that language";
    std::vector<uint8_t> raw(16);
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_STRING, 1, ZQ645_SIM_LANGUAGE_ENGLISH, raw.data(), 16), 5);
    raw.resize(5);
    EXPECT_EQ(raw, odd);
    ASSERT_TRUE(zq645_sim_set_descriptor(0, ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, nullptr, 0));
    EXPECT_FALSE(in(kIn, 6, 0x0600, 0));
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, raw.data(), 16), -1);
    // A bare 9-byte configuration header that counts no interfaces and gives 9 as its total
    // length. It goes to index 1, the value 0x0201 that otherwise stalls.
    const std::vector<uint8_t> second = {9, 2, 9, 0, 0, 2, 0, 0x80, 50};
    ASSERT_TRUE(zq645_sim_set_descriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION, 1, 0, second.data(), 9));
    EXPECT_EQ(in(kIn, 6, 0x0201, 0), second) << "also one the device had not";
    EXPECT_FALSE(zq645_sim_set_descriptor(3, ZQ645_DESCRIPTOR_DEVICE, 0, 0, odd.data(), 5)) << "no device at 3";
    ASSERT_TRUE(zq645_sim_unplug(0));
    ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, raw.data(), 16), 10) << "removal forgets";
}

TEST_F(SimEndpoint0, ConfigurationAndAlternateSetting)
{
    // Request 8 returns the configuration number in one byte, which is 1 once SetUp has opened the
    // device.
    EXPECT_EQ(in(kIn, 8, 0, 0, 1), std::vector<uint8_t>{1});
    EXPECT_EQ(in(kIn | kToInterface, 0x0A, 0, 0, 1), std::vector<uint8_t>{0});
    // The value is the alternate setting and the index the interface. Choosing 1 here lets the
    // last check see the setting fall back to 0.
    ASSERT_TRUE(out(kToInterface, 0x0B, 1, 0));
    EXPECT_EQ(in(kIn | kToInterface, 0x0A, 0, 0, 1), std::vector<uint8_t>{1});
    EXPECT_FALSE(out(kToInterface, 0x0B, 2, 0)) << "there is no alternate setting 2";
    EXPECT_FALSE(out(kToInterface, 0x0B, 0, 1)) << "there is no interface 1";
    EXPECT_FALSE(out(0, 9, 2, 0)) << "there is no configuration 2";
    ASSERT_TRUE(out(0, 9, 0, 0));
    EXPECT_EQ(in(kIn, 8, 0, 0, 1), std::vector<uint8_t>{0});
    EXPECT_FALSE(in(kIn | kToInterface, 0x0A, 0, 0, 1)) << "unconfigured, it has no interface";
    ASSERT_TRUE(out(0, 9, 1, 0));
    EXPECT_EQ(in(kIn | kToInterface, 0x0A, 0, 0, 1), std::vector<uint8_t>{0}) << "configuring resets the setting";
}

TEST_F(SimEndpoint0, ScriptedRepliesStallsAndDelaysTakeTheTablesPlace)
{
    const std::vector<uint8_t> reply = {0xDE, 0xAD, 0xBE, 0xEF};
    // A script is keyed by request type and number alone; the value and index take no part.
    ASSERT_TRUE(zq645_sim_control_reply(0, kVendorIn, 0x10, reply.data(), uint32_t(reply.size())));
    EXPECT_EQ(in(kVendorIn, 0x10, 0, 0, 2), (std::vector<uint8_t>{0xDE, 0xAD}));
    EXPECT_EQ(in(kVendorIn, 0x10, 0, 0, 64), reply);
    // The last argument 1 turns the stall on and 0 takes it off again. With no value in the key,
    // it covers request 6 for every descriptor.
    ASSERT_TRUE(zq645_sim_control_stall(0, kIn, 6, 1));
    EXPECT_FALSE(in(kIn, 6, 0x0100, 0));
    EXPECT_EQ(ZQ645GetLastTransferResult(), ZQ645_RESULT_STALL);
    ASSERT_TRUE(zq645_sim_control_stall(0, kIn, 6, 0));
    EXPECT_TRUE(in(kIn, 6, 0x0100, 0));
    // A delay within the timeout only delays.
    ASSERT_TRUE(zq645_sim_control_delay(0, kVendorIn, 0x10, 1));
    std::vector<uint8_t> bytes(4);
    uint32_t n = 4;
    EXPECT_TRUE(ZQ645ControlTransfer(m_channel, kVendorIn, 0x10, 0, 0, bytes.data(), &n, 5000));
    EXPECT_EQ(bytes, reply);
    ASSERT_TRUE(zq645_sim_control_forget(0));
    EXPECT_FALSE(in(kVendorIn, 0x10, 0, 0)) << "forgotten, the table stalls it again";
    EXPECT_FALSE(zq645_sim_control_reply(3, kVendorIn, 0x10, reply.data(), 4)) << "no device at 3";
    EXPECT_FALSE(zq645_sim_control_reply(0, kVendorIn, 0x10, nullptr, 4));
}

TEST_F(SimEndpoint0, RemovalForgetsTheState)
{
    const std::vector<uint8_t> data = {1, 2, 3};
    uint32_t n = 3;
    // This and the next two calls leave stored bytes, a scripted stall and configuration 0 behind,
    // one for each check at the end. The cast is needed because the transfer takes one non-const
    // buffer for both directions.
    ASSERT_TRUE(ZQ645ControlTransfer(m_channel, ZQ645_REQUEST_VENDOR, ZQ645_SIM_VENDOR_WRITE, 0, 0,
                                     const_cast<uint8_t *>(data.data()), &n, 0));
    ASSERT_TRUE(zq645_sim_control_stall(0, kIn, 6, 1));
    ASSERT_TRUE(out(0, 9, 0, 0));
    ASSERT_TRUE(zq645_sim_unplug(0));
    ASSERT_TRUE(zq645_sim_plug(0, 0x1209, 0x0001));
    // The old channel belonged to the removed device, so m_channel is replaced before the helpers
    // use it again.
    ASSERT_NE(ZQ645OpenDevice(0), INVALID_CHANNEL);
    m_channel = OpenChannelOn(0);
    // An empty vector and not nullopt: the request itself succeeds, but the three bytes are gone.
    EXPECT_EQ(in(kVendorIn, ZQ645_SIM_VENDOR_READ, 0, 0, 16), std::vector<uint8_t>{});
    EXPECT_TRUE(in(kIn, 6, 0x0100, 0));
    EXPECT_EQ(in(kIn, 8, 0, 0, 1), std::vector<uint8_t>{1});
}

}  // namespace
