// What a program sees of the library through its public headers alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "public_headers.h"
#include "zq645.h"

namespace {

// A C program and the C++ library must agree on the structs they share.
TEST(PublicHeaders, StructsHaveOneLayoutInCAndCpp)
{
    // The C sizes come from public_headers.c, where the C compiler evaluates sizeof.
    EXPECT_EQ(EndpointInfoSizeInC(), sizeof(ZQ645_ENDPOINT_INFO));
    EXPECT_EQ(DeviceInfoSizeInC(), sizeof(ZQ645_DEVICE_INFO));
}

TEST(Version, HeaderLibraryAndBuildTellOneVersion)
{
    EXPECT_EQ(ZQ645GetVersion(), uint32_t{ZQ645_VERSION});
    EXPECT_EQ(VersionSeenInC(), uint32_t{ZQ645_VERSION});
    EXPECT_EQ(ZQ645GetVersion() >> 16, uint32_t{ZQ645_VERSION_MAJOR});
    EXPECT_EQ(ZQ645GetVersion() >> 8 & 0xFF, uint32_t{ZQ645_VERSION_MINOR});
    EXPECT_EQ(ZQ645GetVersion() & 0xFF, uint32_t{ZQ645_VERSION_PATCH});
    // The shared library's own version, as the build set it.
    const std::string dotted = std::to_string(ZQ645_VERSION_MAJOR) + "." + std::to_string(ZQ645_VERSION_MINOR) + "."
                              + std::to_string(ZQ645_VERSION_PATCH);
    EXPECT_EQ(dotted, ZQ645_LIBRARY_VERSION);
    // The soversion is the major number alone, so it has to change whenever the major version
    // does.
    EXPECT_EQ(std::to_string(ZQ645_VERSION_MAJOR), ZQ645_LIBRARY_SOVERSION);
}

struct NamedValue {
    int32_t value;
    const char *name;
};

// The keys the command line's JSON uses today (cli/DeviceText.cpp): the
// library's names must stay these.
const NamedValue kResults[] = {
    {ZQ645_RESULT_NONE, "none"},
    {ZQ645_RESULT_COMPLETE, "complete"},
    {ZQ645_RESULT_SHORT, "short"},
    {ZQ645_RESULT_STALL, "stalled"},
    {ZQ645_RESULT_OVERFLOW, "overflow"},
    {ZQ645_RESULT_NO_DEVICE, "device_gone"},
    {ZQ645_RESULT_ABORTED, "aborted"},
    {ZQ645_RESULT_NO_ENDPOINT, "no_endpoint"},
    {ZQ645_RESULT_FAILED, "other"},
    {ZQ645_RESULT_TIMEOUT, "timeout"},
};
const NamedValue kOpenErrors[] = {
    {ZQ645_OPEN_OK, "ok"},
    {ZQ645_OPEN_NO_DEVICE, "no_device"},
    {ZQ645_OPEN_ALREADY_OPEN, "already_open"},
    {ZQ645_OPEN_NO_PERMISSION, "no_permission"},
    {ZQ645_OPEN_BUSY, "busy"},
    {ZQ645_OPEN_FAILED, "failed"},
};

// Accepts lower-case letters and underscores only. Null and empty are refused first, so the loop
// has a character to look at.
bool IsKey(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *c = name; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || *c == '_'))
            return false;
    return true;
}

// Pairs a naming function with the names it must give, so both enums go through the same two
// tests.
struct NameTable {
    const char *what;
    const char *(*nameOf)(int32_t);
    std::vector<NamedValue> values;
    int32_t last;  // the highest value the header defines
};

const NameTable kTables[] = {
    {"outcome", ZQ645ResultName, {std::begin(kResults), std::end(kResults)}, ZQ645_RESULT_TIMEOUT},
    {"open reason", ZQ645OpenErrorName, {std::begin(kOpenErrors), std::end(kOpenErrors)}, ZQ645_OPEN_FAILED},
};

TEST(Names, EveryValueHasItsKeyAndNoOtherSharesIt)
{
    for (const NameTable &table : kTables) {
        SCOPED_TRACE(table.what);
        // Holds only while the values run from 0 without gaps: the six open reasons need
        // ZQ645_OPEN_FAILED to be 5. A value added to the header fails here until it has a row
        // above.
        ASSERT_EQ(table.values.size(), size_t(table.last) + 1) << "one key for each value 0.." << table.last;
        std::set<std::string> seen;
        for (const NamedValue &v : table.values) {
            SCOPED_TRACE(v.value);
            const char *name = table.nameOf(v.value);
            ASSERT_TRUE(IsKey(name)) << (name ? name : "NULL");
            EXPECT_STREQ(name, v.name);
            // "unknown" is kept for values outside the header, so a defined value may not use it.
            EXPECT_STRNE(name, "unknown");
            // insert() reports false for a name already in the set, which means two values share
            // it.
            EXPECT_TRUE(seen.insert(name).second) << name << " names two values";
        }
    }
}

TEST(Names, ValuesOutsideTheHeaderAreUnknown)
{
    for (const NameTable &table : kTables) {
        SCOPED_TRACE(table.what);
        // Covers both neighbours of the valid range and the extremes, where a lookup without a
        // bounds check would read outside its table.
        for (int32_t value : {-1, table.last + 1, 255, INT32_MAX, INT32_MIN})
            EXPECT_STREQ(table.nameOf(value), "unknown") << value;
    }
}

}  // namespace
