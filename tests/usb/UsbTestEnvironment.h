// Start-up shared by the USB test programs: the emulated bus comes first,
// then the backend, because libusb must find the testbed when it starts.
#ifndef TESTS_USB_TEST_ENVIRONMENT_H
#define TESTS_USB_TEST_ENVIRONMENT_H

#include "EmulatedBus.h"

#include <functional>

// The bus of the running test program; valid once main has set it up.
EmulatedBus &Emulation();

// Creates the bus, runs `beforeBackend` (filters, devices present at start),
// selects the USB backend and runs every test.
int RunUsbTests(int argc, char **argv, const std::function<void(EmulatedBus &)> &beforeBackend = {});

#endif
