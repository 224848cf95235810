/*
 * Registers the USB id filters, selects the simulated or the USB backend, then plugs simulated
 * devices or checks that a USB bus exists.
 */
#include "BackendStart.h"

#include "zq645.h"
#include "zq645_sim.h"
#include "zq645_usb.h"

const char *StartBackend(const BackendChoice &choice)
{
    for (const auto &[vendor, product] : choice.usbIds)
        zq645_usb_add_id_filter(vendor, product);
    ZQ645SelectBackend(choice.simulate ? ZQ645_BACKEND_SIM : ZQ645_BACKEND_USB);
    if (choice.simulate) {
        // A count of zero or less plugs nothing.
        for (int32_t index = 0; index < choice.simDevices; ++index)
            zq645_sim_plug(index, kSimVendor, kSimProduct);
        return nullptr;
    }
    return zq645_usb_bus_found() ? nullptr : "找不到 USB 总线（没有 /dev/bus/usb），用 --simulate 可使用模拟设备。";
}
