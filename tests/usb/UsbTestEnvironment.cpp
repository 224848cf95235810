#include "UsbTestEnvironment.h"

#include "zq645.h"

#include <gtest/gtest.h>

namespace {
EmulatedBus *g_bus = nullptr;
}

EmulatedBus &Emulation()
{
    return *g_bus;
}

int RunUsbTests(int argc, char **argv, const std::function<void(EmulatedBus &)> &beforeBackend)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Never freed: the backend's libusb context keeps using the testbed until exit.
    g_bus = new EmulatedBus;
    if (beforeBackend)
        beforeBackend(*g_bus);
    if (!ZQ645SelectBackend(ZQ645_BACKEND_USB))
        return 2;
    g_bus->BackendStarted();
    return RUN_ALL_TESTS();
}
