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

}  // namespace

int main(int argc, char **argv)
{
    // Before anything else, so the testbed belongs to the user it runs as.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
        return 3;
    return RunUsbTests(argc, argv, LockedDevice);
}
