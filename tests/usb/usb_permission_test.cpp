// A device node the user may not open: the open fails and says why. Runs as
// an unprivileged user, since permissions do not bind root.
#include "UsbTestEnvironment.h"
#include "zq645.h"
#include "zq645_usb.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr uid_t kNobody = 65534;

void LockedDevice(EmulatedBus &bus)
{
    EmulatedDeviceOptions options;
    options.manufacturer = "Maker";
    EmulatedDevice *device = bus.Plug(options);
    const std::string node = std::string(std::getenv("UMOCKDEV_DIR")) + device->PathName();
    chmod(node.c_str(), 0);
}

TEST(UsbPermission, OpenWithoutPermissionFailsAndSaysWhy)
{
    ASSERT_NE(geteuid(), 0u) << "permissions do not bind root";
    ASSERT_EQ(zq645_usb_device_count(), 1) << "listed all the same";
    EXPECT_EQ(ZQ645OpenDevice(0), INVALID_CHANNEL);
    EXPECT_EQ(ZQ645GetLastOpenError(), ZQ645_OPEN_NO_PERMISSION);
    // Ids and endpoints come from what the kernel caches; strings need the device opened.
    ZQ645_DEVICE_INFO info;
    ASSERT_TRUE(ZQ645GetDeviceInfo(0, &info));
    EXPECT_EQ(info.vendor_id, 0x1209);
    EXPECT_STREQ(info.manufacturer, "");
    EXPECT_EQ(ZQ645GetEndpoints(0, nullptr, 0), 4);
}

TEST(UsbPermission, DescriptorsTheKernelKeepsAreReadWithoutPermission)
{
    uint8_t bytes[512] = {};
    ASSERT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_DEVICE, 0, 0, bytes, sizeof bytes), 18);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 0x1209);
    const int32_t total = ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_CONFIGURATION, 0, 0, bytes, sizeof bytes);
    ASSERT_GE(total, 9);
    EXPECT_EQ(total, bytes[2] | bytes[3] << 8);
    EXPECT_EQ(bytes[1], ZQ645_DESCRIPTOR_CONFIGURATION);
    // The rest needs the device opened: absent, and nothing else fails for it.
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_STRING, 1, 0x0409, bytes, sizeof bytes), -1);
    EXPECT_EQ(ZQ645GetRawDescriptor(0, ZQ645_DESCRIPTOR_QUALIFIER, 0, 0, bytes, sizeof bytes), -1);
    ZQ645_DEVICE_INFO info;
    EXPECT_TRUE(ZQ645GetDeviceInfo(0, &info));
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything else, so the testbed belongs to the user it runs as.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
        return 3;
    return RunUsbTests(argc, argv, LockedDevice);
}
