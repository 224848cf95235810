// What a program sees of the library through its public headers alone.
#include <gtest/gtest.h>

#include <string>

#include "public_headers.h"
#include "zq645.h"

namespace {

// A C program and the C++ library must agree on the structs they share.
TEST(PublicHeaders, StructsHaveOneLayoutInCAndCpp)
{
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
    const std::string parts = std::to_string(ZQ645_VERSION_MAJOR) + "." + std::to_string(ZQ645_VERSION_MINOR) + "."
                              + std::to_string(ZQ645_VERSION_PATCH);
    EXPECT_EQ(parts, ZQ645_LIBRARY_VERSION);
    EXPECT_EQ(std::to_string(ZQ645_VERSION_MAJOR), ZQ645_LIBRARY_SOVERSION);
}

}  // namespace
