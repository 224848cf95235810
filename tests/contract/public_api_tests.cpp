// What a program sees of the library through its public headers alone.
#include <gtest/gtest.h>

#include "public_headers.h"
#include "zq645.h"

namespace {

// A C program and the C++ library must agree on the structs they share.
TEST(PublicHeaders, StructsHaveOneLayoutInCAndCpp)
{
    EXPECT_EQ(EndpointInfoSizeInC(), sizeof(ZQ645_ENDPOINT_INFO));
    EXPECT_EQ(DeviceInfoSizeInC(), sizeof(ZQ645_DEVICE_INFO));
}

}  // namespace
